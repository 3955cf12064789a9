#!/usr/bin/env bash
# The README's "From scripts" example, examples/Makefile, on a scratch copy of
# examples/ with the programs of this build: a run under make -j8 makes the
# archive; a second one has nothing to do; after one input is touched only its
# outputs and the archive are made again.
#   tests/cli/makefile_example_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d /tmp/ozmake.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export PATH="$build_dir/tools/zarnpack:$build_dir/tools/converters:$PATH"
cp -r "$source_dir/examples/." "$work/"
cd "$work"

make -j8 >make1.log 2>&1 || { cat make1.log >&2; fail "the first run failed"; }
[ -f build/GAME.ozw ] || fail "no archive"
listing=$(zarnpack -l build/GAME.ozw)
for member in SHEET0.OZS SHEET7.OZS SHEET.PAL ANN2.OZL ANN2.PAL LEVEL1.MAP; do
  grep -q "^$member " <<<"$listing" || fail "the archive has no $member: $listing"
done
[ "$(tail -n 1 <<<"$listing" | cut -d' ' -f1)" = 12 ] || fail "the archive should hold 12 members: $listing"
# The members are the bytes of the files made.
mkdir unpacked
zarnpack -x build/GAME.ozw -C unpacked
cmp -s unpacked/ANN2.OZL build/ANN2.ozl || fail "ANN2.OZL differs from build/ANN2.ozl"
cmp -s unpacked/SHEET3.OZS build/sprites/SHEET/SHEET3.OZS || fail "SHEET3.OZS differs"

# Nothing to do the second time.
out=$(make -j8 2>&1) || fail "the second run failed: $out"
grep -q "Nothing to be done" <<<"$out" || fail "the second run did something: $out"
make -q || fail "make -q says the archive is not up to date"

# One sheet touched: its sprites and the archive, nothing else.
touch SHEET.PCX
planned=$(make -n)
grep -q "pcx2ozs" <<<"$planned" || fail "the touched sheet is not converted again: $planned"
grep -q "zarnpack -o build/GAME.ozw" <<<"$planned" || fail "the archive is not packed again: $planned"
! grep -q "fli2ozl" <<<"$planned" || fail "the animation is converted again: $planned"
library_before=$(stat -c %y build/ANN2.ozl)
make -j8 >make3.log 2>&1 || { cat make3.log >&2; fail "the run after the touch failed"; }
[ "$(stat -c %y build/ANN2.ozl)" = "$library_before" ] || fail "the library was written again"
[ build/sprites/SHEET.stamp -nt SHEET.PCX ] || fail "the sheet's stamp is older than the sheet"
[ build/GAME.ozw -nt SHEET.PCX ] || fail "the archive is older than the sheet"
make -q || fail "not up to date after the run that followed the touch"
echo "the example Makefile builds, rebuilds nothing, and rebuilds what changed"
