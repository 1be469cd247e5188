# Shared by the install tests: a scratch directory removed at exit, a fixed
# environment, and a repository with one commit and a branch to complete.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share TZ=UTC LC_ALL=C.UTF-8
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Tester GIT_AUTHOR_EMAIL=t@example.com
export GIT_COMMITTER_NAME=Tester GIT_COMMITTER_EMAIL=t@example.com
mkdir -p "$HOME"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# make_repo DIR: one commit on main, a branch "feature-login" and a remote.
make_repo() {
  git init -q -b main "$1"
  echo hello >"$1/a.txt"
  git -C "$1" add a.txt
  git -C "$1" commit -q -m first
  git -C "$1" branch feature-login
  git -C "$1" remote add origin https://example.com/team/repo.git
}

# check_program BIN PROG REPO: the version line, the usage text and a real
# command in a repository.
check_program() {
  local bin=$1 prog=$2 repo=$3 out
  out=$("$bin" --version)
  [[ "$out" =~ ^$prog\ [0-9]+\.[0-9]+\.[0-9]+[^[:space:]]*$ ]] || fail "$prog --version printed '$out'"
  "$bin" -h | head -1 | grep -q "^$prog — record the why" || fail "$prog -h"
  echo more >>"$repo/a.txt"
  git -C "$repo" add a.txt
  (cd "$repo" && "$bin" commit -m "second" --prompt "why $prog" >/dev/null) || fail "$prog commit"
  out=$(cd "$repo" && "$bin" show --json --no-diff)
  [[ "$out" == *"\"prompt\": \"why $prog\""* ]] || fail "$prog show: $out"
}

# check_manual PAGE BIN PROG: renders without warnings and holds every command
# with every flag the program itself lists.
check_manual() {
  local page=$1 bin=$2 prog=$3 text warnings word flag section
  warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "man -l $page: $warnings"
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
  [[ "$text" == *"$prog --version"* ]] || fail "$page lacks --version"
  for word in $("$bin" -h | sed -n "s/^  $prog \([a-z]*\) .*/\1/p"); do
    grep -q "^   $prog $word \[flags\]" <<<"$text" || fail "$page lacks the command $word"
    section=$(awk -v h="   $prog $word [flags]" 'index($0, h) == 1 { on = 1; next }
      /^ {0,3}[^ ]/ { on = 0 } on' <<<"$text")
    for flag in $("$bin" "$word" -h 2>&1 | sed -n 's/^  -\([A-Za-z-]*\).*/\1/p'); do
      if [[ ${#flag} -eq 1 ]]; then flag="-$flag"; else flag="--$flag"; fi
      grep -qE -- "^       $flag( |$)" <<<"$section" || fail "$page lacks $word's $flag"
    done
  done
}
