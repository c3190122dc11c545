#!/usr/bin/env bash
# How long drevik.exe -r takes under Wine to resume from a map of many tiny
# blocks: an image of N sectors whose map calls every other sector finished
# and the ones between non-scraped, so that the scrape reads N/2 sectors one
# by one and marks each finished, joining three blocks into one every time.
# The time should grow with N, not with its square.
#
# With "memory" first: the peak memory (maximum resident set, from GNU time)
# and the time of drevik.exe -r under Wine and of ddrescue, each resuming an
# image of N sectors (default 200001) from the same map of N blocks, every
# other sector bad, with nothing left to do (no retry pass): the cost of
# reading and writing the map. drevik with a map of a 40-sector disc (twice)
# shows what Wine's process costs by itself.
#
# Usage: scripts/bench_map.sh [N ...]   (default 250000 500000 1000000;
#        drevik.exe from build/win, or $DREVIK_EXE; the work folder
#        $BENCH_DIR or build/bench-map)
#        scripts/bench_map.sh memory [N]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
exe=${DREVIK_EXE:-$root/build/win/drevik.exe}
work=${BENCH_DIR:-$root/build/bench-map}
[ -f "$exe" ] || { echo "bench: $exe not found; run scripts/build.sh first" >&2; exit 1; }
[ $# -gt 0 ] || set -- 250000 500000 1000000
mkdir -p "$work"
rm -rf "$work/d"

if [ "${1:-}" = memory ]; then
  exec /usr/bin/python3 - "$root" "$exe" "$work" "${2:-200001}" <<'PY'
import shutil, subprocess, sys
from pathlib import Path
root, exe, work, blocks = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, f"{root}/tests/e2e")
from wine_harness import Terminal, WinePrefix, make_large_iso

wine = WinePrefix(work, exe.parent)
wine.create()
timed = ["/usr/bin/time", "-f", "%M %e", "-o", str(work / "time.txt")]


def measured():
    kib, seconds = (work / "time.txt").read_text().split()[-2:]
    return f"{int(kib):9,} KiB {float(seconds):8.2f} s"


try:
    print(f"{'run':<34}{'peak':>13}{'time':>11}")
    # The first run of a fresh prefix pays for Wine's start-up files.
    for sectors in (40, 40, blocks):
        disc = work / f"disc{sectors}.iso"
        if not disc.exists():
            make_large_iso(disc, sectors, volume_id="MAPBENCH")
        wine.set_cdroms({"e": disc})
        wine.clean_work()
        shutil.copyfile(disc, wine.work / "MAPBENCH.ISO")
        shutil.copyfile(disc, work / "dd.iso")
        lines = ["0x00000000     +               1"]
        lines += [f"0x{s * 2048:08X}  0x00000800  {'+' if s % 2 == 0 or s < 32 else '-'}"
                  for s in range(sectors)]
        text = "\n".join(lines) + "\n"
        (wine.work / "MAPBENCH.ISO.map").write_text(text)
        env = dict(wine.env, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        with Terminal([*timed, "wine", str(exe), "e:", "-r"], env, wine.work, 25, 80,
                      600) as term:
            term.wait_for("already exists.")
            term.send("R")
            term.wait_exit()
        print(f"{f'drevik.exe -r, {sectors:,} sectors':<34}{measured()}")
        if sectors == blocks:
            # ddrescue again on the map it wrote (its first 32 blocks joined).
            (work / "dd.map").write_text(text)
            for again in ("", ", again"):
                subprocess.run([*timed, "ddrescue", "-b", "2048", str(disc),
                                str(work / "dd.iso"), str(work / "dd.map")], capture_output=True)
                print(f"{f'ddrescue, {sectors:,} sectors{again}':<34}{measured()}")
finally:
    wine.close()
PY
fi

exec /usr/bin/python3 - "$root" "$exe" "$work" "$@" <<'PY'
import sys, time
from pathlib import Path
root, exe, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
sys.path.insert(0, f"{root}/tests/e2e")
from wine_harness import WinePrefix, make_large_iso

wine = WinePrefix(work, exe.parent)
wine.create()
try:
    print(f"{'blocks':>9} {'seconds':>8}")
    for sectors in map(int, sys.argv[4:]):
        disc = work / f"disc{sectors}.iso"
        if not disc.exists():
            make_large_iso(disc, sectors, volume_id="MAPBENCH")
        wine.set_cdroms({"e": disc})
        wine.clean_work()
        image = wine.work / "MAPBENCH.ISO"
        with open(image, "wb") as f:
            f.truncate(sectors * 2048)
        lines = ["0x00000000     /               1"]
        lines += [f"0x{s * 2048:08X}  0x00000800  {'+' if s % 2 == 0 else '/'}"
                  for s in range(sectors)]
        (wine.work / "MAPBENCH.ISO.map").write_text("\n".join(lines) + "\n")
        started = time.monotonic()
        with wine.terminal(exe, "e:", "-r", timeout=3600) as term:
            term.wait_for("already exists.")
            term.send("R")
            status = term.wait_exit()
        seconds = time.monotonic() - started
        if status != 0:
            sys.exit(f"bench: drevik.exe ended with status {status} for {sectors} blocks")
        print(f"{sectors:>9} {seconds:>8.1f}")
finally:
    wine.close()
PY
