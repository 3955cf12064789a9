#!/usr/bin/env bash
# The Debian package as CPack makes it from the build: its name, its control
# fields (the dependencies from dpkg-shlibdeps), its exact list of files with
# their owners and modes, lintian without an error or a warning; then
# installed by dpkg into a scratch root: the programs run, stripped, the
# manual pages compressed without a name or a time and shown by man without a
# warning, the copyright file and the changelog in place, and the CMake
# package found there.
#   tests/install/deb_test.sh BUILD_DIR SOURCE_DIR VERSION
# Exit 77 (skipped) when lintian is not installed.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
version=$3
work=$(mktemp -d /tmp/ozdeb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
programs=(zarnpack pcx2ozs fli2ozl ozview)

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
arch=$(dpkg --print-architecture)
deb=$work/out/ozrith-tools_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"

# --- Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ozrith-tools ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
about=$(field Description)
[ "$(wc -l <<<"$about")" -ge 3 ] || fail "Description without a long part: $about"
# dpkg-shlibdeps: every library the programs link, each with its version.
depends=$(field Depends)
for library in libc6 libstdc++6 libpng16-16; do
  [[ $depends =~ (^|, )"$library"\ \(\>=\ [^\)]+\) ]] || fail "Depends has no versioned $library: $depends"
done

# --- The files, each with its owner and mode: d a folder, x a program, f a
# file.
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)
want=$(
  sed 's/^d /drwxr-xr-x root\/root /; s/^x /-rwxr-xr-x root\/root /; s/^f /-rw-r--r-- root\/root /' <<EOF | LC_ALL=C sort -k3
d ./usr/
d ./usr/bin/
x ./usr/bin/fli2ozl
x ./usr/bin/ozview
x ./usr/bin/pcx2ozs
x ./usr/bin/zarnpack
d ./usr/lib/
d ./usr/lib/cmake/
d ./usr/lib/cmake/OzrithTools/
f ./usr/lib/cmake/OzrithTools/OzrithToolsConfig.cmake
f ./usr/lib/cmake/OzrithTools/OzrithToolsConfigVersion.cmake
f ./usr/lib/cmake/OzrithTools/OzrithToolsFunctions.cmake
f ./usr/lib/cmake/OzrithTools/OzrithToolsPack.cmake
f ./usr/lib/cmake/OzrithTools/OzrithToolsStamp.cmake
d ./usr/share/
d ./usr/share/bash-completion/
d ./usr/share/bash-completion/completions/
f ./usr/share/bash-completion/completions/fli2ozl
f ./usr/share/bash-completion/completions/ozview
f ./usr/share/bash-completion/completions/pcx2ozs
f ./usr/share/bash-completion/completions/zarnpack
d ./usr/share/doc/
d ./usr/share/doc/ozrith-tools/
f ./usr/share/doc/ozrith-tools/README.md
f ./usr/share/doc/ozrith-tools/changelog.gz
f ./usr/share/doc/ozrith-tools/copyright
d ./usr/share/man/
d ./usr/share/man/man1/
f ./usr/share/man/man1/fli2ozl.1.gz
f ./usr/share/man/man1/ozview.1.gz
f ./usr/share/man/man1/pcx2ozs.1.gz
f ./usr/share/man/man1/zarnpack.1.gz
d ./usr/share/man/man5/
f ./usr/share/man/man5/ozrith-formats.5.gz
d ./usr/share/zsh/
d ./usr/share/zsh/vendor-completions/
f ./usr/share/zsh/vendor-completions/_fli2ozl
f ./usr/share/zsh/vendor-completions/_ozview
f ./usr/share/zsh/vendor-completions/_pcx2ozs
f ./usr/share/zsh/vendor-completions/_zarnpack
EOF
)
[ "$listing" = "$want" ] || fail "the package's files differ from the list (< package, > list):
$(diff <(echo "$listing") <(echo "$want") || true)"

