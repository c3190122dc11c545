#!/usr/bin/env bash
# Times drevik.exe under Wine imaging a 1 GiB disc held in the page cache,
# against dd bs=64k copying the same backing file, and prints the ratio; then
# drevik.exe -c (CRC-32, MD5 and SHA-1 while copying) against without, in the
# same runs, with the copy rate and the peak memory of each; and drevik.exe
# -r (rescue mode, on this undamaged disc) in the same runs. Rescue mode
# flushes its image to the disk before its final map, so dd, drevik.exe and
# drevik.exe -r are also timed until their image is on the disk (the run,
# then `sync` of the image file). Then each of the three again on a
# pseudo-terminal (script), where each console call is a round trip, beside
# the run without one; and, to tell the terminal's cost of starting a program
# from that of the copy, `drevik.exe ?` both ways.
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

image_disc() { cd "$work/out" && wine drevik.exe e: BENCH.ISO "$@"; }
image_disc_sums() { image_disc -c; }
rescue_disc() { cd "$work/out" && wine drevik.exe e: RESCUE.ISO -r; }

# Peak resident memory (kB) of the processes that a drevik.exe run starts
# (Wine's loader becomes drevik.exe), sampled from /proc until the run ends.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
peak_memory() {
  local peak=0 rss pid
  image_disc "$@" > /dev/null 2>&1 < /dev/null &
  local runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    for pid in $(descendants "$runner"); do
      rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [ "${rss:-0}" -gt "$peak" ] && peak=$rss
    done
    sleep 0.02
  done
  wait "$runner"
  echo "$peak"
}
# The same runs with a terminal as their console.
on_terminal() { cd "$work/out" && script -qec "wine drevik.exe e: $*" /dev/null; }
image_disc_on_terminal() { on_terminal BENCH.ISO; }
image_disc_sums_on_terminal() { on_terminal BENCH.ISO -c; }
rescue_disc_on_terminal() { on_terminal RESCUE.ISO -r; }
show_help() { cd "$work/out" && wine drevik.exe '?'; }
show_help_on_terminal() { cd "$work/out" && script -qec "wine drevik.exe '?'" /dev/null; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

add() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }

# One run of a command that writes the file $3 of the output folder: its time
# goes into the array named $1, the time with the sync of that file after it
# into the array named $2.
timed_until_synced() {
  local -n run_times=$1 synced_times=$2
  local file=$work/out/$3 t
  shift 3
  t=$(seconds "$@")
  run_times+=("$t")
  synced_times+=("$(add "$t" "$(seconds sync "$file")")")
}
# The file $1 of the output folder must equal the disc; $2 names it in the message.
same_as_disc() {
  cmp -s "$iso" "$work/out/$1" || { echo "bench: the $2 differs from the disc" >&2; exit 1; }
}

dd_times=() drevik_times=() sums_times=() rescue_times=()
dd_durable=() drevik_durable=() rescue_durable=()
terminal_times=() terminal_sums_times=() terminal_rescue_times=()
help_times=() terminal_help_times=()
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/out/dd.iso" "$work/out/BENCH.ISO"
  timed_until_synced dd_times dd_durable dd.iso dd if="$iso" of="$work/out/dd.iso" bs=64k
  timed_until_synced drevik_times drevik_durable BENCH.ISO image_disc
  same_as_disc BENCH.ISO image
  rm -f "$work/out/BENCH.ISO"
  sums_times+=("$(seconds image_disc_sums)")
  same_as_disc BENCH.ISO "-c image"
  # -r writes its image beside the same files as drevik.exe did: with the -c
  # image still there (on a tmpfs, another GiB of memory) a run without -r
  # was as slow as one with it.
  sync "$work/out/BENCH.ISO"
  rm -f "$work/out/BENCH.ISO" "$work/out/RESCUE.ISO" "$work/out/RESCUE.ISO.map"
  timed_until_synced rescue_times rescue_durable RESCUE.ISO rescue_disc
  same_as_disc RESCUE.ISO "-r image"
  rm -f "$work/out/BENCH.ISO"
  terminal_times+=("$(seconds image_disc_on_terminal)")
  same_as_disc BENCH.ISO image
  rm -f "$work/out/BENCH.ISO"
  terminal_sums_times+=("$(seconds image_disc_sums_on_terminal)")
  same_as_disc BENCH.ISO "-c image"
  rm -f "$work/out/RESCUE.ISO" "$work/out/RESCUE.ISO.map"
  terminal_rescue_times+=("$(seconds rescue_disc_on_terminal)")
  same_as_disc RESCUE.ISO "-r image"
  help_times+=("$(seconds show_help)")
  terminal_help_times+=("$(seconds show_help_on_terminal)")
