#!/usr/bin/env bash
# The CMake package as a game's build uses it: the build installed into a
# fresh prefix, examples/cmake (on a scratch copy of examples/) configured
# against it with find_package(OzrithTools) and built with Ninja; its archive
# holds the very bytes that the programs run by hand give. A second build has
# nothing to do, and after one input is touched only what depends on it runs
# again. A sheet that comes to hold fewer sprites, or sprite files renamed,
# leave none of the old ones in the folder or the archive.
#   tests/install/cmake_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/ozcmake.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
bin=$prefix/bin
cp -r "$source_dir/examples" "$work/examples"
assets=$work/assets
cmake -S "$work/examples/cmake" -B "$assets" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "examples/cmake does not configure against $prefix"; }
build() {  # log name
  cmake --build "$assets" -j 6 >"$work/$1.log" 2>&1 || { cat "$work/$1.log" >&2; fail "the build ($1) failed"; }
}
build first

# The same files made by hand, from a folder of their own, and packed in the
# order the example gives: the sheet's sprites by number and its palette,
# the library and its palette, the level data.
base=HERO
by_hand() {
  rm -rf "$work/hand" && mkdir "$work/hand"
  (
    cd "$work/hand"
    "$bin/pcx2ozs" -p SHEET -o "$base" "$work/examples/SHEET.PCX"
    "$bin/fli2ozl" -p ANN2 -o ANN2 "$work/examples/ANN2.FLI"
    # shellcheck disable=SC2046
    "$bin/zarnpack" -o GAME $(ls -v "$base"*.OZS) SHEET.pal ANN2.ozl ANN2.pal "$work/examples/LEVEL1.MAP"
  ) || fail "the run by hand failed"
}
same_as_by_hand() {  # when
  by_hand
  cmp -s "$assets/GAME.ozw" "$work/hand/GAME.ozw" ||
    fail "$1: the archive differs from zarnpack's by hand: $("$bin/zarnpack" -l "$assets/GAME.ozw")"
}
same_as_by_hand "first build"
want="HERO0.OZS HERO1.OZS HERO2.OZS HERO3.OZS HERO4.OZS HERO5.OZS HERO6.OZS HERO7.OZS SHEET.PAL ANN2.OZL ANN2.PAL LEVEL1.MAP"
members=$("$bin/zarnpack" -l "$assets/GAME.ozw" | awk 'NF == 3 { print $1 }' | paste -sd' ' -)
[ "$members" = "$want" ] || fail "the archive holds '$members', not '$want'"

up_to_date() {  # when
  local plan
  plan=$(ninja -C "$assets" -n 2>&1)
  grep -q "no work to do" <<<"$plan" || fail "$1: the build is not up to date: $(ninja -C "$assets" -n -d explain 2>&1)"
}
up_to_date "after the first build"
# Configured again, nothing changes: the list of members is rewritten only
# when it changes.
cmake "$assets" >/dev/null
up_to_date "after configuring again"

# One input touched: the programs that run again (ninja -n -v prints the
# commands), and those that must not.
touches=(
  "SHEET.PCX|pcx2ozs zarnpack|fli2ozl"
  "ANN2.FLI|fli2ozl zarnpack|pcx2ozs"
  "LEVEL1.MAP|zarnpack|pcx2ozs fli2ozl"
)
for touch_case in "${touches[@]}"; do
  IFS='|' read -r input again not_again <<<"$touch_case"
  touch "$work/examples/$input"
  commands=$(ninja -C "$assets" -n -v)
  for program in $again; do
    grep -q "$bin/$program" <<<"$commands" || fail "$input touched: $program does not run again: $commands"
  done
  for program in $not_again; do
    ! grep -q "$bin/$program" <<<"$commands" || fail "$input touched: $program runs again: $commands"
  done
  build "after-$input"
  up_to_date "after the build that followed touching $input"
  same_as_by_hand "after touching $input"
done

# The sheet now holds the four sprites of its top row: the four others are
# gone from the folder of sprite files and from the archive.
sprites=8
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  /usr/bin/python3 - "$work/examples/SHEET.PCX" <<'EOF'
import sys
from PIL import Image, ImageDraw
sheet = Image.open(sys.argv[1])
ImageDraw.Draw(sheet).rectangle((0, 100, 319, 199), fill=0)
sheet.save(sys.argv[1])
EOF
  build "fewer-sprites"
  sprites=4
  left=$(cd "$assets/hero_sprites.sprites" && ls | paste -sd' ' -)
  [ "$left" = "HERO0.OZS HERO1.OZS HERO2.OZS HERO3.OZS SHEET.pal" ] || fail "the sheet of four sprites leaves: $left"
  same_as_by_hand "with four sprites on the sheet"
else
  echo "python3-pil is missing: the sheet that shrinks is not tried (scripts/deps.sh test installs it)"
fi

# Another FILEBASE in the example: the folder is made afresh, no HERO file
# stays in it.
sed -i 's/ HERO PALETTE SHEET)/ HRO PALETTE SHEET)/' "$work/examples/cmake/CMakeLists.txt"
base=HRO
build "renamed"
left=$(cd "$assets/hero_sprites.sprites" && ls | paste -sd' ' -)
want=$(for ((i = 0; i < sprites; i++)); do echo "HRO$i.OZS"; done; echo SHEET.pal)
[ "$left" = "$(paste -sd' ' - <<<"$want")" ] || fail "the sprites renamed HRO leave: $left"
same_as_by_hand "with the sprite files renamed"
up_to_date "after the build with the sprite files renamed"
echo "examples/cmake builds against the installed package, rebuilds nothing, then only what changed"
