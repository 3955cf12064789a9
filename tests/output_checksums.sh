#!/usr/bin/env bash
# Records what the four programs write from every sample file: for each run its
# exit code, what it printed (stdout and stderr, with the scratch folder's path
# taken out) and the SHA-256 of every file it left, one line each, in a stable
# order. Two builds whose records are equal wrote the same bytes.
#   tests/output_checksums.sh BINDIR [OUTFILE]
# BINDIR is a build tree (build/release) or a folder holding the four programs.
# Without OUTFILE the record goes to stdout.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BINDIR [OUTFILE]" >&2; exit 64; }
bindir=$(cd "$1" && pwd)
out=${2:-/dev/stdout}

prog() {  # name: the program's path in BINDIR
  local p
  for p in "$bindir/$1" "$bindir/tools/zarnpack/$1" "$bindir/tools/converters/$1" "$bindir/tools/ozview/$1"; do
    [ -x "$p" ] && { echo "$p"; return; }
  done
  echo "$0: no $1 in $bindir" >&2
  exit 66
}
zarnpack=$(prog zarnpack)
pcx2ozs=$(prog pcx2ozs)
fli2ozl=$(prog fli2ozl)
ozview=$(prog ozview)

work=$(mktemp -d /tmp/ozsums.XXXXXX)
trap 'rm -rf "$work"' EXIT
record=$work/record

# Runs one command in the folder $run (made empty first, then given the inputs
# that follow "--"), and records its exit code, its output and the files it left.
case_no=0
run_case() {  # label, inputs... -- command...
  local label=$1
  shift
  case_no=$((case_no + 1))
  local run=$work/run
  rm -rf "$run"
  mkdir -p "$run"
  while [ "$1" != "--" ]; do
    cp "$1" "$run/"
    shift
  done
  shift
  local code=0
  (cd "$run" && "$@" >"$work/stdout" 2>"$work/stderr" </dev/null) || code=$?
  {
    echo "== $label: exit $code"
    sed "s#$run#RUN#g; s#$work#WORK#g" "$work/stdout" | sed 's/^/  out: /'
    sed "s#$run#RUN#g; s#$work#WORK#g" "$work/stderr" | sed 's/^/  err: /'
    (cd "$run" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum | sed 's/^/  file: /')
  } >>"$record"
}

inputs=()
while IFS= read -r f; do inputs+=("$f"); done < <(cd "$src" && { find tests/data/pcx tests/data/fli tests/data/fli-hostile -type f; find examples -maxdepth 1 -type f; } | LC_ALL=C sort)

: >"$record"
for rel in "${inputs[@]}"; do
  f=$src/$rel
  base=$(basename "$rel")
  run_case "pcx2ozs $rel" "$f" -- "$pcx2ozs" -p SHEET -o SPR "$base"
  run_case "pcx2ozs --no-collision $rel" "$f" -- "$pcx2ozs" --no-collision -o SPR "$base"
  run_case "fli2ozl $rel" "$f" -- "$fli2ozl" -p ANIM -o ANIM "$base"
  run_case "fli2ozl --no-collision $rel" "$f" -- "$fli2ozl" --no-collision -o ANIM "$base"
  run_case "ozview --info $rel" "$f" -- "$ozview" --info "$base"
  run_case "ozview --png $rel" "$f" -- "$ozview" --png out --grid "$base"
done

# What the converters wrote, read back by the viewer and packed by the builder.
made=$work/made
mkdir -p "$made"
for rel in examples/SHEET.PCX tests/data/pcx/mysha.pcx; do
  (cd "$made" && rm -f ./*.OZS && "$pcx2ozs" -p SHEET -o SPR "$src/$rel" >/dev/null 2>&1 || true)
  for s in "$made"/SPR*.OZS; do
    [ -e "$s" ] || continue
    run_case "ozview --info $(basename "$s") of $rel" "$s" "$made/SHEET.pal" -- "$ozview" --info "$(basename "$s")"
    run_case "ozview --png $(basename "$s") of $rel" "$s" "$made/SHEET.pal" -- "$ozview" --png out "$(basename "$s")"
  done
done
for rel in examples/ANN2.FLI tests/data/fli/BBALL.FLI tests/data/fli/a.fli; do
  (cd "$made" && rm -f ANIM.* && "$fli2ozl" -p ANIM -o ANIM "$src/$rel" >/dev/null 2>&1 || true)
  [ -e "$made/ANIM.ozl" ] || continue
  run_case "ozview --info ANIM.ozl of $rel" "$made/ANIM.ozl" "$made/ANIM.pal" -- "$ozview" --info ANIM.ozl
  run_case "ozview --png ANIM.ozl of $rel" "$made/ANIM.ozl" "$made/ANIM.pal" -- "$ozview" --png out --grid ANIM.ozl
  run_case "ozview -p --info ANIM.ozl of $rel" "$made/ANIM.ozl" "$made/ANIM.pal" -- "$ozview" -p ANIM.pal --info ANIM.ozl
done

examples=()
for f in "$src"/examples/*; do [ -f "$f" ] && examples+=("$f"); done  # the sample files, not examples/cmake/
run_case "zarnpack examples" "${examples[@]}" -- "$zarnpack" -v -o GAME
(cd "$made" && rm -f ./* && cp "${examples[@]}" . && "$zarnpack" -o GAME >/dev/null 2>&1)
run_case "zarnpack -l" "$made/GAME.ozw" -- "$zarnpack" -l GAME.ozw
run_case "zarnpack -x" "$made/GAME.ozw" -- "$zarnpack" -v -x GAME.ozw -C .
run_case "zarnpack files" "${examples[@]}" -- "$zarnpack" -o PART SHEET.PCX ANN2.FLI README.TXT
run_case "ozview --info -m" "$made/GAME.ozw" -- "$ozview" --info -m SHEET.PCX GAME.ozw
run_case "ozview --png -m" "$made/GAME.ozw" -- "$ozview" --png out -m ANN2.FLI GAME.ozw

cp "$record" "$out"
echo "$case_no runs recorded" >&2
