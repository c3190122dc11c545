#!/bin/bash
# From a fresh Debian machine to drevik imaging a disc: installs what is
# missing, builds, makes a small ISO 9660 disc image with xorriso, maps it as
# a Wine CD-ROM drive and runs drevik.exe on it in build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

scripts/install-deps.sh
scripts/build.sh

demo=$repo/build/demo
rm -rf "$demo"
mkdir -p "$demo/files" "$demo/out"
echo "A file on the demo disc." >"$demo/files/HELLO.TXT"
xorriso -no_rc -outdev "$demo/demo.iso" -volid DEMO_DISC -compliance no_emul_toc \
  -padding 0 -map "$demo/files" / >/dev/null 2>&1
echo "Disc image: $demo/demo.iso ($(stat -c %s "$demo/demo.iso") bytes, label DEMO_DISC)"

cd "$demo/out"
echo "Running: drevik.exe (current directory $demo/out)"
status=0
"$repo/scripts/wine-cdrom.sh" "$demo/demo.iso" "$repo/build/win/drevik.exe" || status=$?
echo "drevik ended with status $status"
for image in "$demo"/out/*; do
  [[ -f $image ]] || continue
  if cmp -s "$image" "$demo/demo.iso"; then
    echo "$image is identical to the disc image."
  else
    echo "$image differs from the disc image."
  fi
done
exit "$status"