done
want=$(sha1sum < "$iso" | cut -d' ' -f1)
got=$(cut -d' ' -f1 "$work/out/BENCH.ISO.sha1")
[ "$want" = "$got" ] || { echo "bench: -c gave SHA-1 $got, the disc's is $want" >&2; exit 1; }
rm -f "$work/out/BENCH.ISO"
plain_memory=$(peak_memory)
rm -f "$work/out/BENCH.ISO"
sums_memory=$(peak_memory -c)
rm -f "$work/out/dd.iso" "$work/out/BENCH.ISO" "$work/out/BENCH.ISO.md5" "$work/out/BENCH.ISO.sha1"
rm -f "$work/out/RESCUE.ISO" "$work/out/RESCUE.ISO.map"
wineserver -k || true

dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
drevik_median=$(printf '%s\n' "${drevik_times[@]}" | median)
printf 'dd bs=64k:        %.2f s (median of %d)\n' "$dd_median" "$runs"
printf 'drevik.exe/Wine:  %.2f s (median of %d, program start under Wine included)\n' "$drevik_median" "$runs"
printf 'ratio:            %.2f\n' "$(awk -v a="$drevik_median" -v b="$dd_median" 'BEGIN { print a / b }')"

sums_median=$(printf '%s\n' "${sums_times[@]}" | median)
bytes=$(stat -c %s "$iso")
rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / t / 1e6 }'; }
printf 'drevik.exe:       %.2f s, %s MB/s, peak memory %s kB\n' "$drevik_median" "$(rate "$drevik_median")" "$plain_memory"
printf 'drevik.exe -c:    %.2f s, %s MB/s, peak memory %s kB\n' "$sums_median" "$(rate "$sums_median")" "$sums_memory"
rescue_median=$(printf '%s\n' "${rescue_times[@]}" | median)
printf 'drevik.exe -r:    %.2f s, %s MB/s (rescue mode, undamaged disc)\n' "$rescue_median" "$(rate "$rescue_median")"
durable_line() {  # a label, then the times
  local label=$1 m
  shift
  m=$(printf '%s\n' "$@" | median)
  printf '%-18s%.2f s, %s MB/s\n' "$label" "$m" "$(rate "$m")"
}
echo "until the image is on the disk (the run, then sync of the image file):"
durable_line "dd bs=64k:" "${dd_durable[@]}"
durable_line "drevik.exe:" "${drevik_durable[@]}"
durable_line "drevik.exe -r:" "${rescue_durable[@]}"

# Terminal against no terminal, side by side (medians); then the copy alone:
# each run less the start of `drevik.exe ?` in the same setting, so that what
# a terminal adds to starting any program is not counted as the copy's.
help_plain=$(printf '%s\n' "${help_times[@]}" | median)
help_term=$(printf '%s\n' "${terminal_help_times[@]}" | median)
side_by_side() {  # label, start to take off both ways (0 or 1), plain median, terminal times...
  local label=$1 less=$2 plain=$3 on_term
  shift 3
  on_term=$(printf '%s\n' "$@" | median)
  awk -v l="$label" -v p="$plain" -v t="$on_term" -v hp="$help_plain" -v ht="$help_term" \
    -v less="$less" 'BEGIN { if (less) { p -= hp; t -= ht }
      printf "%-16s %8.2f s %8.2f s %8.2f\n", l, p, t, t / p }'
}
printf '%-16s %10s %10s %8s\n' "median of $runs" "no term." "terminal" "ratio"
side_by_side 'drevik.exe' 0 "$drevik_median" "${terminal_times[@]}"
side_by_side 'drevik.exe -c' 0 "$sums_median" "${terminal_sums_times[@]}"
side_by_side 'drevik.exe -r' 0 "$rescue_median" "${terminal_rescue_times[@]}"
side_by_side 'drevik.exe ?' 0 "$help_plain" "${terminal_help_times[@]}"
echo "the copy alone (less the start of drevik.exe ? in the same setting):"
side_by_side 'drevik.exe' 1 "$drevik_median" "${terminal_times[@]}"
side_by_side 'drevik.exe -c' 1 "$sums_median" "${terminal_sums_times[@]}"
side_by_side 'drevik.exe -r' 1 "$rescue_median" "${terminal_rescue_times[@]}"
