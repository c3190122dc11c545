#!/usr/bin/env bash
# Times drevik.exe under Wine imaging a 1 GiB disc held in the page cache,
# in the normal mode and in rescue mode (-r, undamaged disc), against dd
# bs=64k copying the same backing file, and prints the ratios.
# Usage: scripts/bench.sh [runs]   (drevik.exe from build/win, or $DREVIK_EXE)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
exe=${DREVIK_EXE:-$root/build/win/drevik.exe}
work=${BENCH_DIR:-$root/build/bench}
[ -f "$exe" ] || { echo "bench: $exe not found; run scripts/build.sh first" >&2; exit 1; }

mkdir -p "$work/src" "$work/out"
iso=$work/disc.iso
if [ ! -f "$iso" ]; then
  echo "making a 1 GiB disc image ..."
  head -c 1073000000 /dev/urandom > "$work/src/data.bin"
  xorriso -as mkisofs -quiet -V BENCH -o "$iso" "$work/src"
  rm -f "$work/src/data.bin"
fi
cp "$exe" "$work/out/drevik.exe"

# The disc as CD-ROM drive E: and the output folder as drive D:, as
# wine-cdrom.sh maps them.
source "$root/scripts/wine-cdrom.sh"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
(cd "$work/out" && map_wine_cdrom e "$iso")

cat "$iso" > /dev/null  # into the page cache
# A wineserver that stays up, so that each run pays for starting the program
# under Wine but not for booting Wine's server.
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true

seconds() {  # runs a command, prints its wall-clock time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 < /dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

image_disc() { cd "$work/out" && wine drevik.exe e: BENCH.ISO; }
# Rescue mode ends with 0 on an undamaged disc.
rescue_disc() { cd "$work/out" && wine drevik.exe e: RESCUE.ISO -r; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

dd_times=() drevik_times=() rescue_times=()
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/out/dd.iso" "$work/out/BENCH.ISO" "$work/out/RESCUE.ISO" "$work/out/RESCUE.ISO.map"
  dd_times+=("$(seconds dd if="$iso" of="$work/out/dd.iso" bs=64k)")
  drevik_times+=("$(seconds image_disc)")
  rescue_times+=("$(seconds rescue_disc)")
  cmp -s "$iso" "$work/out/BENCH.ISO" || { echo "bench: the image differs from the disc" >&2; exit 1; }
  cmp -s "$iso" "$work/out/RESCUE.ISO" || { echo "bench: the rescued image differs from the disc" >&2; exit 1; }
done
rm -f "$work/out/dd.iso" "$work/out/BENCH.ISO" "$work/out/RESCUE.ISO" "$work/out/RESCUE.ISO.map"
wineserver -k || true

dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
drevik_median=$(printf '%s\n' "${drevik_times[@]}" | median)
rescue_median=$(printf '%s\n' "${rescue_times[@]}" | median)
ratio() { awk -v a="$1" -v b="$dd_median" 'BEGIN { printf "%.2f", a / b }'; }
printf 'dd bs=64k:          %.2f s (median of %d)\n' "$dd_median" "$runs"
printf 'drevik.exe/Wine:    %.2f s (median of %d, program start under Wine included), ratio %s\n' \
  "$drevik_median" "$runs" "$(ratio "$drevik_median")"
printf 'drevik.exe -r/Wine: %.2f s (median of %d, rescue mode, undamaged disc), ratio %s\n' \
  "$rescue_median" "$runs" "$(ratio "$rescue_median")"
