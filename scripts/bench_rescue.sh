#!/usr/bin/env bash
# Rescue mode against GNU ddrescue on simulated damaged discs, side by side:
# drevik.exe -r under Wine and ddrescue (its defaults, 2048-byte sectors) run
# at the same time, each reading the same disc file through the read-fault
# library (tests/fixtures/read_faults.c, built 32-bit for Wine and 64-bit for
# ddrescue), where every failed read takes the same delay. The library logs
# each read with its time and result; from the logs the script reports, for
# each tool, the whole run, the time until it had 99 %, 99.9 % and 100 % of
# the readable sectors, and the failed reads it made before each of these
# (a real drive's cost, which does not depend on Wine's speed). Both images
# and maps are checked afterwards.
#
# The patterns (sparse ISOs; bad sectors placed by fixed seeds):
#   scratch        300,000 sectors: a scratch of 20,000 unreadable sectors and
#                  200 unreadable sectors scattered over the rest
#   two-scratches  100,000 sectors: two scratches of 5,000 and 50 scattered
#   smudge         100,000 sectors: 400 clusters of 1 to 8 unreadable sectors
#                  in 30,000 sectors
#   rim            100,000 sectors: the last 12,000 unreadable but for 30
#                  islands of 2 to 200 good sectors
#   flaky          100,000 sectors: 300 sectors that read on the 2nd or 3rd
#                  try and 20 that never read; both tools with 3 retry passes
#   retry-resume   60,000 sectors, 1,000 scattered unreadable: drevik's map
#                  of a finished rescue, its status line set to the middle of
#                  retry pass 2 (as a rescue killed there leaves it), resumed
#                  by both tools with 3 retry passes; reports the failed reads
#
# Usage: scripts/bench_rescue.sh [delay_ms [pattern ...]]   (default 20 ms,
#        every pattern; drevik.exe from build/win, or $DREVIK_EXE; the work
#        folder $BENCH_DIR or build/bench-rescue)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
delay=${1:-20}
shift || true
[ $# -gt 0 ] || set -- scratch two-scratches smudge rim flaky retry-resume
exe=${DREVIK_EXE:-$root/build/win/drevik.exe}
work=${BENCH_DIR:-$root/build/bench-rescue}
[ -f "$exe" ] || { echo "bench: $exe not found; run scripts/build.sh first" >&2; exit 1; }
command -v ddrescue >/dev/null || { echo "bench: ddrescue is not installed" >&2; exit 1; }

mkdir -p "$work"
gcc -m32 -shared -fPIC -O2 -o "$work/read_faults32.so" "$root/tests/fixtures/read_faults.c" -ldl
gcc -shared -fPIC -O2 -o "$work/read_faults64.so" "$root/tests/fixtures/read_faults.c" -ldl

exec /usr/bin/python3 - "$root" "$exe" "$work" "$delay" "$@" <<'PY'
import os, random, shutil, subprocess, sys, threading, time
from pathlib import Path

root, exe, work, delay = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]
sys.path.insert(0, f"{root}/tests/e2e")
from wine_harness import Terminal, WinePrefix, make_large_iso


def runs_text(sectors):
    """Sorted sectors as the fault library's list of runs."""
    out, run = [], None
    for s in sorted(sectors):
        if run and s == run[1] + 1:
            run[1] = s
        else:
            run = [s, s]
            out.append(run)
    return ",".join(f"{a}-{b}" if a != b else f"{a}" for a, b in out)


