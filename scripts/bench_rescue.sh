#!/usr/bin/env bash
# Rescue mode against GNU ddrescue on one simulated damaged disc, side by side:
# drevik.exe -r under Wine and ddrescue (its defaults, 2048-byte sectors) run
# at the same time, each reading the same disc file through the read-fault
# library (tests/fixtures/read_faults.c, built 32-bit for Wine and 64-bit for
# ddrescue), where every failed read takes the same delay. The library logs
# each read with its time and result; from the logs the script reports, for
# each tool, the whole run and the time until it had 99 %, 99.9 % and 100 %
# of the readable sectors. Both images and maps are checked afterwards.
#
# The disc: 300,000 sectors (a sparse ISO), a scratch of 20,000 unreadable
# sectors and 200 unreadable sectors scattered over the rest, placed by a
# fixed seed.
#
# Usage: scripts/bench_rescue.sh [delay_ms]   (default 20; drevik.exe from
#        build/win, or $DREVIK_EXE; the work folder $BENCH_DIR or build/bench-rescue)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
delay=${1:-20}
exe=${DREVIK_EXE:-$root/build/win/drevik.exe}
work=${BENCH_DIR:-$root/build/bench-rescue}
python=/usr/bin/python3
sectors=300000 scratch=20000 scattered=200 seed=17
[ -f "$exe" ] || { echo "bench: $exe not found; run scripts/build.sh first" >&2; exit 1; }
command -v ddrescue >/dev/null || { echo "bench: ddrescue is not installed" >&2; exit 1; }

mkdir -p "$work/drevik" "$work/ddrescue"
gcc -m32 -shared -fPIC -O2 -o "$work/read_faults32.so" "$root/tests/fixtures/read_faults.c" -ldl
gcc -shared -fPIC -O2 -o "$work/read_faults64.so" "$root/tests/fixtures/read_faults.c" -ldl

# A real ISO whose volume space size is raised to the whole disc, sparse
# beyond its file system, made as the end-to-end tests make theirs.
disc=$work/disc.iso
if [ ! -f "$disc" ]; then
  echo "making the $sectors-sector disc ..."
  "$python" - "$root" "$disc" "$sectors" <<'PY'
import sys
sys.path.insert(0, f"{sys.argv[1]}/tests/e2e")
from wine_harness import make_large_iso
make_large_iso(sys.argv[2], int(sys.argv[3]), volume_id="RESCUEBENCH",
               files={"README.TXT": b"bench\n"})
PY
fi

