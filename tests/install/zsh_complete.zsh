#!/usr/bin/env zsh
# Prints what zsh's completion offers for a command line, one match a line:
# an interactive zsh on a pseudo-terminal (zpty) with the completions of
# FOLDER in its fpath gets LINE typed, the cursor at "^" (else at the end),
# and a Tab. Every match that the completion functions add is printed by a
# compadd that wraps the builtin.
#   tests/install/zsh_complete.zsh FOLDER LINE
emulate -L zsh
zmodload zsh/zpty || exit 2
folder=$1 line=$2
before=${line%%\^*} after=
[[ $line == *\^* ]] && after=${line#*\^}

rc=$(mktemp -d /tmp/ozzsh.XXXXXX)
trap 'rm -rf $rc' EXIT
# The markers are put together when printed, so that the echo of what is
# typed never holds them.
cat >$rc/.zshrc <<EOF
PS1='> '
unsetopt beep
fpath=(${(q)folder} \$fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  # The calls that only collect matches into an array pass through.
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a hits
  builtin compadd -A hits "\$@"
  local hit
  for hit in \$hits; do print -r -- "MA""TCH:\${(Q)hit}"; done
  builtin compadd "\$@"
}
offer() { print -r -- "BE""GIN"; zle complete-word; print -r -- "E""ND" }
zle -N offer
bindkey '^I' offer
EOF

zpty ozshell "TERM=xterm ZDOTDIR=${(q)rc} zsh -i"
# Ctrl+B moves the cursor back over what follows it.
keys=$before$after
repeat $#after keys+=$'\x02'
zpty -w -n ozshell "$keys"$'\t'
out=
zpty -r ozshell out '*END*' || exit 3
zpty -d ozshell
print -r -- ${out//$'\r'/} | sed -n '/BEGIN/,/END/s/^MATCH://p' | sort -u
