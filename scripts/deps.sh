#!/usr/bin/env bash
# Installs with apt-get, and only what is missing, what the project needs:
#   scripts/deps.sh run    what building and running the programs needs
#   scripts/deps.sh test   that, and what the tests, the sanitizer build and the
#                          fuzz harnesses need (the default)
# Package names carry no version; the one runtime that does (clang's fuzzer and
# sanitizer runtime) is chosen by the version of the clang that is installed.
set -euo pipefail
what=${1:-test}

run_needs=(cmake ninja-build g++ pkg-config libncurses-dev libpng-dev libgif-dev nlohmann-json3-dev)
# ozview compresses its PNG files with ISA-L where Debian builds it (else zlib).
case "$(dpkg --print-architecture 2>/dev/null)" in
  amd64 | arm64) run_needs+=(libisal-dev) ;;
esac
test_needs=(clang libgtest-dev libgmock-dev libbenchmark-dev tmux python3 python3-pil groff-base man-db strace)
# Real graphical terminals for ozview's end-to-end tests, under an X server of
# their own (about 10 MB): optional, as those tests skip where they are missing.
x11_needs=(xvfb xterm kitty xdotool x11-apps libgl1-mesa-dri libglx-mesa0 fonts-dejavu-core)
# The Debian package (cpack, dpkg-shlibdeps, file, lintian) and the shell
# completions (bash-completion, zsh) are tried too.
test_needs+=(dpkg-dev file lintian bash-completion zsh)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
updated=0
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  if ((!updated)); then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

case "$what" in
  run) install_missing "${run_needs[@]}" ;;
  test)
    install_missing "${run_needs[@]}" "${test_needs[@]}"
    install_missing "${x11_needs[@]}" ||
      echo "scripts/deps.sh: the graphical terminals could not be installed; their end-to-end tests are skipped" >&2
    # The fuzzer runtime ships per clang version (libclang-rt-N-dev).
    major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -1)
    if [ -n "$major" ] && ! ls "$(clang -print-resource-dir)"/lib/*/libclang_rt.fuzzer*.a >/dev/null 2>&1 &&
       ! ls "$(clang -print-resource-dir)"/lib/*/*/libclang_rt.fuzzer*.a >/dev/null 2>&1; then
      install_missing "libclang-rt-$major-dev"
    fi
    ;;
  *) echo "usage: scripts/deps.sh [run|test]" >&2; exit 64 ;;
esac
