#!/usr/bin/env bash
# Times drevik.exe under Wine imaging a 1 GiB disc held in the page cache,
# against dd bs=64k copying the same backing file, and prints the ratio; then
# the same run of drevik.exe on a pseudo-terminal (script), where each console
# call of the progress line is a round trip, against the run without one.
# Usage: scripts/bench.sh [runs]   (drevik.exe from build/win, or $DREVIK_EXE)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
exe=${DREVIK_EXE:-$root/build/win/drevik.exe}
work=${BENCH_DIR:-$root/build/bench}
[ -f "$exe" ] || { echo "bench: $exe not found; run scripts/build.sh first" >&2; exit 1; }

mkdir -p "$work/src" "$work/cd" "$work/out"
iso=$work/disc.iso
if [ ! -f "$iso" ]; then
  echo "making a 1 GiB disc image ..."
  head -c 1073000000 /dev/urandom > "$work/src/data.bin"
  xorriso -as mkisofs -quiet -V BENCH -o "$iso" "$work/src"
  rm -f "$work/src/data.bin"
fi
cp "$exe" "$work/out/drevik.exe"

export WINEPREFIX=$work/prefix WINEDEBUG=-all
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
ln -sfn "$work/cd" "$WINEPREFIX/dosdevices/e:"
ln -sfn "$iso" "$WINEPREFIX/dosdevices/e::"
ln -sfn "$work/out" "$WINEPREFIX/dosdevices/d:"
wine reg add 'HKLM\Software\Wine\Drives' /v e: /d cdrom /f >/dev/null 2>&1
wineserver -w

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
# The same run with a terminal as its console.
image_disc_on_terminal() {
  cd "$work/out" && script -qec "wine drevik.exe e: BENCH.ISO" /dev/null
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

dd_times=() drevik_times=() terminal_times=()
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/out/dd.iso" "$work/out/BENCH.ISO"
  dd_times+=("$(seconds dd if="$iso" of="$work/out/dd.iso" bs=64k)")
  drevik_times+=("$(seconds image_disc)")
  cmp -s "$iso" "$work/out/BENCH.ISO" || { echo "bench: the image differs from the disc" >&2; exit 1; }
  rm -f "$work/out/BENCH.ISO"
  terminal_times+=("$(seconds image_disc_on_terminal)")
  cmp -s "$iso" "$work/out/BENCH.ISO" || { echo "bench: the image differs from the disc" >&2; exit 1; }
done
rm -f "$work/out/dd.iso" "$work/out/BENCH.ISO"
wineserver -k || true

dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
drevik_median=$(printf '%s\n' "${drevik_times[@]}" | median)
printf 'dd bs=64k:        %.2f s (median of %d)\n' "$dd_median" "$runs"
printf 'drevik.exe/Wine:  %.2f s (median of %d, program start under Wine included)\n' "$drevik_median" "$runs"
printf 'ratio:            %.2f\n' "$(awk -v a="$drevik_median" -v b="$dd_median" 'BEGIN { print a / b }')"
terminal_median=$(printf '%s\n' "${terminal_times[@]}" | median)
printf 'drevik.exe/Wine on a terminal: %.2f s (median of %d)\n' "$terminal_median" "$runs"
printf 'terminal / no terminal:        %.2f\n' \
  "$(awk -v a="$terminal_median" -v b="$drevik_median" 'BEGIN { print a / b }')"
