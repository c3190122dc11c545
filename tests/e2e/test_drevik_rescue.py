"""drevik -r under Wine on a disc with real read errors: a small library
loaded into the 32-bit Wine process (LD_PRELOAD) fails the reads of the
disc's backing file that touch chosen sectors with EIO.  The image must
equal the disc but for zeros at the bad sectors, ddrescuelog must read the
map and list exactly those sectors, and ddrescue must fill them from an
undamaged copy of the disc, for a whole image and for each split piece.
Each tool also carries on a rescue that the other left half-way."""

import signal
import subprocess
import time

import pytest

import preload
from disc_files import PIECE, SECTOR, STRIDE, mark_sectors, sectors_of, size_line
from wine_harness import ESC, PAUSED, make_iso, make_large_iso, run_captured


@pytest.fixture(scope="module")
def read_faults(wine):
    return preload.build(wine, "read_faults")


def faults(wine, library, disc, sectors, delay_ms=0, **variables):
    """Runs of the prefix inside it read the listed sectors of disc with EIO,
    each failed read taking delay_ms; variables are further settings of the
    library (DREVIK_READ_LOG=...)."""
    return preload.preloaded(wine, [library], DREVIK_FAULT_FILE=str(disc.resolve()),
                             DREVIK_FAULT_SECTORS=",".join(map(str, sectors)),
                             DREVIK_FAULT_DELAY_MS=str(delay_ms), **variables)


def run_damaged(wine, library, disc, bad, *args, timeout=300):
    with faults(wine, library, disc, bad):
        return preload.run(wine, *args, timeout=timeout)


def sectors_differing(path, disc, first=0):
    """Disc sector numbers where the image file (holding disc sectors from
    first on) differs from the disc, and whether each such sector is zeros."""
    differing, zeros = [], True
    with open(path, "rb") as image, open(disc, "rb") as original:
        original.seek(first * SECTOR)
        number = first
        while True:
            a, b = image.read(SECTOR), original.read(SECTOR)
            if not a:
                break
            if a != b:
                differing.append(number)
                zeros = zeros and a == bytes(SECTOR)
            number += 1
    return differing, zeros


