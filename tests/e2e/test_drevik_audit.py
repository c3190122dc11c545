"""Discs where a guess would go wrong, each imaged under Wine (the preloaded
libraries give the table of contents and the sectors that do not read).

An unreadable sector inside a later session's data, past the size that the
session's descriptor gives when read as counted from sector 0, is no gap
between the sessions: the run stops at the Read error question, or with -r
maps that one sector bad, and never writes the rest of the session as zeros.

A resumed rescue with -c gives the disc's sums, not the file's.

A copy that ends at the read error question of a disc taken out says what
the file keeps and that R resumes it.

A path that begins with '/' and an option letter ("/old/x.iso") is the
image's name, never -o: it does not overwrite the default image unasked."""

import hashlib
import os

import pytest

import preload
from disc_files import SECTOR
from test_drevik_extent import CD_FIRST_GAP, CD_LATER_GAP, DATA, grow, run_on
from wine_harness import make_iso, run_captured


@pytest.fixture(scope="module")
def libraries(wine):
    return preload.build(wine, "disc_toc"), preload.build(wine, "read_faults")


def bad_in_map(map_path):
    done = run_captured(["ddrescuelog", "-b", SECTOR, "-l-", map_path], check=True, text=True)
    return [int(line) for line in done.stdout.split()]


def data_sector(disc, first, end):
    """The first sector of first..end-1 that holds data (is not all zeros):
    a sector of the session's file."""
    with open(disc, "rb") as f:
        for sector in range(first, end):
            f.seek(sector * SECTOR)
            if any(f.read(SECTOR)):
                return sector
    raise AssertionError("no data in the session's tail")


# (writer, file sizes, gaps after each session but the last)
DISCS = {
    # CD gaps: the gap before the third session does not read, so the middle
    # session's data end is known; its size from its start passes its start.
    "cd-gaps": ("xorriso", [4000, 26_000_000, 4000], [CD_FIRST_GAP, CD_LATER_GAP]),
    # No gaps, as DVD recorders write sessions: the middle session's own
    # size (counted from its start) passes its start address.
    "dvd-no-gaps": ("xorriso", [4000, 1_000_000, 4000], []),
}


@pytest.mark.parametrize("kind", sorted(DISCS))
@pytest.mark.parametrize("mode", ["normal", "rescue"])
def test_a_bad_sector_inside_a_later_session_is_no_gap(wine, images, libraries, kind, mode):
    writer, sizes, gaps = DISCS[kind]
    disc, starts, gap_runs = grow(images, writer, sizes, gaps)
    total = disc.stat().st_size // SECTOR
    middle_end = gap_runs[1][0] if gap_runs else starts[2]
    # The size that the middle session's descriptor records counts from
    # its start; read as counted from 0 it ends inside the session.
    with open(disc, "rb") as f:
        f.seek((starts[1] + 16) * SECTOR + 80)
        size = int.from_bytes(f.read(4), "little")
    assert starts[1] < size and starts[1] + size <= middle_end
    bad = data_sector(disc, size, starts[1] + size)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    unreadable = [f"{g}-{g + n - 1}" for g, n in gap_runs] + [str(bad)]
    args = ["e:"] + (["-r", "-v"] if mode == "rescue" else [])
    result = run_on(wine, libraries, disc, ([(DATA, s) for s in starts], total), *args,
                    unreadable=unreadable)
    if mode == "normal":
        # Nobody can answer the Read error question: the run names the sector.
        assert result.status == 5, result
        assert f"ERROR: Cannot read sector {bad:,} of E:." in result.stderr, result
    else:
        assert result.status == 6, result
        assert "Verified: the image is identical" not in result.stdout, result
        assert bad_in_map(wine.work / "S3.ISO.map") == [bad]
        image = (wine.work / "S3.ISO").read_bytes()
        expected = bytearray(disc.read_bytes())
        expected[bad * SECTOR:(bad + 1) * SECTOR] = bytes(SECTOR)
        assert image == bytes(expected)


# A resumed rescue with -c reads its kept part from the disc: a kept sector
# damaged since the earlier run is written again and the sums are the disc's.
def test_a_resumed_rescue_with_sums_gives_the_discs_sums(wine, images, libraries):
    disc = make_iso(images / "kept.iso", "KEPT",
                    {"DATA.BIN": bytes((k * 7 + k // 2048) & 0xFF for k in range(3_000_000))})
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    first = run_on(wine, libraries, disc, None, "e:", "-r", unreadable=["1200-1210"])
    assert first.status == 6, first
    image = wine.work / "KEPT.ISO"
    damaged = 300  # a sector of DATA.BIN that the map calls finished
    with open(image, "r+b") as f:
        f.seek(damaged * SECTOR)
        f.write(b"damaged since")
    resumed = run_on(wine, libraries, disc, None, "e:", "-r1", "-c", "-k")
    assert resumed.status == 0, resumed
    assert f"SHA-1: {hashlib.sha1(disc.read_bytes()).hexdigest()}\n" in resumed.stdout, resumed
    assert image.read_bytes() == disc.read_bytes()


# A copy that ends at the "Read error, drive not ready" question (the disc
# taken out; here with no console to answer it) says what the file keeps and
# that R resumes it, as it does after a plain read error.
def test_a_copy_ended_with_the_disc_gone_says_what_is_kept(wine, images, libraries):
    disc = make_iso(images / "gone.iso", "GONE",
                    {"DATA.BIN": bytes((k * 5 + k // 2048) & 0xFF for k in range(3_000_000))})
    flag = images / "gone.flag"
    if flag.exists():
        flag.unlink()
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_on(wine, libraries, disc, None, "e:", DREVIK_GONE_FLAG=str(flag),
                    DREVIK_GONE_AFTER="20", DREVIK_TOC_FILE=str(disc.resolve()))
    assert result.status == 5, result
    kept = (wine.work / "GONE.ISO").stat().st_size // SECTOR
    assert 0 < kept < disc.stat().st_size // SECTOR
    assert f'"GONE.ISO" keeps {kept:,} sectors; R (or -k) in the next run resumes it.' \
        in result.stdout, result


# A path such as /old/x.iso, whose second character is o, is the image's
# name, not -o: the default image of an earlier disc is left as it was, and
# the name that cannot be made ends the run with status 4.
def test_a_slash_path_is_no_overwrite_option(wine, images, libraries):
    earlier = make_iso(images / "earlier.iso", "SAME", {"A.BIN": b"the earlier disc\n" * 9000})
    later = make_iso(images / "later.iso", "SAME", {"B.BIN": b"the later disc\n" * 100})
    wine.clean_work()
    wine.set_cdroms({"e": earlier})
    assert run_on(wine, libraries, earlier, None, "e:").status == 0
    kept = (wine.work / "SAME.ISO").read_bytes()
    wine.set_cdroms({"e": later})
    # A folder that does not exist, so the path can be made nowhere.
    result = run_on(wine, libraries, later, None, "e:", f"/old-{os.getpid()}-none/x.iso")
    assert (wine.work / "SAME.ISO").read_bytes() == kept, result
    assert result.status == 4, result
