#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what the build and the tests need.
set -euo pipefail
need=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux python3 python3-pil groff man-db)
missing=()
for p in "${need[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