def map_blocks(map_path):
    """A map's status line and its blocks, each as its words."""
    lines = [line.split() for line in map_path.read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    return lines[0], lines[1:]


def listed_bad(map_path):
    done = run_captured(["ddrescuelog", "-b", SECTOR, "-l-", map_path], check=True, text=True)
    return [int(line) for line in done.stdout.split()]


def ddrescue(*args):
    done = run_captured(["ddrescue", "-q", "-r1", "-b", SECTOR, *args], timeout=300, text=True)
    assert done.returncode == 0, done.stderr


def message(bad, map_name):
    return f'Sectors that could not be read: {bad}; "{map_name}" lists them.\n'


@pytest.fixture(scope="module")
def small_disc(images):
    data = bytes((i * 13 + i // 509) & 0xFF for i in range(400_000))
    return make_iso(images / "rescue.iso", "RESCUEDISC", files={"DATA.BIN": data})


def test_whole_image_with_bad_sectors(wine, read_faults, small_disc):
    disc = small_disc
    total = sectors_of(disc)
    # A single sector, a run across the chunk boundary at 64, the last sector.
    bad = [20, 62, 63, 64, 65, total - 1]
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_damaged(wine, read_faults, disc, ["20", "62-65", str(total - 1)], "e:", "-r1")
    assert (result.status, result.stdout, result.stderr) == (
        6, size_line("RESCUEDISC.ISO", total * SECTOR) + message(len(bad), "RESCUEDISC.ISO.map"),
        ""), result
    image, map_file = wine.work / "RESCUEDISC.ISO", wine.work / "RESCUEDISC.ISO.map"
    assert image.stat().st_size == disc.stat().st_size
    assert sectors_differing(image, disc) == (bad, True)
    assert listed_bad(map_file) == bad
    # ddrescue goes on from the map with the undamaged disc and fills exactly
    # the bad sectors.
    ddrescue(disc, image, map_file)
    assert sectors_differing(image, disc) == ([], True)
    assert listed_bad(map_file) == []


def test_split_pieces_each_with_its_map(wine, read_faults, images):
    total = STRIDE + 100
    disc = make_large_iso(images / "rescue-split.iso", total, volume_id="RESCUESPLIT")
    mark_sectors(disc, [*range(90, 110), *range(STRIDE - 5, total)])
    # In A only; in the overlap, so in both; the last of B and of the disc.
    bad = {"RESCUESPLIT.IA": [100, STRIDE + 10],
           "RESCUESPLIT.IB": [STRIDE + 10, total - 1]}
    pieces = {"RESCUESPLIT.IA": (0, PIECE), "RESCUESPLIT.IB": (STRIDE, total - STRIDE)}
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    try:
        result = run_damaged(wine, read_faults, disc, [100, STRIDE + 10, total - 1], "-s", "-r")
        expected_out = "".join(
            size_line(name, count * SECTOR) + message(2, name + ".map")
            for name, (_, count) in pieces.items())
        assert (result.status, result.stdout, result.stderr) == (6, expected_out, ""), result
        for name, (first, count) in pieces.items():
            piece, map_file = wine.work / name, wine.work / (name + ".map")
            assert piece.stat().st_size == count * SECTOR, name
            assert sectors_differing(piece, disc, first) == (bad[name], True), name
            # The map holds disc positions: ddrescue reads the piece's
            # sectors of the disc into the piece from its start.
            assert listed_bad(map_file) == bad[name], name
            ddrescue("-i", first * SECTOR, "-o", 0, "-s", count * SECTOR, disc, piece, map_file)
            assert sectors_differing(piece, disc, first) == ([], True), name
            assert listed_bad(map_file) == [], name
    finally:
        wine.clean_work()


def test_undamaged_disc_gives_status_zero_and_a_finished_map(wine, read_faults, small_disc):
    disc = small_disc
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_damaged(wine, read_faults, disc, [total + 10], "-r", "copy.iso")
    assert (result.status, result.stdout, result.stderr) == (
        0, size_line("copy.iso", total * SECTOR), ""), result
    assert sectors_differing(wine.work / "copy.iso", disc) == ([], True)
    assert map_blocks(wine.work / "copy.iso.map") == (
        [f"0x{total * SECTOR:08X}", "+", "1"], [["0x00000000", f"0x{total * SECTOR:08X}", "+"]])


@pytest.fixture(scope="module")
def read_faults_64(wine):
    """The read-fault library for ddrescue, a 64-bit program."""
    return preload.build(wine, "read_faults", bits=64)


def half_way(wine, disc):
    """The disc as drive E: with a clean work folder. Returns its bad
    sectors (a scattered one, a scratch, two close ones with good sectors
    between, the last sector), the image and its map."""
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    return ([20, *range(100, 130), 200, 203, total - 1], wine.work / "RESCUEDISC.ISO",
            wine.work / "RESCUEDISC.ISO.map")


def test_ddrescue_carries_on_a_rescue_drevik_left_half_way(wine, read_faults, read_faults_64,
                                                           small_disc):
    bad, image, map_file = half_way(wine, small_disc)
    # Failed reads of 300 ms make the scrape of the scratch last seconds:
    # ESC at a pause prompt ends drevik there. Wine's console reads no key
    # from the terminal before the program's first _getch: the run begins
    # with the existence prompt, answered 'o'.
    image.write_bytes(bytes(SECTOR))
    with faults(wine, read_faults, small_disc, bad, delay_ms=300):
        with wine.terminal("drevik", "e:", "-r", timeout=120) as term:
            term.wait_for("already exists.")
            term.send("o")
            term.wait_for("] scrape")
            term.send("x")
            term.wait_for(PAUSED)
            term.send(ESC)
            assert term.wait_exit() == 5
    status, blocks = map_blocks(map_file)
    assert status[1] == "/" and any(b[2] == "/" for b in blocks), blocks
    with faults(wine, read_faults_64, small_disc, bad):
        done = run_captured(["ddrescue", "-q", "-b", SECTOR, small_disc, image, map_file],
                            env=wine.env, timeout=300, text=True)
    assert done.returncode == 0, done.stderr
    assert sectors_differing(image, small_disc) == (bad, True)
    assert listed_bad(map_file) == bad


def test_drevik_carries_on_a_rescue_ddrescue_left_half_way(wine, read_faults, read_faults_64,
                                                           small_disc):
    bad, image, map_file = half_way(wine, small_disc)
    # ddrescue, stopped by SIGINT at its first failed read in a run that
    # would take more than ten seconds, writes its map and ends.
    reads = wine.root / "ddrescue-reads.log"
    reads.unlink(missing_ok=True)
    with faults(wine, read_faults_64, small_disc, bad, delay_ms=300, DREVIK_READ_LOG=str(reads)):
        rescue = subprocess.Popen(["ddrescue", "-q", "-b", str(SECTOR), small_disc, image,
                                   map_file], env=wine.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not (reads.exists() and " -\n" in reads.read_text()):
        assert rescue.poll() is None and time.monotonic() < deadline, "ddrescue read no bad sector"
        time.sleep(0.05)
    rescue.send_signal(signal.SIGINT)
    rescue.wait(timeout=60)
    status, blocks = map_blocks(map_file)
    assert status[1] != "+" and any(b[2] in "?*/" for b in blocks), blocks
    with faults(wine, read_faults, small_disc, bad):
        with wine.terminal("drevik", "e:", "-r", timeout=120) as term:
            term.wait_for("already exists.")
            term.send("R")
            assert term.wait_exit() == 6
    assert image.stat().st_size == small_disc.stat().st_size
    assert sectors_differing(image, small_disc) == (bad, True)
    assert listed_bad(map_file) == bad


def test_drevik_trims_what_ddrescue_left_untrimmed(wine, read_faults, read_faults_64, small_disc):
    # ddrescue -N copies and leaves its failed blocks non-trimmed ('*'), with
    # the map's status line finished; drevik trims, scrapes and maps them.
    bad, image, map_file = half_way(wine, small_disc)
    with faults(wine, read_faults_64, small_disc, bad):
        done = run_captured(["ddrescue", "-q", "-N", "-b", SECTOR, small_disc, image, map_file],
                            env=wine.env, timeout=300, text=True)
    assert done.returncode == 0, done.stderr
    assert any(b[2] == "*" for b in map_blocks(map_file)[1]), map_file.read_text()
    with faults(wine, read_faults, small_disc, bad):
        with wine.terminal("drevik", "e:", "-r", timeout=120) as term:
            term.wait_for("already exists.")
            term.send("R")
            assert term.wait_exit() == 6
    assert sectors_differing(image, small_disc) == (bad, True)
    assert listed_bad(map_file) == bad
    assert {b[2] for b in map_blocks(map_file)[1]} == {"+", "-"}


def resume_from_map(wine, disc, write_map):
    """An image file of zeros as long as disc and its map, written by
    write_map(file, image bytes); drevik -r resumes them. Returns the exit
    status, the screen's rows, the image and the map."""
    total_bytes = sectors_of(disc) * SECTOR
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    image, map_file = wine.work / "RESCUEDISC.ISO", wine.work / "RESCUEDISC.ISO.map"
    image.write_bytes(bytes(total_bytes))
    with open(map_file, "wb") as f:
        write_map(f, total_bytes)
    with wine.terminal("drevik", "e:", "-r", timeout=120) as term:
        term.wait_for("already exists.")
        term.send("R")
        status = term.wait_exit()
        return status, term.rows(), image, map_file


def test_map_of_ten_million_empty_blocks_is_read_in_little_memory(wine, small_disc):
    # ddrescue reads blocks of size 0 and so does drevik; ten million of them
    # (a 60 MB map) must not exhaust the 32-bit process.
    def write_map(f, total_bytes):
        f.write(b"0 ? 1\n" + b"0 0 +\n" * 10_000_000 + f"0 {total_bytes:#x} ?\n".encode())

    status, rows, image, map_file = resume_from_map(wine, small_disc, write_map)
    assert status == 0, "\n".join(rows)
    assert sectors_differing(image, small_disc) == ([], True)
    total_bytes = sectors_of(small_disc) * SECTOR
    assert map_blocks(map_file)[1] == [["0x00000000", f"0x{total_bytes:08X}", "+"]]


def test_map_of_three_gigabytes_without_line_ends_is_refused(wine, small_disc):
    # Two good lines, then zeros to 3 GiB (a sparse file): no map file, said
    # with status 4 before anything is written, not a crash of the program.
    def write_map(f, total_bytes):
        f.write(f"0 ? 1\n0 {total_bytes:#x} ?\n".encode())
        f.truncate(3 << 30)

    status, rows, image, map_file = resume_from_map(wine, small_disc, write_map)
    assert status == 4, "\n".join(rows)
    assert 'ERROR: "RESCUEDISC.ISO.map" is not a map file.' in rows
    assert image.read_bytes() == bytes(image.stat().st_size)
    assert image.stat().st_size == small_disc.stat().st_size
    assert map_file.stat().st_size == 3 << 30
    assert not (wine.work / "RESCUEDISC.ISO.map.tmp").exists()
