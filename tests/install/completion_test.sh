#!/usr/bin/env bash
# The shell completions as installed: bash's through the bash-completion
# package's own loader, driven as readline drives it (COMP_WORDS, COMP_CWORD,
# COMP_LINE, COMP_POINT, then COMPREPLY); zsh's, where zsh is installed,
# through an interactive zsh on a pseudo-terminal (zsh_complete.zsh). Both
# get the same command lines in a folder of files of every kind and a real
# archive. First, the table of options is held against each program's --help.
#   tests/install/completion_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
prefix=$(mktemp -d /tmp/ozcomplete.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
export PATH="$prefix/bin:$PATH"
bash_dir=$prefix/share/bash-completion/completions
zsh_dir=$prefix/share/zsh/vendor-completions
for program in zarnpack pcx2ozs fli2ozl ozview; do
  [ -f "$bash_dir/$program" ] || fail "no bash completion $bash_dir/$program"
  [ -f "$zsh_dir/_$program" ] || fail "no zsh completion $zsh_dir/_$program"
done
((failures == 0)) || exit 1

# --- The table against --help: every option a program shows is completed,
# with an argument exactly when it takes one; every option of the table is
# one the program has, but those marked "ahead".
table=$source_dir/completions/options
for program in zarnpack pcx2ozs fli2ozl ozview; do
  # "  -o, --output ARCHIVE   ..." or "      --grid   ...": the names, and
  # whether an argument (a word in capitals, after a space or "=") follows.
  help=$("$program" --help)
  declare -A in_help=()
  while IFS= read -r line; do
    [[ $line =~ ^\ +((-[A-Za-z]),\ )?(--[a-z-]+)((=|\ )[A-Z])? ]] || continue
    takes=$([ -n "${BASH_REMATCH[4]}" ] && echo yes || echo no)
    for name in ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}; do in_help[$name]=$takes; done
  done <<<"$help"
  ((${#in_help[@]} >= 3)) || fail "$program --help: no options found in it: $help"
  declare -A in_table=()
  while IFS='|' read -r who names kind what ahead; do
    [[ ${who// /} == "$program" ]] || continue
    takes=$([ "${kind// /}" = - ] && echo no || echo yes)
    for name in $names; do
      in_table[$name]=$takes
      if [ -z "${in_help[$name]-}" ]; then
        [ -n "${ahead// /}" ] || fail "$program: the completion offers $name, which --help does not show"
      elif [ "${in_help[$name]}" != "$takes" ]; then
        fail "$program $name: --help says an argument: ${in_help[$name]}, the completion table: $takes"
      fi
    done
  done < <(grep -v '^#' "$table")
  for name in "${!in_help[@]}"; do
    [ -n "${in_table[$name]-}" ] || fail "$program: $name of --help is not in completions/options"
  done
  unset in_help in_table
done

# --- A folder of files of every kind, and an archive.
work=$prefix/work
mkdir -p "$work/sub" "$work/with space" "$work/members"
cd "$work"
touch a.pcx B.PCX c.png d.fli E.FLC f.gif g.apng h.ozw i.pal j.ozl k.json m.OZS x.txt \
  sub/s.pcx "with space/in space.txt"
for member in HERO0.OZS HERO1.OZS HERO10.OZS ANN2.OZL ANN2.PAL LEVEL1.MAP; do
  echo "$member" >"members/$member"
done
(cd members && zarnpack -o ../GAME.ozw HERO0.OZS HERO1.OZS HERO10.OZS ANN2.OZL ANN2.PAL LEVEL1.MAP)
rm -r members

# The command line (the cursor at "^", else at the end), what bash offers and
# what zsh offers ("=": the same, "~": not checked), as sorted lists.
members='ANN2.OZL,ANN2.PAL,HERO0.OZS,HERO1.OZS,HERO10.OZS,LEVEL1.MAP'
folders='sub,with space'
everything="B.PCX,E.FLC,GAME.ozw,a.pcx,c.png,d.fli,f.gif,g.apng,h.ozw,i.pal,j.ozl,k.json,m.OZS,$folders,x.txt"
cases=(
  # Options, and the three modes of zarnpack before any of them is chosen.
  "zarnpack -|--directory,--extract,--help,--list,--output,--verbose,--version,-C,-h,-l,-o,-v,-x|="
  "zarnpack --e|--extract|="
  "zarnpack |--extract,--list,--output,-l,-o,-x|"
  "ozview --p|--palette,--png|="
  # Archives after -l; its members after -x ARCHIVE, in any case, however
  # the archive is given; nothing for an archive that is not a plain file.
  "zarnpack -l |GAME.ozw,h.ozw,$folders|="
  "zarnpack -x GAME.ozw |$members|="
  "zarnpack -x GAME.ozw hero1|HERO1.OZS,HERO10.OZS|="
  "zarnpack --extract=GAME.ozw a|ANN2.OZL,ANN2.PAL|="
  "zarnpack -x 'GAME.ozw' -C sub |$members|="
  "zarnpack -vxGAME.ozw l|LEVEL1.MAP|~"
  "zarnpack -x missing.ozw ||="
  "zarnpack -x - ||="
  # zarnpack packs any file; a relative one is found in the -C folder.
  "zarnpack -o out.ozw |$everything|="
  "zarnpack -C sub -o out.ozw |s.pcx|="
  "zarnpack -C 'with space' -o out.ozw |in space.txt|="
  "zarnpack -C |$folders|="
  # The converters: sheets, animations, palettes, outputs.
  "pcx2ozs |B.PCX,a.pcx,c.png,$folders|="
  "pcx2ozs -o SPR |B.PCX,a.pcx,c.png,$folders|="
  "pcx2ozs -o |$folders|="
  "pcx2ozs -p |i.pal,$folders|="
  "pcx2ozs --use-palette=|B.PCX,a.pcx,c.png,i.pal,$folders|="
  "pcx2ozs --transparent ||="
  "pcx2ozs --manifest |k.json,$folders|="
  "fli2ozl |E.FLC,c.png,d.fli,f.gif,g.apng,$folders|="
  "fli2ozl -o |j.ozl,$folders|="
  # ozview: what it shows; the members of its FILE, wherever FILE stands.
  "ozview |B.PCX,E.FLC,GAME.ozw,a.pcx,c.png,d.fli,f.gif,g.apng,h.ozw,j.ozl,m.OZS,$folders|="
  "ozview -m ^ GAME.ozw|$members|="
  "ozview GAME.ozw --member=a|ANN2.OZL,ANN2.PAL|="
  "ozview -p i.pal -m h^ -- GAME.ozw|HERO0.OZS,HERO1.OZS,HERO10.OZS|="
  "ozview -m HERO0.OZS |GAME.ozw,h.ozw,$folders|="
  "ozview -m ||="
  "ozview --sheet |c.png,$folders|="
  "ozview --png |$folders|="
)

sorted() { LC_ALL=C sort | paste -sd, -; }

# --- bash: the line split into words as readline splits it (blanks between
# words, each run of "=" or ":" a word of its own, quotes keep blanks), the
# word under the cursor COMP_CWORD, then the function that the completion
# registered for the program.
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
export XDG_DATA_DIRS=$prefix/share
split_line() {  # text: sets split
  split=()
  local i c word= quote=
  for ((i = 0; i < ${#1}; i++)); do
    c=${1:i:1}
    if [[ -n $quote ]]; then
      word+=$c
      [[ $c == "$quote" ]] && quote=
    elif [[ $c == [[:blank:]] ]]; then
      [[ -n $word ]] && split+=("$word")
      word=
    elif [[ $c == [=:] ]]; then
      [[ $word == *[^=:]* ]] && { split+=("$word"); word=; }
      word+=$c
    else
      [[ -n $word && $word != *[^=:]* ]] && { split+=("$word"); word=; }
      [[ $c == [\'\"] ]] && quote=$c
      word+=$c
    fi
  done
  [[ -n $word ]] && split+=("$word")
  return 0
}
# The cursor after a blank: at the end of the line, bash adds an empty word
# and points at it; before a word, it points at that word (the function
# sees the cursor in COMP_POINT).
bash_offers() {  # line
  local line=$1 before after split
  before=${line%%^*}
  after=
  [[ $line == *"^"* ]] && after=${line#*^}
  COMP_LINE=$before$after
  COMP_POINT=${#before}
  split_line "$COMP_LINE"
  COMP_WORDS=("${split[@]}")
  split_line "$before"
  if [[ $before == *[[:blank:]] ]]; then
    COMP_CWORD=${#split[@]}
    [ -n "$after" ] || COMP_WORDS+=("")
  else
    COMP_CWORD=$((${#split[@]} - 1))
  fi
  COMPREPLY=()
  local registered function
  registered=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null) || { echo "(no completion registered)"; return; }
  function=${registered#*-F }
  function=${function%% *}
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sorted
}
for program in zarnpack pcx2ozs fli2ozl ozview; do
  __load_completion "$program" || fail "bash-completion finds no completion of $program under $XDG_DATA_DIRS"
done
for case in "${cases[@]}"; do
  IFS='|' read -r line want _ <<<"$case"
  got=$(bash_offers "$line")
  [ "$got" = "$(tr , '\n' <<<"$want" | grep -v '^$' | sorted)" ] || fail "bash, '$line': offers '$got', not '$want'"
done

# --- zsh, where it is installed.
if ! command -v zsh >/dev/null; then
  echo "zsh is not installed: its completions are not tried (scripts/deps.sh test installs it)"
else
  for case in "${cases[@]}"; do
    IFS='|' read -r line want zsh_want <<<"$case"
    [ "$zsh_want" = "~" ] && continue
    [ "$zsh_want" = "=" ] && zsh_want=$want
    got=$(timeout 20 zsh -f "$source_dir/tests/install/zsh_complete.zsh" "$zsh_dir" "$line" | sorted) ||
      fail "zsh, '$line': the pseudo-terminal run failed"
    [ "$got" = "$(tr , '\n' <<<"$zsh_want" | grep -v '^$' | sorted)" ] || fail "zsh, '$line': offers '$got', not '$zsh_want'"
  done
fi

((failures == 0)) || { echo "$failures completion checks failed" >&2; exit 1; }
echo "the completions offer what each command line calls for, in bash$(command -v zsh >/dev/null && echo " and zsh")"