# The bad sectors: the scratch somewhere in the middle half, the scattered
# ones anywhere else past the volume descriptors. $faults gives them to the
# read-fault library; bad.txt lists each of them, one a line, in order.
bad_list=$work/bad.txt
faults=$("$python" - "$sectors" "$scratch" "$scattered" "$seed" "$bad_list" <<'PY'
import random, sys
sectors, scratch, scattered, seed = map(int, sys.argv[1:5])
rng = random.Random(seed)
start = rng.randrange(sectors // 4, 3 * sectors // 4 - scratch)
bad = set()
while len(bad) < scattered:
    s = rng.randrange(32, sectors)
    if not start - 1 <= s <= start + scratch:
        bad.add(s)
with open(sys.argv[5], "w") as f:
    f.writelines(f"{s}\n" for s in sorted(bad | set(range(start, start + scratch))))
print(",".join([f"{start}-{start + scratch - 1}"] + [str(s) for s in sorted(bad)]))
PY
)

source "$root/scripts/wine-cdrom.sh"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cp "$exe" "$work/drevik/drevik.exe"
(cd "$work/drevik" && map_wine_cdrom e "$disc")
cat "$disc" > /dev/null  # into the page cache
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true

rm -f "$work/drevik/RESCUE.ISO" "$work/drevik/RESCUE.ISO.map" "$work/drevik/reads.log"
rm -f "$work/ddrescue/rescue.iso" "$work/ddrescue/rescue.map" "$work/ddrescue/reads.log"
fault_env=(DREVIK_FAULT_FILE="$(realpath "$disc")" DREVIK_FAULT_SECTORS="$faults"
           DREVIK_FAULT_DELAY_MS="$delay")

echo "running drevik.exe -r and ddrescue side by side, $delay ms per failed read ..."
start=$(date +%s.%N)
(cd "$work/drevik" && env "${fault_env[@]}" DREVIK_READ_LOG="$work/drevik/reads.log" \
   LD_PRELOAD="$work/read_faults32.so" wine drevik.exe e: RESCUE.ISO -r \
   > stdout.txt 2> stderr.txt < /dev/null && echo 0 > status.txt || echo $? > status.txt
 date +%s.%N > end.txt) &
drevik_job=$!
(cd "$work/ddrescue" && env "${fault_env[@]}" DREVIK_READ_LOG="$work/ddrescue/reads.log" \
   LD_PRELOAD="$work/read_faults64.so" ddrescue -b 2048 "$disc" rescue.iso rescue.map \
   > stdout.txt 2> stderr.txt < /dev/null && echo 0 > status.txt || echo $? > status.txt
 date +%s.%N > end.txt) &
ddrescue_job=$!
wait "$drevik_job" "$ddrescue_job"
wineserver -k || true

# Both images must hold the disc but for zeros at the bad sectors, and both
# maps must list exactly the bad sectors.
[ "$(cat "$work/drevik/status.txt")" = 6 ] ||
  { echo "bench: drevik.exe -r ended with status $(cat "$work/drevik/status.txt")" >&2; exit 1; }
[ "$(cat "$work/ddrescue/status.txt")" = 0 ] ||
  { echo "bench: ddrescue ended with status $(cat "$work/ddrescue/status.txt")" >&2; exit 1; }
"$python" - "$disc" "$bad_list" "$work/drevik/RESCUE.ISO" "$work/ddrescue/rescue.iso" <<'PY'
import sys
disc, bad_list, *images = sys.argv[1:]
bad = set(map(int, open(bad_list).read().split()))
step = 512 * 2048
for path in images:
    with open(disc, "rb") as original, open(path, "rb") as image:
        at = 0
        while True:
            want, have = bytearray(original.read(step)), image.read(step)
            if not want and not have:
                break
            for s in range(at // 2048, (at + len(want)) // 2048):
                if s in bad:
                    want[s * 2048 - at:(s + 1) * 2048 - at] = bytes(2048)
            if want != have:
                sys.exit(f"bench: {path} does not hold the disc's readable sectors")
            at += step
PY
for map_file in "$work/drevik/RESCUE.ISO.map" "$work/ddrescue/rescue.map"; do
  ddrescuelog -b 2048 -l- "$map_file" | cmp -s - "$bad_list" ||
    { echo "bench: $map_file does not list the bad sectors" >&2; exit 1; }
done

"$python" - "$sectors" "$bad_list" "$start" "$delay" \
  "drevik.exe -r" "$work/drevik/reads.log" "$(cat "$work/drevik/end.txt")" \
  "ddrescue" "$work/ddrescue/reads.log" "$(cat "$work/ddrescue/end.txt")" <<'PY'
import sys
sectors, start, delay = int(sys.argv[1]), float(sys.argv[3]), sys.argv[4]
bad = set(map(int, open(sys.argv[2]).read().split()))
readable = sectors - len(bad)
print(f"disc: {sectors:,} sectors, {readable:,} readable; {delay} ms per failed read")
print(f"{'run':<16}{'whole run':>11}{'99 %':>9}{'99.9 %':>9}{'100 %':>9}{'reads':>8}{'failed':>8}")
args = sys.argv[5:]
for name, log, end in zip(args[0::3], args[1::3], args[2::3]):
    got = bytearray(sectors)
    have, reads, failed = 0, 0, 0
    marks = [(0.99, None), (0.999, None), (1.0, None)]
    with open(log) as f:
        for line in f:
            when, first, count, result = line.split()
            reads += 1
            if result != "+":
                failed += 1
                continue
            first, count = int(first), int(count)
            for s in range(first, min(first + count, sectors)):
                if not got[s] and s not in bad:
                    got[s] = 1
                    have += 1
            for i, (share, at) in enumerate(marks):
                if at is None and have >= share * readable:
                    marks[i] = (share, float(when) - start)
    cells = [f"{at:8.1f}s" if at is not None else "   never" for _, at in marks]
    print(f"{name:<16}{float(end) - start:10.1f}s{cells[0]:>9}{cells[1]:>9}{cells[2]:>9}"
          f"{reads:>8}{failed:>8}")
PY
