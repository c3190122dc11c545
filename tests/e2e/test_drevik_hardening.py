"""drevik under Wine where a user can trip it up: a disc labelled with a
device name, and Ctrl-C during a copy and at the existence prompt."""


import pytest

from disc_files import CHUNK, SECTOR, digest
from wine_harness import make_iso, make_large_iso

BAR_START = "% ["
CURSOR_SHOWN, CURSOR_HIDDEN = b"\x1b[?25h", b"\x1b[?25l"


def cursor_left_visible(output):
    """The last cursor switch the program's console sent shows the cursor."""
    return output.rfind(CURSOR_SHOWN) > output.rfind(CURSOR_HIDDEN)


# label: the default name drevik must write
DEVICE_LABELS = {"NUL": "NUL_.ISO", "CON": "CON_.ISO"}


@pytest.mark.parametrize("label,name", DEVICE_LABELS.items(), ids=DEVICE_LABELS.keys())
def test_device_name_label_gives_a_real_file(wine, images, label, name):
    disc = make_iso(images / f"{label}.iso", label, files={"DATA.BIN": bytes(range(256)) * 400})
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik")
    size = disc.stat().st_size
    assert (result.status, result.stdout, result.stderr) == (
        0, f'Writing "{name}"; size: {size:,}\n', ""), result
    assert sorted(p.name for p in wine.work.iterdir()) == [name]
    assert digest(wine.work / name) == digest(disc)


@pytest.fixture(scope="module")
def big_disc(images):
    # Big enough that the copy is still running when Ctrl-C arrives.
    return make_large_iso(images / "big.iso", 1_048_576, volume_id="BIGDISC")


def test_ctrl_c_during_a_copy(wine, big_disc):
    wine.set_cdroms({"e": big_disc})
    wine.clean_work()
    image = wine.work / "BIGDISC.ISO"
    # Wine reads keys from the terminal once the program waits for one:
    # the run begins with the existence prompt, answered 'o'.
    image.write_bytes(b"\xee" * 3 * SECTOR)
    with wine.terminal("drevik", timeout=120) as term:
        term.wait_for("already exists.")
        term.send("o")
        term.wait_for(BAR_START)
        term.child.sendcontrol("c")
        assert term.wait_exit() == 5
        rows = term.rows()
        assert any(BAR_START in row for row in rows), rows
        assert cursor_left_visible(term.output), term.output[-300:]
    size = image.stat().st_size
    assert 0 < size < big_disc.stat().st_size and size % CHUNK == 0
    assert digest(image) == digest(big_disc, 0, size // SECTOR)


def test_ctrl_c_at_the_existence_prompt(wine, big_disc):
    wine.set_cdroms({"e": big_disc})
    wine.clean_work()
    image = wine.work / "BIGDISC.ISO"
    before = b"\xee" * 3 * SECTOR
    image.write_bytes(before)
    with wine.terminal("drevik", timeout=60) as term:
        term.wait_for("already exists.")
        term.child.sendcontrol("c")
        assert term.wait_exit() == 5
        assert cursor_left_visible(term.output)
    assert image.read_bytes() == before
