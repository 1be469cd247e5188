#!/usr/bin/env zsh
# Prints, one a line, what zsh's completion system offers at the end of LINE
# in an interactive zsh whose fpath starts with FPATH_DIR.
#   zsh -f zsh_complete.zsh FPATH_DIR OUT_FILE LINE
zmodload zsh/zpty
local dir=$1 out=$2 line=$3
: >$out
zpty z zsh -f -i
# Every match offered is written to the file; the post-completion function
# marks the end.
zpty -w z "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "compadd() { local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \$hits >>${(q)out}; builtin compadd \"\$@\"; }"
zpty -w z "__done() { print -r -- '--done--' >>${(q)out}; }; comppostfuncs=(__done)"
zpty -n -w z "$line"$'\t'
local i
for i in {1..100}; do
  grep -q -- '^--done--$' $out 2>/dev/null && break
  sleep 0.1
done
zpty -d z
grep -v -e '^--done--$' -e '^$' $out | sort -u
