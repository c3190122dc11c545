#!/bin/bash
# Builds the Windows programs (build/win, a release build) and writes the
# release zip dist/drevik-tarbok-<version>-win32.zip, the version being the
# project version in CMakeLists.txt. The zip holds drevik.exe and tarbok.exe
# stripped of symbols and debug sections (build/win keeps them, for
# debugging), README.txt (README.md without the Linux machine's first
# commands, with CR LF line ends, for Notepad) and SHA256SUMS of the two
# programs in sha256sum's format. Before the script ends, the zip is unpacked
# and checked against SHA256SUMS, and each program in it must be a PE32
# console program that imports system DLLs only.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build/win -j"$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/win/CMakeCache.txt)
[[ -n $version ]] || { echo "package: no project version in build/win/CMakeCache.txt" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/files" "$stage/check"
for exe in drevik.exe tarbok.exe; do
  i686-w64-mingw32-strip -o "$stage/files/$exe" "build/win/$exe"
  echo "$exe: $(stat -c %s "build/win/$exe") bytes, stripped $(stat -c %s "$stage/files/$exe")"
done
# The usage comes first: the Linux machine's first commands stay out of it.
sed '/^## First commands/,/^## /{/^## First commands/d;/^## /!d}; s/\r$//; s/$/\r/' README.md \
  >"$stage/files/README.txt"
(cd "$stage/files" && sha256sum drevik.exe tarbok.exe >SHA256SUMS)

zip_name=drevik-tarbok-$version-win32.zip
mkdir -p dist
rm -f "dist/$zip_name"
# Debian's own Python, which always has zipfile; no zip program is needed.
/usr/bin/python3 - "$stage/files" "dist/$zip_name" <<'PY'
import sys
import zipfile
from pathlib import Path

files, target = Path(sys.argv[1]), sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    for name in ("drevik.exe", "tarbok.exe", "README.txt", "SHA256SUMS"):
        archive.write(files / name, name)
PY

/usr/bin/python3 -m zipfile -e "dist/$zip_name" "$stage/check"
(cd "$stage/check" && sha256sum --check --quiet SHA256SUMS)
# The DLLs that every Windows since XP has; the programs link the rest statically.
system_dlls=" ADVAPI32.dll KERNEL32.dll msvcrt.dll "
for exe in drevik.exe tarbok.exe; do
  headers=$(i686-w64-mingw32-objdump -p "$stage/check/$exe")
  for mark in 'file format pei-i386' '(PE32)' '(Windows CUI)'; do
    [[ $headers == *"$mark"* ]] || { echo "package: $exe: no \"$mark\" in its headers" >&2; exit 1; }
  done
  dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$headers")
  for dll in $dlls; do
    [[ $system_dlls == *" $dll "* ]] || { echo "package: $exe imports $dll" >&2; exit 1; }
  done
  echo "$exe: PE32, Intel 80386, console; imports" $dlls
done
echo "Wrote dist/$zip_name:"
/usr/bin/python3 -m zipfile -l "dist/$zip_name"