def pattern(name):
    """(sectors, bad sectors, {flaky sector: failures}, retry passes)."""
    rng = random.Random({"scratch": 17, "two-scratches": 23, "smudge": 29, "rim": 31,
                         "flaky": 37, "retry-resume": 41}[name])
    bad, flaky, passes = set(), {}, 0
    if name == "scratch":
        sectors, scratch = 300_000, 20_000
        start = rng.randrange(sectors // 4, 3 * sectors // 4 - scratch)
        while len(bad) < 200:
            s = rng.randrange(32, sectors)
            if not start - 1 <= s <= start + scratch:
                bad.add(s)
        bad |= set(range(start, start + scratch))
    elif name == "two-scratches":
        sectors = 100_000
        for start in (rng.randrange(20_000, 40_000), rng.randrange(60_000, 80_000)):
            bad |= set(range(start, start + 5_000))
        while len(bad) < 10_050:
            bad.add(rng.randrange(32, sectors))
    elif name == "smudge":
        sectors, start = 100_000, rng.randrange(20_000, 50_000)
        for _ in range(400):
            s = rng.randrange(start, start + 30_000)
            bad |= set(range(s, s + rng.randint(1, 8)))
    elif name == "rim":
        sectors = 100_000
        bad = set(range(sectors - 12_000, sectors))
        for _ in range(30):
            s = rng.randrange(sectors - 12_000, sectors - 200)
            bad -= set(range(s, s + rng.randint(2, 200)))
    elif name == "flaky":
        sectors, passes = 100_000, 3
        while len(flaky) < 300:
            flaky[rng.randrange(32, sectors)] = rng.randint(1, 2)
        while len(bad) < 20:
            s = rng.randrange(32, sectors)
            if s not in flaky:
                bad.add(s)
    else:
        sectors, passes = 60_000, 3
        while len(bad) < 1_000:
            bad.add(rng.randrange(32, sectors))
    return sectors, bad, flaky, passes


def report(label, sectors, bad, start, logs):
    readable = sectors - len(bad)
    shares = (0.99, 0.999, 1.0)
    print(f"{label}: {sectors:,} sectors, {readable:,} readable; {delay} ms per failed read")
    print(f"{'run':<15}{'whole':>8}{'99 %':>8}{'99.9 %':>8}{'100 %':>8}{'reads':>7}"
          f"{'failed':>7}  failed before 99 %, 99.9 %, 100 %")
    for name, log, end in logs:
        got = bytearray(sectors)
        have = reads = failed = 0
        at = [None] * 3
        fails_at = [None] * 3
        for line in open(log):
            when, first, count, result = line.split()
            reads += 1
            if result != "+":
                failed += 1
                continue
            for s in range(int(first), min(int(first) + int(count), sectors)):
                if not got[s] and s not in bad:
                    got[s] = 1
                    have += 1
            for i, share in enumerate(shares):
                if at[i] is None and have >= share * readable:
                    at[i], fails_at[i] = float(when) - start, failed
        cells = "".join(f"{t:7.1f}s" if t is not None else "   never" for t in at)
        fails = ", ".join(f"{f:,}" if f is not None else "never" for f in fails_at)
        print(f"{name:<15}{end - start:7.1f}s{cells}{reads:>7}{failed:>7}  {fails}")


def check(disc, bad, images, maps):
    step = 512 * 2048
    for path in images:
        with open(disc, "rb") as original, open(path, "rb") as image:
            at = 0
            while True:
                want, have = bytearray(original.read(step)), image.read(step)
                if not want and not have:
                    break
                # ddrescue leaves a file short of bad sectors at its end.
                have += bytes(max(0, len(want) - len(have)))
                for s in range(at // 2048, (at + len(want)) // 2048):
                    if s in bad:
                        want[s * 2048 - at:(s + 1) * 2048 - at] = bytes(2048)
                if want != have:
                    sys.exit(f"bench: {path} does not hold the disc's readable sectors")
                at += step
    listed = "".join(f"{s}\n" for s in sorted(bad))
    for path in maps:
        got = subprocess.run(["ddrescuelog", "-b", "2048", "-l-", str(path)],
                             capture_output=True, text=True).stdout
        if got != listed:
            sys.exit(f"bench: {path} does not list the bad sectors")


wine = WinePrefix(work / "wine", exe.parent)
wine.create()
try:
    for name in sys.argv[5:]:
        sectors, bad, flaky, passes = pattern(name)
        disc = work / f"disc{sectors}.iso"
        if not disc.exists():
            make_large_iso(disc, sectors, volume_id="RESCUEBENCH",
                           files={"README.TXT": b"bench\n"})
        subprocess.run(["cat", str(disc)], stdout=subprocess.DEVNULL)  # into the page cache
        wine.set_cdroms({"e": disc})
        wine.clean_work()
        dd = work / "ddrescue"
        shutil.rmtree(dd, ignore_errors=True)
        dd.mkdir()
        env = {"DREVIK_FAULT_FILE": str(disc.resolve()), "DREVIK_FAULT_SECTORS": runs_text(bad),
               "DREVIK_FLAKY_SECTORS": ",".join(f"{s}:{n}" for s, n in sorted(flaky.items())),
               "DREVIK_FAULT_DELAY_MS": delay}
        drevik_log, dd_log = wine.work / "reads.log", dd / "reads.log"
        retries = f"-r{passes}" if passes else "-r"
        dd_args = [f"-r{passes}"] if passes else []
        if name == "retry-resume":
            # A finished rescue's map, left in the middle of retry pass 2.
            subprocess.run(["wine", str(exe), "e:", "RESCUE.ISO", "-r"], cwd=wine.work,
                           env=dict(wine.env, **dict(env, DREVIK_FAULT_DELAY_MS="0"),
                                    LD_PRELOAD=str(work / "read_faults32.so")),
                           stdin=subprocess.DEVNULL, capture_output=True)
            map_file = wine.work / "RESCUE.ISO.map"
            middle = sorted(bad)[len(bad) // 2] * 2048
            lines = map_file.read_text().splitlines()
            status = next(i for i, l in enumerate(lines) if not l.startswith("#"))
            lines[status] = f"0x{middle:08X}     -               2"
            map_file.write_text("\n".join(lines) + "\n")
            shutil.copyfile(wine.work / "RESCUE.ISO", dd / "rescue.iso")
            shutil.copyfile(map_file, dd / "rescue.map")
        start = time.time()
        ends = {}
        dd_run = subprocess.Popen(
            ["ddrescue", "-b", "2048", *dd_args, str(disc), "rescue.iso", "rescue.map"], cwd=dd,
            env=dict(os.environ, **env, DREVIK_READ_LOG=str(dd_log),
                     LD_PRELOAD=str(work / "read_faults64.so")),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dd_wait = threading.Thread(target=lambda: ends.update(dd=(dd_run.wait(), time.time())))
        dd_wait.start()
        drevik_env = dict(wine.env, **env, DREVIK_READ_LOG=str(drevik_log),
                          LD_PRELOAD=str(work / "read_faults32.so"))
        if name == "retry-resume":
            term_env = dict(drevik_env, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
            with Terminal(["wine", str(exe), "e:", "RESCUE.ISO", retries], term_env, wine.work,
                          25, 80, 3600) as term:
                term.wait_for("already exists.")
                term.send("R")
                drevik_status = term.wait_exit()
        else:
            drevik_status = subprocess.run(
                ["wine", str(exe), "e:", "RESCUE.ISO", retries], cwd=wine.work, env=drevik_env,
                stdin=subprocess.DEVNULL, capture_output=True).returncode
        drevik_end = time.time()
        dd_wait.join()
        dd_status, dd_end = ends["dd"]
        if drevik_status != (6 if bad else 0) or dd_status != 0:
            sys.exit(f"bench: {name}: drevik.exe ended with {drevik_status}, "
                     f"ddrescue with {dd_status}")
        check(disc, bad, [wine.work / "RESCUE.ISO", dd / "rescue.iso"],
              [wine.work / "RESCUE.ISO.map", dd / "rescue.map"])
        report(name, sectors, bad, start,
               [(f"drevik.exe {retries}", drevik_log, drevik_end),
                ("ddrescue" + (f" -r{passes}" if passes else ""), dd_log, dd_end)])
        print()
finally:
    wine.close()
PY
