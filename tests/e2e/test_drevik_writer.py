"""drevik writing image files from a disc under Wine: whole images, split
pieces, the existence prompt, the progress line and the keyboard prompts."""

import hashlib
import os
import re
from datetime import datetime, timezone

import pytest

import preload
from disc_files import (CHUNK, PIECE, SECTOR, STRIDE, digest, mark_sectors, sectors_of,
                        size_line)
from wine_harness import ESC, PAUSED, make_iso, make_large_iso, win_path

VOLUME_DATE = "2021033112345600"  # the descriptor's modification date (GMT)
VOLUME_TIME = datetime(2021, 3, 31, 12, 34, 56, tzinfo=timezone.utc).timestamp()
CREATED = "2019070801020300"  # a different creation date, which must not be used

READ_ERROR = "Read error: press ESC to abort, anything else to try again."


@pytest.fixture(scope="module")
def discs(images):
    """The discs of these tests, made once: a small real ISO with a file of
    distinct bytes; a sparse split disc a little over two piece strides with
    marked sectors around both piece boundaries and at its end; a sparse disc
    big enough for the progress line to be seen, and a longer one for the
    pauses (the keyboard is asked every 0.1 s, so a copy must last longer
    than a key takes to come); a disc whose backing file ends before its
    volume space does."""
    data = bytes((i * 7 + i // 251) & 0xFF for i in range(700_000))
    small = make_iso(images / "small.iso", "SMALLDISC", files={"DATA.BIN": data},
                     modified=VOLUME_DATE, created=CREATED)
    split_sectors = 2 * STRIDE + 100
    split = make_large_iso(images / "split.iso", split_sectors, volume_id="SPLITDISC",
                           modified=VOLUME_DATE, created=CREATED)
    mark_sectors(split, [*range(STRIDE - 40, STRIDE + 40), *range(2 * STRIDE - 40, 2 * STRIDE + 40),
                         *range(split_sectors - 40, split_sectors)])
    big_sectors = 120_000
    big = make_large_iso(images / "big.iso", big_sectors, volume_id="BIGDISC",
                         modified=VOLUME_DATE, created=CREATED)
    mark_sectors(big, [*range(1000, big_sectors, 997), big_sectors - 1])
    long_sectors = 600_000
    long = make_large_iso(images / "long.iso", long_sectors, volume_id="BIGDISC",
                          modified=VOLUME_DATE, created=CREATED)
    mark_sectors(long, [*range(1000, long_sectors, 9973), long_sectors - 1])
    short = make_large_iso(images / "short.iso", 5000, volume_id="SHORTDISC")
    mark_sectors(short, range(100, 3000, 37))
    os.truncate(short, 3000 * SECTOR + 1000)
    return {"small": small, "split": split, "big": big, "long": long, "short": short}


@pytest.fixture(scope="module")
def read_faults(wine):
    return preload.build_for_all(wine, "read_faults")


# id: (arguments, image name, sectors imaged: None for the whole disc)
WHOLE = {
    "default-name": ([], "SMALLDISC.ISO", None),
    "drive-and-name": (["E:", "copy.img"], "copy.img", None),
    "count": (["100", "e"], "SMALLDISC.ISO", 100),
}


@pytest.mark.parametrize("args,name,count", WHOLE.values(), ids=WHOLE.keys())
def test_one_file_image(wine, discs, args, name, count):
    disc = discs["small"]
    count = count or sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", *args)
    assert (result.status, result.stdout, result.stderr) == (
        0, size_line(name, count * SECTOR), ""), result
    image = wine.work / name
    assert image.stat().st_size == count * SECTOR
    assert digest(image) == digest(disc, 0, count)
    assert image.stat().st_mtime == VOLUME_TIME


def test_split_pieces(wine, discs):
    disc = discs["split"]
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "-s", timeout=300)
    pieces = {"SPLITDISC.IA": (0, PIECE), "SPLITDISC.IB": (STRIDE, PIECE),
              "SPLITDISC.IC": (2 * STRIDE, total - 2 * STRIDE)}
    expected_out = "".join(size_line(name, n * SECTOR) for name, (_, n) in pieces.items())
    assert (result.status, result.stdout, result.stderr) == (0, expected_out, ""), result
    assert sorted(p.name for p in wine.work.iterdir()) == sorted(pieces)
    try:
        stitched = hashlib.sha256()
        for name, (first, count) in pieces.items():
            piece = wine.work / name
            assert (piece.stat().st_size, piece.stat().st_mtime) == (count * SECTOR, VOLUME_TIME)
            assert digest(piece) == digest(disc, first, count), name
            # The pieces without their overlaps, one after the other, are the disc.
            with open(piece, "rb") as f:
                left = min(count, STRIDE) * SECTOR
                while left:
                    data = f.read(min(1 << 20, left))
                    stitched.update(data)
                    left -= len(data)
        assert stitched.hexdigest() == digest(disc)
    finally:
        wine.clean_work()


def junk(sectors):
    return b"\xa5\x5a" * (sectors * SECTOR // 2)


def replace_sector(data, number, sector):
    return data[: number * SECTOR] + sector + data[(number + 1) * SECTOR:]


def resumable(disc, kept, rewritten):
    """A partial image of disc: its first rewritten sectors, with junk in
    sector kept and in sector rewritten - 32, and a partial sector of junk
    after them.  Returns (file contents, image expected after resuming)."""
    part = disc[: rewritten * SECTOR]
    part = replace_sector(part, kept, junk(1))
    part = replace_sector(part, rewritten - 32, junk(1))
    return part + junk(1)[:1000], replace_sector(disc, kept, junk(1))


# id: (key typed at the existence prompt (None: no console at all), the file
#      that exists as a function of the disc's bytes, giving (contents,
#      image expected afterwards), exit status)
EXISTING = {
    "overwrite-o": ("o", lambda d: (junk(len(d) // SECTOR + 50), d), 0),
    # Resumed 32 whole sectors before the end: sector 135 is kept, 168 rewritten;
    # the 32 sectors between are compared with the disc first.
    "resume-R": ("R", lambda d: resumable(d, 135, 200), 0),
    # Sector 167, the last of those compared, differs: a file from another
    # disc, left as it is.
    "resume-other-disc-R": ("R", lambda d: (resumable(d, 167, 200)[0],) * 2, 3),
    # A file longer than the image is cut back to the image's length.
    "resume-longer-r": ("r", lambda d: (d + junk(100), d), 0),
    "quit-q": ("q", lambda d: (d[:4096] + junk(3), d[:4096] + junk(3)), 3),
    "quit-enter": ("\r", lambda d: (junk(7), junk(7)), 3),
    "no-console": (None, lambda d: (junk(7), junk(7)), 3),
}


@pytest.mark.parametrize("key,existing,status", EXISTING.values(), ids=EXISTING.keys())
def test_existing_image(wine, discs, key, existing, status):
    disc = discs["small"]
    contents, expected = existing(disc.read_bytes())
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    image = wine.work / "SMALLDISC.ISO"
    image.write_bytes(contents)
    os.utime(image, (1_000_000_000, 1_000_000_000))
    prompt = ['"SMALLDISC.ISO" already exists.',
              "Press 'O' to overwrite, 'R' to resume, anything else to exit."]
    if key is None:
        result = wine.run("drevik")
        assert (result.status, result.stdout, result.stderr) == (
            status, "\n".join(prompt) + "\n", ""), result
    else:
        with wine.terminal("drevik") as term:
            assert term.wait_for(prompt[1])[:2] == prompt
            term.send(key)
            assert term.wait_exit() == status
            rows = term.rows()
        if status == 0:
            # The size line takes the place of the prompt.
            assert rows[0] == size_line("SMALLDISC.ISO", len(disc.read_bytes())).rstrip("\n")
            assert prompt[1] not in "\n".join(rows)
        else:
            assert rows[:2] == prompt
    assert image.read_bytes() == expected
    assert image.stat().st_mtime == (VOLUME_TIME if status == 0 else 1_000_000_000)


BAR_LINE = re.compile(r"^( {0,2}\d{1,2})\.(\d)% \[(.{50})\] (.*)$")

# id: (options, full cell, partial cells of 1 to 3 quarters, cells of the other bar)
BARS = {
    "shades": ([], "\u2588", "\u2591\u2592\u2593", "#*+"),
    "ascii": (["-a"], "#", "-+*", "\u2588\u2591\u2592\u2593"),
}


# A sector of the big disc whose first read fails: the copy waits at the
# read-error prompt with the progress line drawn up to it, however fast the
# machine copies; the next try reads it.
HELD_AT = 90_000


@pytest.mark.parametrize("options,full,partials,foreign", BARS.values(), ids=BARS.keys())
def test_progress_line_with_redirected_output(wine, discs, read_faults, options, full, partials,
                                              foreign):
    disc = discs["big"]
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    # cmd sends the standard output to a file; the console stays the terminal.
    exe = win_path(wine.exe("drevik"))
    with preload.preloaded(wine, [read_faults], DREVIK_FAULT_FILE=str(disc.resolve()),
                           DREVIK_FAULT_SECTORS=str(HELD_AT), DREVIK_FAULT_TIMES="1"):
        with wine.terminal("cmd.exe", "/c", exe, *options, ">", "out.txt", timeout=120) as term:
            rows = term.wait_for(READ_ERROR)
            term.send("x")
            assert term.wait_exit() == 0
            output = term.output.decode("utf-8", "replace")
    assert rows[1] == READ_ERROR, rows
    line = rows[0]
    match = BAR_LINE.match(line)
    assert match, rows
    cells = match.group(3)
    assert re.fullmatch(f"{full}+[{partials}]?\\.*", cells), line
    width = len(f"{total:,}")
    left = line[60:60 + width]
    # The sectors left from the chunk that holds the failed sector.
    assert left == f"{total - HELD_AT // (CHUNK // SECTOR) * (CHUNK // SECTOR):>{width},}", line
    # Drawn every 0.1 s, a copy of a few tenths of a second shows a partial
    # cell only where a drawing happens to fall inside one, so only the full
    # cell is sure to appear; the host unit tests draw each partial cell.
    assert full in output, output[-2000:]
    assert not any(glyph in output for glyph in foreign)
    assert "Writing" not in output
    assert (wine.work / "out.txt").read_bytes() == size_line(
        "BIGDISC.ISO", total * SECTOR).replace("\n", "\r\n").encode()
    assert digest(wine.work / "BIGDISC.ISO") == digest(disc)


def test_pause_abort_and_resume(wine, discs):
    disc = discs["long"]
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    image = wine.work / "BIGDISC.ISO"
    # Wine's console reads nothing from the terminal before the program's
    # first _getch, so _kbhit sees no key until then: the run begins with
    # the existence prompt, answered 'o'.
    image.write_bytes(junk(3))
    with wine.terminal("drevik", timeout=120) as term:
        term.wait_for("already exists.")
        term.send("o")
        term.wait_for("] ")
        term.send("x")
        rows = term.wait_for(PAUSED)
        # The prompt stands on the line below the progress line.
        assert rows[0].startswith('Writing "BIGDISC.ISO"') and BAR_LINE.match(rows[1])
        assert rows[2] == PAUSED
        term.send(" ")
        term.wait_until(lambda rows: PAUSED not in "\n".join(rows), "the prompt's removal")
        term.send("x")
        term.wait_for(PAUSED)
        term.send(ESC)
        assert term.wait_exit() == 5
    size = image.stat().st_size
    assert 0 < size < disc.stat().st_size and size % CHUNK == 0
    assert digest(image) == digest(disc, 0, size // SECTOR)
    assert image.stat().st_mtime != VOLUME_TIME

    with wine.terminal("drevik", timeout=120) as term:
        term.wait_for("already exists.")
        term.send("R")
        assert term.wait_exit() == 0
    assert digest(image) == digest(disc)
    assert image.stat().st_mtime == VOLUME_TIME


# id: (disc, arguments, image name, size announced, keys at the read-error
#      prompt (None: no console at all))
READ_ERRORS = {
    "short-backing-retry-then-esc": ("short", [], "SHORTDISC.ISO", 5000 * SECTOR, ["x", ESC]),
    "short-backing-no-console": ("short", [], "SHORTDISC.ISO", 5000 * SECTOR, None),
    # Counts past the disc's end; their sizes pass 32 bits.
    "count-2097152": ("small", ["2097152"], "SMALLDISC.ISO", 4_294_967_296, None),
    "count-2109375": ("small", ["2109375"], "SMALLDISC.ISO", 4_320_000_000, None),
}


@pytest.mark.parametrize("disc,args,name,size,keys", READ_ERRORS.values(),
                         ids=READ_ERRORS.keys())
def test_read_error(wine, discs, disc, args, name, size, keys):
    backing = discs[disc]
    wine.set_cdroms({"e": backing})
    wine.clean_work()
    # The chunks before the one that reaches the backing file's end.
    whole = backing.stat().st_size // CHUNK * CHUNK
    kept = f'"{name}" keeps {whole // SECTOR:,} sectors; R (or -k) in the next run resumes it.\n'
    if keys is None:
        # Nobody can answer: the sector that does not read, the first one the
        # backing file does not hold whole, is named.
        result = wine.run("drevik", *args)
        first_bad = backing.stat().st_size // SECTOR
        assert (result.status, result.stdout, result.stderr) == (
            5, size_line(name, size) + kept,
            f"ERROR: Cannot read sector {first_bad:,} of E:.\n"), result
    else:
        with wine.terminal("drevik", *args) as term:
            for count, key in enumerate(keys, 1):
                # Each answer other than ESC reads again and meets the error again.
                # (Wine's console sends the prompt's spaces partly as cursor moves.)
                rows = term.wait_until(lambda rows: term.output.count(b"Read error: press ESC")
                                       == count and READ_ERROR in rows, f"read-error prompt {count}")
                assert rows[:3] == [size_line(name, size).rstrip("\n"), rows[1], READ_ERROR]
                assert BAR_LINE.match(rows[1]), rows
                term.send(key)
            assert term.wait_exit() == 5
            assert kept.rstrip("\n") in term.rows(), term.rows()
    image = wine.work / name
    assert image.stat().st_size == whole
    assert digest(image) == digest(backing, 0, whole // SECTOR)
