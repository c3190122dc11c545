"""drevik -v under Wine: the disc read again after the copy and compared with
the image.  The read shim (tests/fixtures/read_faults.c, loaded into the
32-bit Wine process) gives chosen sectors of the disc's backing file other
bytes from their second read on, as a disc that does not read the same
twice, or fails them with EIO for -r."""


import pytest

import preload
from disc_files import digest, size_line
from wine_harness import SECTOR, make_iso, make_large_iso

VERIFIED = "Verified: the image is identical to the disc."
MAP_LISTS_IT = (' "VERIFYDISC.ISO.map" lists it; drevik -r1 reads it again when answered R (or '
                "given -k).")
MAP_LISTS_THEM = (' "VERIFYDISC.ISO.map" lists them; drevik -r1 reads them again when answered R '
                  "(or given -k).")


@pytest.fixture(scope="module")
def shim(wine):
    return preload.build(wine, "read_faults")


@pytest.fixture(scope="module")
def disc(images):
    data = bytes((i * 7 + i // 509) & 0xFF for i in range(600_000))
    return make_iso(images / "verify.iso", "VERIFYDISC", files={"DATA.BIN": data})


def run(wine, library, disc, *args, **variables):
    files = {}
    if any(name.startswith("DREVIK_REREAD") for name in variables):
        files["DREVIK_REREAD_FILE"] = str(disc.resolve())
    if "DREVIK_FAULT_SECTORS" in variables:
        files["DREVIK_FAULT_FILE"] = str(disc.resolve())
    with preload.preloaded(wine, [library], **files, **variables):
        return preload.run(wine, *args)


def test_good_disc_is_verified(wine, shim, disc):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run(wine, shim, disc, "e", "-v")
    assert (result.status, result.stdout, result.stderr) == (
        0, size_line("VERIFYDISC.ISO", disc.stat().st_size) + VERIFIED + "\n", ""), result
    assert digest(wine.work / "VERIFYDISC.ISO") == digest(disc)


# id: (shim variables, the line the verify ends with)
CHANGES = {
    "other-each-time": (
        {"DREVIK_REREAD_SECTORS": "100,150-151"},
        "Verify: 3 sectors differ; the first is sector 100. The disc read 3 of them otherwise "
        "the second time: a disc fault, not an image fault." + MAP_LISTS_THEM),
    "other-once-then-alike": (
        {"DREVIK_REREAD_SECTORS": "120", "DREVIK_REREAD_SAME": "1"},
        "Verify: 1 sector differs: sector 120." + MAP_LISTS_IT),
}


@pytest.mark.parametrize("variables,line", CHANGES.values(), ids=CHANGES.keys())
def test_disc_that_reads_otherwise_the_second_time(wine, shim, disc, variables, line):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run(wine, shim, disc, "e", "-v", **variables)
    assert (result.status, result.stdout, result.stderr) == (
        7, size_line("VERIFYDISC.ISO", disc.stat().st_size) + line + "\n", ""), result
    # The image holds what the copy read: the disc's first reads.
    assert digest(wine.work / "VERIFYDISC.ISO") == digest(disc)


def test_verify_with_sums_says_they_are_those_written(wine, shim, disc):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run(wine, shim, disc, "e", "-c", "-v")
    lines = result.stdout.splitlines()
    assert (result.status, result.stderr, len(lines)) == (0, "", 5), result
    assert lines[1].startswith("CRC32: ") and lines[3].startswith("SHA-1: "), result
    assert lines[4] == VERIFIED + " The sums read again are those written.", result
    # A disc that reads otherwise: the sums read again differ, and are not praised.
    wine.clean_work()
    result = run(wine, shim, disc, "e", "-c", "-v", DREVIK_REREAD_SECTORS="200")
    assert result.status == 7, result
    assert result.stdout.splitlines()[-1].startswith(
        "Verify: 1 sector differs: sector 200."), result
    assert "sums read again" not in result.stdout, result


def test_verify_after_a_rescue_leaves_out_the_unread_sectors(wine, shim, disc):
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run(wine, shim, disc, "e", "-r", "-c", "-v", DREVIK_FAULT_SECTORS="60,90-91")
    lines = result.stdout.splitlines()
    assert (result.status, result.stderr) == (6, ""), result
    assert lines[1] == 'Sectors that could not be read: 3; "VERIFYDISC.ISO.map" lists them.'
    read = disc.stat().st_size // SECTOR - 3
    assert lines[-1] == (f"The {read:,} sectors that were read are identical to the disc; 3 were "
                         "not read. The sums read again are those written."), result


def test_resume_onto_a_file_from_another_disc_ends_with_three(wine, disc, images):
    other = make_iso(images / "other.iso", "VERIFYDISC", files={"DATA.BIN": b"other" * 90_000})
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    image = wine.work / "VERIFYDISC.ISO"
    before = other.read_bytes()[: 200 * SECTOR]
    image.write_bytes(before)
    with wine.terminal("drevik") as term:
        term.wait_for("already exists.")
        term.send("r")
        assert term.wait_exit() == 3
        rows = term.rows()
    assert any('"VERIFYDISC.ISO" does not match the disc at sector' in row for row in rows), rows
    assert image.read_bytes() == before
    # The file's torn tail alone: resumed, and then the disc's.
    image.write_bytes(disc.read_bytes()[: 200 * SECTOR] + b"\xee" * 3000)
    with open(image, "r+b") as f:
        f.seek(170 * SECTOR)
        f.write(b"\xee" * 30 * SECTOR)
    with wine.terminal("drevik", "-v") as term:
        term.wait_for("already exists.")
        term.send("r")
        assert term.wait_exit() == 0
        assert any(VERIFIED in row for row in term.rows()), term.rows()
    assert digest(image) == digest(disc)


def test_verify_has_its_own_phase_on_the_progress_line(wine, images):
    big = make_large_iso(images / "bigverify.iso", 600_000, volume_id="BIGVERIFY")
    wine.set_cdroms({"e": big})
    wine.clean_work()
    with wine.terminal("drevik", "-v", "-a", timeout=180) as term:
        # The line arrives in pieces: wait for the field's unit, its last word.
        rows = term.wait_for(" differ ", timeout=150)
        line = next(row for row in rows if " differ " in row)
        assert line.split("] verify ")[1].split()[:2] == ["0", "differ"], rows
        assert term.wait_exit(timeout=150) == 0
        rows = term.rows()
    assert rows[:2] == [size_line("BIGVERIFY.ISO", big.stat().st_size).rstrip("\n"), VERIFIED], rows
