"""The harness itself: the filter of Wine's lines, the image builders and the
pseudo-terminal."""

import os
import shutil
import time

from disc_files import DESCRIPTOR_SECTOR, SECTOR
from wine_harness import Terminal, expected_help, make_iso, make_large_iso, split_wine_lines

# Lines Wine wrote here to the standard error stream of drevik.exe.
WINE_LINES = [
    'wine: Read access denied for device L"\\\\??\\\\Z:\\\\", FS volume label and serial are not available.',
    "wine: created the configuration directory '/tmp/e2e/prefix'",
    "0044:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver could be loaded.",
    "0044:err:systray:initialize_systray Could not create tray window",
    "002c:fixme:ntdll:NtQuerySystemInformation info_class SYSTEM_PERFORMANCE_INFORMATION",
]

# The programs' own lines, which must all stay.
PROGRAM_LINES = [
    "ERROR: No CD-ROM drives assigned.",
    "ERROR: C: is not a CD-ROM drive.",
    "ERROR: Cannot open //./E:.",
    "ERROR: Unknown CD/DVD format or drive not ready.",
    'ERROR: "wine: x" could not be created.',
    "Press 'O' to overwrite, 'R' to resume, anything else to exit.",
    "Read error: press ESC to abort, anything else to try again.",
    "wine: Unhandled page fault on read access to 00000000 at address 00401000",
    "fixme",
]


def test_wine_lines_are_filtered_and_program_lines_kept():
    mixed = "".join(f"{w}\n{p}\n" for w, p in zip(WINE_LINES * 2, PROGRAM_LINES))
    kept, removed = split_wine_lines(mixed)
    assert kept == "".join(f"{p}\n" for p in PROGRAM_LINES)
    assert removed == (WINE_LINES * 2)[: len(PROGRAM_LINES)]


def test_run_from_unix_root_gets_wine_line_filtered(wine, images):
    # From a folder reached through Z: the volume question about the current
    # directory can make Wine complain (where the root file system's device is
    # unreadable); the harness removes that line. From D: Wine says nothing.
    wine.set_cdroms({"e": make_iso(images / "z.iso")})
    outside = wine.root / "outside"
    shutil.rmtree(outside, ignore_errors=True)  # no image left by an earlier run
    outside.mkdir()
    wine.clean_work()
    from_z = wine.run("drevik", "e", cwd=outside)
    from_d = wine.run("drevik", "e")
    assert all(line.startswith("wine: Read access denied") for line in from_z.wine_lines)
    assert len(from_z.wine_lines) <= 1
    assert (from_z.status, from_z.stderr) == (0, "")
    assert (from_d.status, from_d.stderr, from_d.wine_lines) == (0, "", [])


def _descriptor(path):
    with open(path, "rb") as f:
        f.seek(DESCRIPTOR_SECTOR * SECTOR)
        return f.read(SECTOR)


def test_make_iso_sets_label_and_dates(images):
    iso = make_iso(images / "dated.iso", volume_id="DATED_DISC",
                   modified="2010040711405800", created="1999123123595900")
    pvd = _descriptor(iso)
    assert pvd[1:6] == b"CD001"
    assert pvd[40:72].rstrip(b" ") == b"DATED_DISC"
    assert pvd[813:830] == b"1999123123595900\x00"
    assert pvd[830:847] == b"2010040711405800\x00"
    assert int.from_bytes(pvd[80:84], "little") * SECTOR == iso.stat().st_size


def test_make_large_iso_is_sparse(images):
    sectors = 1_048_576  # 2 GiB
    iso = make_large_iso(images / "large.iso", sectors, volume_id="BIG")
    pvd = _descriptor(iso)
    assert int.from_bytes(pvd[80:84], "little") == sectors
    assert int.from_bytes(pvd[84:88], "big") == sectors
    assert iso.stat().st_size == sectors * SECTOR
    assert iso.stat().st_blocks * 512 < 16 * 1024 * 1024


def test_terminal_shows_help_screen(wine):
    lines = expected_help("drevik").splitlines()
    with wine.terminal("drevik", "?", rows=25, cols=80) as term:
        term.wait_for(lines[-1])
        assert term.wait_exit() == 0
        rows = term.rows()
    assert rows[:len(lines)] == lines


def test_terminal_keys_reach_the_program(wine):
    # Wine's own cmd.exe reads the keys typed at its console.
    with wine.terminal("cmd.exe") as term:
        term.wait_for("D:\\>")
        term.send("echo typed-%OS%\r")
        term.wait_for("typed-Windows_NT")
        term.send("exit 7\r")
        assert term.wait_exit() == 7


def test_terminal_waits_see_each_screen_the_output_made(wine):
    # A line written and cleared again, then another, then the end: read only
    # after the program has ended, all of it comes at once, and the waits
    # still meet each line in turn where it stood.
    script = r"printf 'first\r\033[Ksecond\r\033[K'; printf 'last\r\n'"
    with Terminal(["sh", "-c", script], dict(os.environ), wine.root, 25, 80, 30) as term:
        deadline = time.monotonic() + 30
        while term.child.isalive() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert term.wait_for("first")[0] == "first"
        assert term.rows()[0] == "first"
        assert term.wait_until(lambda rows: rows[0] not in ("first", ""), "the next line")[0] \
            == "second"
        assert term.wait_exit() == 0
        assert term.rows()[:2] == ["last", ""]
        assert term.output.startswith(b"first\r\033[Ksecond\r\033[Klast\r")
