#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there: the
# programs, their manual pages (compressed, rendered without a single
# warning), the README and the licences.
set -euo pipefail
build_dir=$1
source_dir=$2
prefix=$(mktemp -d /tmp/ozinstall.XXXXXX)
stripped=$(mktemp -d /tmp/ozinstall.XXXXXX)
man_dir=$(mktemp -d /tmp/ozinstall.XXXXXX)
trap 'rm -rf "$prefix" "$stripped" "$man_dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

for prog in zarnpack pcx2ozs fli2ozl ozview; do
  [ -x "$prefix/bin/$prog" ] || fail "bin/$prog missing"
  version=$("$prefix/bin/$prog" --version </dev/null) || fail "$prog --version"
  [[ $version == "$prog "[0-9]*.[0-9]*.[0-9]* ]] || fail "$prog --version says '$version'"
done

# The install that the README gives: stripped, no debug information left.
cmake --install "$build_dir" --prefix "$stripped" --strip >/dev/null
for prog in zarnpack pcx2ozs fli2ozl ozview; do
  sections=$(readelf -S --wide "$stripped/bin/$prog") || fail "readelf on the stripped $prog"
  ! grep -q '\.debug_' <<<"$sections" || fail "the stripped $prog keeps debug information"
  ! grep -q '\.symtab' <<<"$sections" || fail "the stripped $prog keeps its symbol table"
  "$stripped/bin/$prog" --version </dev/null >/dev/null || fail "the stripped $prog does not run"
done

# The pages are installed compressed; they are read here as man reads them.
pages=(man1/zarnpack.1 man1/pcx2ozs.1 man1/fli2ozl.1 man1/ozview.1 man5/ozrith-formats.5)
mkdir -p "$man_dir/man1" "$man_dir/man5"
for page in "${pages[@]}"; do
  [ -f "$prefix/share/man/$page.gz" ] || fail "share/man/$page.gz missing"
  gzip -dc "$prefix/share/man/$page.gz" >"$man_dir/$page" || fail "share/man/$page.gz does not decompress"
done
for page in "${pages[@]}"; do
  file="$man_dir/$page"
  for section in NAME SYNOPSIS DESCRIPTION; do
    [ "$page" != "${page#man5}" ] && [ "$section" = SYNOPSIS ] && continue
    grep -q "^\.SH $section" "$file" || fail "$page has no $section"
  done
  if [ "${page%%/*}" = man1 ]; then
    for section in OPTIONS "INTERACTIVE SESSION" FILES '"EXIT STATUS"' EXAMPLES; do
      grep -q "^\.SH $section" "$file" || fail "$page has no $section"
    done
  fi
  warnings=$(groff -man -ww -Tutf8 "$file" 2>&1 >/dev/null) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/$page.gz" 2>&1 >/dev/null) || fail "man -l failed on $page.gz"
  [ -z "$warnings" ] || fail "man -l warns on $page: $warnings"
done

# Every exit code a program can end with is documented in its page.
check_codes() {
  local page=$1; shift
  for code in "$@"; do
    grep -A1 '^\.TP' "$man_dir/man1/$page" | grep -qx "\.B $code" || fail "$page does not document exit status $code"
  done
}
# Batch mode (common/exit_codes.h), then the interactive program's own.
batch_codes="0 64 65 66 70 73 74 130"
check_codes zarnpack.1 $batch_codes 1 2 3 4 5 90 91 92 100 101 103
check_codes pcx2ozs.1 $batch_codes 1 2 3 4 5 7 10 90 91 92 100 101 103 203
check_codes fli2ozl.1 $batch_codes 1 2 3 4 5 7 10 90 91 92 100 101 103 203
for page in zarnpack.1 pcx2ozs.1 fli2ozl.1; do
  for section in '"Batch mode (any argument)"' '"Interactive program (no arguments)"'; do
    grep -q "^\.SS $section" "$man_dir/man1/$page" || fail "$page has no exit-status section $section"
  done
done
check_codes ozview.1 0 64 65 66 73 74 90 130

docdir=$(find "$prefix/share/doc" -mindepth 1 -maxdepth 1 -type d)
[ -n "$docdir" ] || fail "share/doc/<project> missing"
for f in README.md LICENSE; do
  [ -f "$docdir/$f" ] || fail "$docdir/$f missing"
done
for f in "$source_dir"/tests/data/licenses/*; do
  cmp -s "$f" "$docdir/licenses/$(basename "$f")" || fail "licence $(basename "$f") missing"
done
echo "installed and checked in $prefix"
