"""What drevik leaves in the folder, under Wine: an overwrite clears the older
image's other files, a resume with -c gives the disc's sums, a verify
difference leaves a map that a rescue completes, a rescued image is not
resumed as if whole, options that are none write nothing, an unattended read
error names its sector, -o and -k answer the existence question, split
pieces join as the README says, and scripts/wine-cdrom.sh takes ../ paths.
The read shim (tests/fixtures/read_faults.c) gives the disc its faults."""

import hashlib
import shutil
import zlib
from pathlib import Path

import pytest

import preload
from disc_files import SECTOR, STRIDE, digest, sector_data, sectors_of, size_line
from wine_harness import make_iso, make_large_iso, run_captured

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def shim(wine):
    return preload.build(wine, "read_faults")


@pytest.fixture(scope="module")
def disc(images):
    data = bytes((i * 11 + i // 397) & 0xFF for i in range(1_400_000))
    return make_iso(images / "folder.iso", "FOLDERDISC", files={"DATA.BIN": data})


def run(wine, library, disc, *args, **variables):
    """drevik with args, the shim reading disc with the given DREVIK_* settings."""
    files = {"DREVIK_FAULT_FILE": str(disc.resolve()), "DREVIK_REREAD_FILE": str(disc.resolve())}
    with preload.preloaded(wine, [library], **files, **variables):
        return preload.run(wine, *args, timeout=300)


def sums(path):
    """(CRC-32, MD5, SHA-1) in lower-case hex of a file."""
    crc, md5, sha1 = 0, hashlib.md5(), hashlib.sha1()
    for data in sector_data(path):
        crc = zlib.crc32(data, crc)
        md5.update(data)
        sha1.update(data)
    return f"{crc:08x}", md5.hexdigest(), sha1.hexdigest()


def sum_lines(path):
    crc, md5, sha1 = sums(path)
    return [f"CRC32: {crc}", f"MD5: {md5}", f"SHA-1: {sha1}"]


def sha1sum_check(folder, sum_file):
    done = run_captured(["sha1sum", "-c", sum_file], cwd=folder, timeout=300, text=True)
    return done.returncode, done.stdout


def listed_bad(map_path):
    done = run_captured(["ddrescuelog", "-b", SECTOR, "-l-", map_path], check=True, text=True)
    return [int(line) for line in done.stdout.split()]


def join_pieces(pieces, joined):
    """The README's dd loop: each piece's first 262,144 sectors, in order."""
    script = ': > "$0"\nfor p in "$@"; do dd if="$p" bs=2048 count=262144 status=none >> "$0"; done'
    run_captured(["sh", "-c", script, joined, *pieces], timeout=300, check=True)


def test_overwrite_clears_the_older_images_files(wine, shim, disc, images):
    # The older image: a bigger disc's two pieces with their sums and maps.
    bigger = make_large_iso(images / "bigger.iso", STRIDE + 200, volume_id="BIGGER")
    wine.set_cdroms({"e": bigger})
    wine.clean_work()
    result = run(wine, shim, bigger, "e", "-s", "-c", "-r", "b.iso")
    assert (result.status, result.stderr) == (0, ""), result
    older = sorted(p.name for p in wine.work.iterdir())
    assert older == ["b.iso.md5", "b.iso.sha1", "b.isoA", "b.isoA.map", "b.isoB", "b.isoB.map"]
    # Joined as the README says, the pieces are the disc, with the printed SHA-1.
    join_pieces([wine.work / "b.isoA", wine.work / "b.isoB"], images / "joined.iso")
    assert digest(images / "joined.iso") == digest(bigger)
    assert f"SHA-1: {sums(images / 'joined.iso')[2]}" in result.stdout.splitlines(), result
    (images / "joined.iso").unlink()
    saved = images / "older"
    shutil.rmtree(saved, ignore_errors=True)
    shutil.copytree(wine.work, saved)

    removed = ('Removed the older image\'s files "b.isoB", "b.iso.md5", "b.iso.sha1", '
               '"b.isoA.map", "b.isoB.map".')
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    try:
        for answer in ("-o", "O"):
            wine.clean_work()
            for name in older:
                shutil.copy(saved / name, wine.work / name)
            if answer == "-o":
                result = wine.run("drevik", "e", "-s", "-c", "-o", "b.iso")
                assert (result.status, result.stderr) == (0, ""), result
                lines = result.stdout.splitlines()
            else:
                with wine.terminal("drevik", "e", "-s", "-c", "b.iso", cols=132) as term:
                    term.wait_for("already exists.")
                    term.send("O")
                    assert term.wait_exit() == 0
                    lines = term.rows()
            # The line takes the prompt's place, before the size line.
            assert lines[:5] == [removed, size_line("b.isoA", total * SECTOR).rstrip("\n"),
                                 *sum_lines(disc)], (answer, lines)
            assert sorted(p.name for p in wine.work.iterdir()) == [
                "b.iso.md5", "b.iso.sha1", "b.isoA"], answer
            assert digest(wine.work / "b.isoA") == digest(disc), answer
            assert sha1sum_check(wine.work, "b.iso.sha1") == (0, "b.isoA: OK\n"), answer
    finally:
        shutil.rmtree(saved)
        wine.clean_work()


def test_checksums_resume_reads_the_kept_part_from_the_disc(wine, disc):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    image = wine.work / "FOLDERDISC.ISO"
    # 600 sectors kept, sector 300 damaged: far from the 32 sectors before
    # the resume point that are compared with the disc.
    kept = bytearray(disc.read_bytes()[: 600 * SECTOR])
    kept[300 * SECTOR: 301 * SECTOR] = b"\xee" * SECTOR
    image.write_bytes(kept)
    result = wine.run("drevik", "e", "-c", "-k")
    assert (result.status, result.stderr) == (0, ""), result
    assert result.stdout.splitlines() == [
        size_line("FOLDERDISC.ISO", disc.stat().st_size).rstrip("\n"),
        "1 kept sector differed from the disc and was written again.", *sum_lines(disc)], result
    assert digest(image) == digest(disc)
    assert sha1sum_check(wine.work, "FOLDERDISC.ISO.sha1") == (0, "FOLDERDISC.ISO: OK\n")


def reads_logged(log):
    """The reads of the read log as (first sector, sectors)."""
    return [(int(first), int(count)) for _, first, count, _ in
            (line.split() for line in log.read_text().splitlines())]


def test_verify_difference_leaves_a_map_that_a_rescue_completes(wine, shim, disc, images):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    # Sectors 120, 400 and 401 give other bytes at every read: the copy's
    # bytes are not the disc's, and the verify's differ again.
    result = run(wine, shim, disc, "e", "-v", DREVIK_REREAD_SECTORS="120,400-401",
                 DREVIK_REREAD_FROM="1")
    assert (result.status, result.stderr) == (7, ""), result
    assert result.stdout.splitlines()[-1] == (
        "Verify: 3 sectors differ; the first is sector 120. The disc read 3 of them otherwise "
        'the second time: a disc fault, not an image fault. "FOLDERDISC.ISO.map" lists them; '
        "drevik -r1 reads them again when answered R (or given -k)."), result
    image, map_file = wine.work / "FOLDERDISC.ISO", wine.work / "FOLDERDISC.ISO.map"
    assert listed_bad(map_file) == [120, 400, 401]
    assert digest(image) != digest(disc)
    # The disc reads right now: the rescue, answered R, reads exactly those
    # sectors again (besides the resume's check of sector 16 and of the last
    # 32 sectors) and the image is the disc's.
    log = images / "verify-reads.log"
    log.unlink(missing_ok=True)
    total = sectors_of(disc)
    with preload.preloaded(wine, [shim], DREVIK_FAULT_FILE=str(disc.resolve()),
                           DREVIK_READ_LOG=str(log)):
        with wine.terminal("drevik", "e", "-r1", timeout=120) as term:
            term.wait_for("already exists.")
            term.send("R")
            assert term.wait_exit() == 0, term.rows()
    inside = [(first, count) for first, count in reads_logged(log)
              if first + count > 17 and first < total - 32]
    log.unlink()
    assert inside == [(120, 1), (400, 1), (401, 1)]
    assert digest(image) == digest(disc)
    assert listed_bad(map_file) == []


def test_rescued_image_is_not_resumed_without_rescue(wine, shim, disc):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run(wine, shim, disc, "e", "-r", DREVIK_FAULT_SECTORS="200-201")
    assert result.status == 6, result
    image = wine.work / "FOLDERDISC.ISO"
    before = digest(image)
    # Without -r: refused, the zeros kept out of a plain success.
    result = wine.run("drevik", "e", "-k")
    assert (result.status, result.stdout, result.stderr) == (
        6, "", 'ERROR: "FOLDERDISC.ISO.map" lists 2 sectors to read again: add -r1 to read '
        "them again.\n"), result
    assert digest(image) == before
    # An unattended rescue goes on with -k: the retry pass reads them now.
    result = wine.run("drevik", "e", "-r1", "-k")
    assert (result.status, result.stderr) == (0, ""), result
    assert digest(image) == digest(disc)


@pytest.mark.parametrize("arg", ["-h", "-help", "--version", "--verify", "/h"])
def test_unknown_options_write_nothing(wine, disc, arg):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    root_file = Path("/") / arg[1:]
    existed = root_file.exists()
    result = wine.run("drevik", arg)
    assert (result.status, result.stdout, result.stderr) == (
        1, "", f"ERROR: unknown option: {arg}.\n"), result
    assert list(wine.work.iterdir()) == []
    assert root_file.exists() == existed


def test_unattended_read_error_names_the_sector_and_k_resumes(wine, shim, disc):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    # Standard input from /dev/null: nobody answers the read-error prompt.
    result = run(wine, shim, disc, "e", DREVIK_FAULT_SECTORS="250")
    assert (result.status, result.stdout, result.stderr) == (
        5, size_line("FOLDERDISC.ISO", disc.stat().st_size)
        + '"FOLDERDISC.ISO" keeps 224 sectors; R (or -k) in the next run resumes it.\n',
        "ERROR: Cannot read sector 250 of E:.\n"), result
    image = wine.work / "FOLDERDISC.ISO"
    assert image.stat().st_size == 224 * SECTOR
    result = wine.run("drevik", "e", "-k")
    assert (result.status, result.stdout, result.stderr) == (
        0, size_line("FOLDERDISC.ISO", disc.stat().st_size), ""), result
    assert digest(image) == digest(disc)


def test_wine_cdrom_script_takes_relative_paths(wine, disc):
    """Runs last: the script maps the current folder as D: and the disc as E:,
    which are put back afterwards."""
    wine.clean_work()
    (wine.work / "b").mkdir()
    (wine.work / "sub").mkdir()
    shutil.copy(wine.exe("drevik"), wine.work / "b" / "drevik.exe")
    shutil.copy(disc, wine.work / "disc.iso")
    try:
        done = run_captured([REPO / "scripts" / "wine-cdrom.sh", "../disc.iso", "../b/drevik.exe",
                             "e:", "copy.iso"], wine.env, wine.work / "sub", timeout=180)
        assert done.returncode == 0, done.stderr
        assert digest(wine.work / "sub" / "copy.iso") == digest(disc)
    finally:
        wine.map_folder("d", wine.work)
        wine.set_cdroms({"e": disc})
        wine.clean_work()