# Each dependency names a package of this machine's, of a version that
# satisfies it.
IFS=',' read -r -a wanted <<<"$depends"
for dependency in "${wanted[@]}"; do
  [[ $dependency =~ ^\ *([a-z0-9.+-]+)\ \((..)\ ([^\)]+)\)$ ]] || fail "a dependency that is not 'name (op version)': $dependency"
  name=${BASH_REMATCH[1]} relation=${BASH_REMATCH[2]} needed=${BASH_REMATCH[3]}
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || fail "$name, a dependency, is no package of this machine"
  dpkg --compare-versions "$have" "$relation" "$needed" || fail "$name $have does not satisfy '$dependency'"
done

# --- Installed with dpkg into a scratch root (as root; else unpacked as
# dpkg would), the dependencies left out: that root is a container's
# without them.
root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg --root -i failed"; }
  installed=$(dpkg --root="$root" -L ozrith-tools | grep -v '^/\.$' | LC_ALL=C sort)
  [ "$installed" = "$(awk '{ print substr($3, 2) }' <<<"$listing" | sed 's|/$||' | LC_ALL=C sort)" ] ||
    fail "dpkg -L lists other files than the package holds: $installed"
else
  dpkg -x "$deb" "$root"
fi
for program in "${programs[@]}"; do
  said=$("$root/usr/bin/$program" --version </dev/null) || fail "$program --version failed"
  [ "$said" = "$program $version" ] || fail "$program --version says '$said'"
  sections=$(readelf -S --wide "$root/usr/bin/$program")
  ! grep -q '\.debug_\|\.symtab' <<<"$sections" || fail "$program is not stripped"
done
for page in man1/zarnpack.1 man1/pcx2ozs.1 man1/fli2ozl.1 man1/ozview.1 man5/ozrith-formats.5; do
  file=$root/usr/share/man/$page.gz
  cmp -s <(gzip -dc "$file") "$source_dir/docs/man/${page#*/}" || fail "$page.gz is not the page of docs/man"
  # gzip -9n: no name (flag 0x08), time 0, the flag of the best compression.
  read -r -a header < <(od -An -tu1 -N9 "$file")
  ((header[3] == 0 && header[4] + header[5] + header[6] + header[7] == 0 && header[8] == 2)) ||
    fail "$page.gz is not compressed with gzip -9n (header ${header[*]})"
  shown=$(MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err") || fail "man -l $page.gz failed"
  [ ! -s "$work/man.err" ] || fail "man -l warns on $page.gz: $(cat "$work/man.err")"
  grep -q '^NAME' <<<"$shown" || fail "man -l $page.gz shows no NAME: $shown"
done
doc=$root/usr/share/doc/ozrith-tools
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
grep -qF "$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$doc/copyright" || fail "the copyright file misses LICENSE's holders"
top=$(gzip -dc "$doc/changelog.gz" | head -n 1)
[[ $top == "ozrith-tools ($version) "* ]] || fail "the changelog's last entry is '$top', not version $version"

# The CMake package, found in the unpacked root as it would be in /usr.
mkdir "$work/game"
cat >"$work/game/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(game LANGUAGES NONE)
find_package(OzrithTools REQUIRED)
foreach(program IN ITEMS zarnpack pcx2ozs fli2ozl ozview)
  get_target_property(location OzrithTools::${program} IMPORTED_LOCATION)
  message(STATUS "${program}=${location}")
endforeach()
EOF
found=$(cmake -S "$work/game" -B "$work/game/build" -DCMAKE_PREFIX_PATH="$root/usr" 2>&1) ||
  fail "find_package(OzrithTools) in the unpacked root: $found"
for program in "${programs[@]}"; do
  grep -qx -- "-- $program=$root/usr/bin/$program" <<<"$found" || fail "OzrithTools::$program is not $root/usr/bin/$program: $found"
done

# --- lintian: not one error or warning (information and pedantic notes may
# stay).
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: the package is not checked by it (scripts/deps.sh test installs it)"
  exit 77
fi
report=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || fail "lintian: $report"
! grep -q '^[EW]: ' <<<"$report" || fail "lintian: $report"
echo "$(basename "$deb") is complete and lintian-clean"
