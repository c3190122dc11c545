#!/bin/bash
# Installs, on Debian 12, the packages that building and testing need and that
# are missing. Run as root (or it re-runs itself with sudo); asks nothing.
set -euo pipefail

packages=(cmake g++ libgtest-dev googletest g++-mingw-w64-i686 wine wine32:i386 xorriso
          genisoimage perl mtools dosfstools fdisk python3-pytest python3-pexpect python3-pyte
          gddrescue gcc-multilib grub-common grub-pc-bin grub-efi-amd64-bin nettle-dev gdisk syslinux-utils
          udftools udfclient)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "All needed packages are installed."
  exit 0
fi
if [[ $EUID -ne 0 ]]; then
  exec sudo "$0" "$@"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package: without it 32-bit programs do not start.
dpkg --add-architecture i386
apt-get update
apt-get install -y "${missing[@]}" </dev/null
