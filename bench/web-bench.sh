#!/bin/sh
# Requests per second and git processes per request of the web viewer's three
# pages, on a repository from make-repo (keep it outside the source tree):
#
#   bench/web-bench.sh BUILD/cmd/trov DATA/repo-50k [SECONDS] [CONNECTIONS]
#
# Needs wrk and curl (Debian packages). Only the loopback address is used.
set -eu

trov=$(realpath "$1")
repo=$(realpath "$2")
seconds=${3:-10}
connections=${4:-2}
realgit=$(command -v git)

work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

freeport() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() { # start PORT [PATH-PREFIX]
  PATH=${2:+$2:}$PATH "$trov" web --repo "$repo" --addr "127.0.0.1:$1" >"$work/out.$1" 2>&1 &
  pids="$pids $!"
  i=0
  until curl -fs "http://127.0.0.1:$1/healthz" >/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
      echo "viewer on port $1 did not start:" >&2
      cat "$work/out.$1" >&2
      exit 1
    fi
    sleep 0.1
  done
}

# A second viewer finds a git on its path that notes every start, so one
# request there shows how many processes the page costs; the timed runs go to
# a viewer without it.
mkdir "$work/bin"
cat >"$work/bin/git" <<WRAP
#!/bin/sh
echo "\$*" >>"$work/git.log"
exec "$realgit" "\$@"
WRAP
chmod +x "$work/bin/git"

timed=$(freeport)
start "$timed"
counted=$(freeport)
start "$counted" "$work/bin"

echo "repository: $repo ($(git -C "$repo" rev-list --count HEAD) commits on HEAD," \
  "$(git -C "$repo" notes --ref=refs/notes/sessions list | wc -l) notes)"
echo "wrk: ${seconds}s, $connections connections, 2 threads"
printf '%-14s %10s %12s %10s %10s %8s\n' page req/s "git/request" "p50" "p99" errors
for page in / /commit/HEAD /stats; do
  : >"$work/git.log"
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$counted$page")
  if [ "$status" != 200 ]; then
    echo "$page answered $status" >&2
    exit 1
  fi
  processes=$(wc -l <"$work/git.log")
  wrk -t2 -c"$connections" -d"${seconds}s" --timeout 60s --latency \
    "http://127.0.0.1:$timed$page" >"$work/wrk.txt"
  rps=$(awk '/^Requests\/sec/ {print $2}' "$work/wrk.txt")
  p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$work/wrk.txt" | tr '\n' ' ')
  printf '%-14s %10s %12s %10s %10s %8s\n' "$page" "$rps" "$processes" "$p50" "$p99" "${errors:-0}"
done
