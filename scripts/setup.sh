#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: does nothing when
# everything is there, runs apt-get update once before the first install.
set -euo pipefail
packages=(g++-mips-linux-gnu binutils-mips-linux-gnu cmake make g++ libgtest-dev
          libunicorn-dev lzma-dev liblzma-dev xz-utils pkg-config clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
