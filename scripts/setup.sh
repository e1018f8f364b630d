#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: does nothing when
# everything is there, runs apt-get update once before the first install.
set -euo pipefail
packages=(g++-mips-linux-gnu binutils-mips-linux-gnu cmake make g++ libgtest-dev
          libunicorn-dev lzma-dev liblzma-dev xz-utils pkg-config clang libclang-rt-14-dev)
find_missing() {
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
}
find_missing
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
# Two builds started at once (a make run beside CI, say) take turns here, and
# apt waits for a package manager that something else is running rather than
# failing on its lock.
exec 9>/var/lock/velkaro-setup.lock
flock -w 1800 9 || { echo "setup: another set-up has held /var/lock/velkaro-setup.lock for 30 minutes" >&2; exit 1; }
find_missing   # the other set-up may have installed them meanwhile
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
wait_lock=(-o DPkg::Lock::Timeout=900)
for try in 1 2 3 4 5 6; do   # apt-get update may still find the lists locked
  apt-get "${wait_lock[@]}" update -q && break
  [ "$try" -lt 6 ] || exit 1
  echo "setup: apt-get update failed; trying again in 20 s" >&2
  sleep 20
done
apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
