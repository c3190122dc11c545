"""drevik -c under Wine: the disc's CRC-32, MD5 and SHA-1 against Python's
zlib and hashlib over the disc image, and checksum files that sha1sum -c and
md5sum -c accept."""

import hashlib
import zlib

import pytest

from disc_files import PIECE, SECTOR, STRIDE, mark_sectors, sector_data, sectors_of, size_line
from wine_harness import make_iso, make_large_iso, run_captured


def sums(path, first_sector=0, sectors=None):
    """(CRC-32, MD5, SHA-1) in lower-case hex of sectors of a file (to its end
    when sectors is None)."""
    crc, md5, sha1 = 0, hashlib.md5(), hashlib.sha1()
    for data in sector_data(path, first_sector, sectors):
        crc = zlib.crc32(data, crc)
        md5.update(data)
        sha1.update(data)
    return f"{crc:08x}", md5.hexdigest(), sha1.hexdigest()


def sum_lines(crc, md5, sha1):
    return f"CRC32: {crc}\nMD5: {md5}\nSHA-1: {sha1}\n"


def check_in_folder(folder, sum_file):
    """Runs sha1sum -c or md5sum -c on a checksum file in its folder."""
    tool = "sha1sum" if sum_file.endswith(".sha1") else "md5sum"
    done = run_captured([tool, "-c", sum_file], cwd=folder, timeout=300, text=True)
    return done.returncode, done.stdout


@pytest.fixture(scope="module")
def discs(images):
    data = bytes((i * 13 + i // 241) & 0xFF for i in range(900_000))
    small = make_iso(images / "small.iso", "SUMDISC", files={"DATA.BIN": data})
    split_sectors = 2 * STRIDE + 100
    split = make_large_iso(images / "split.iso", split_sectors, volume_id="SPLITSUMS")
    # Distinct sectors where pieces meet and at the end: a shared sector
    # hashed twice, or one missed, changes every sum.
    mark_sectors(split, [*range(STRIDE - 40, STRIDE + 40), *range(2 * STRIDE - 40, 2 * STRIDE + 40),
                         *range(split_sectors - 40, split_sectors)])
    return {"small": small, "split": split}


# id: (arguments, image file, checksum file without extension, name listed)
NAMES = {
    "default-name": (["-c"], "SUMDISC.ISO", "SUMDISC.ISO", "SUMDISC.ISO"),
    "name-in-a-folder": (["E:", "sub\\copy.iso", "/C"], "sub/copy.iso", "sub/copy.iso",
                         "copy.iso"),
}


@pytest.mark.parametrize("args,image,sum_file,listed", NAMES.values(), ids=NAMES.keys())
def test_real_disc_sums_and_checksum_files(wine, discs, args, image, sum_file, listed):
    disc = discs["small"]
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    (wine.work / "sub").mkdir()
    result = wine.run("drevik", *args)
    crc, md5, sha1 = sums(disc)
    name = args[1] if len(args) > 1 else image
    assert (result.status, result.stdout, result.stderr) == (
        0, size_line(name, disc.stat().st_size) + sum_lines(crc, md5, sha1), ""), result
    assert sums(wine.work / image) == (crc, md5, sha1)
    assert (wine.work / f"{sum_file}.md5").read_text() == f"{md5} *{listed}\n"
    assert (wine.work / f"{sum_file}.sha1").read_text() == f"{sha1} *{listed}\n"
    folder = (wine.work / sum_file).parent
    for extension in (".sha1", ".md5"):
        checked = f"{(wine.work / sum_file).name}{extension}"
        assert check_in_folder(folder, checked) == (0, f"{listed}: OK\n")


# name given: the file made and listed
WINDOWS_NAMES = {"café.iso": "café.iso", "x€y.iso": "x€y.iso", "dot. .": "dot"}


@pytest.mark.parametrize("given,name", WINDOWS_NAMES.items(), ids=["e-acute", "euro", "dots"])
def test_checksum_files_list_the_file_windows_made_in_utf8(wine, discs, given, name):
    # Wine's ANSI code page here is Windows-1252: the program sees the name in
    # it, and Wine names the file on the Linux side in UTF-8.
    disc = discs["small"]
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "-c", given)
    assert (result.status, result.stderr) == (0, ""), result
    assert result.raw_stdout.startswith(f'Writing "{name}"'.encode("cp1252")), result
    assert sorted(p.name for p in wine.work.iterdir()) == [name, f"{name}.md5", f"{name}.sha1"]
    _, md5, sha1 = sums(disc)
    assert (wine.work / f"{name}.sha1").read_bytes() == f"{sha1} *{name}\n".encode()
    assert (wine.work / f"{name}.md5").read_bytes() == f"{md5} *{name}\n".encode()
    for extension in (".sha1", ".md5"):
        assert check_in_folder(wine.work, f"{name}{extension}") == (0, f"{name}: OK\n")


def test_checksum_files_list_a_label_outside_ascii_in_utf8(wine, discs, images):
    # The label's byte 0xE9 is é in Windows-1252: the default name CAFé.ISO.
    disc = images / "cafe-label.iso"
    data = bytearray(discs["small"].read_bytes())
    data[16 * SECTOR + 40:16 * SECTOR + 72] = b"CAF\xe9 DISC".ljust(32)
    disc.write_bytes(data)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "-c")
    name = "CAFé.ISO"
    assert (result.status, result.stderr) == (0, ""), result
    assert sorted(p.name for p in wine.work.iterdir()) == [name, f"{name}.md5", f"{name}.sha1"]
    for extension in (".sha1", ".md5"):
        assert check_in_folder(wine.work, f"{name}{extension}") == (0, f"{name}: OK\n")


def test_split_image_sums(wine, discs):
    disc = discs["split"]
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    try:
        result = wine.run("drevik", "-s", "-c", timeout=600)
        pieces = {"SPLITSUMS.IA": (0, PIECE), "SPLITSUMS.IB": (STRIDE, PIECE),
                  "SPLITSUMS.IC": (2 * STRIDE, total - 2 * STRIDE)}
        expected = "".join(size_line(n, count * SECTOR) for n, (_, count) in pieces.items())
        assert (result.status, result.stdout, result.stderr) == (
            0, expected + sum_lines(*sums(disc)), ""), result
        md5_lines = sha1_lines = ""
        for name, (first, count) in pieces.items():
            _, md5, sha1 = sums(disc, first, count)
            md5_lines += f"{md5} *{name}\n"
            sha1_lines += f"{sha1} *{name}\n"
        assert (wine.work / "SPLITSUMS.I.md5").read_text() == md5_lines
        assert (wine.work / "SPLITSUMS.I.sha1").read_text() == sha1_lines
        oks = "".join(f"{name}: OK\n" for name in pieces)
        assert check_in_folder(wine.work, "SPLITSUMS.I.sha1") == (0, oks)
        assert check_in_folder(wine.work, "SPLITSUMS.I.md5") == (0, oks)
    finally:
        wine.clean_work()


def test_resumed_image_gives_the_whole_discs_sums(wine, discs):
    disc = discs["small"]
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    image = wine.work / "SUMDISC.ISO"
    # An image broken off after 150 sectors: 118 are kept and read back.
    image.write_bytes(disc.read_bytes()[: 150 * SECTOR])
    with wine.terminal("drevik", "-c") as term:
        term.wait_for("already exists.")
        term.send("r")
        assert term.wait_exit() == 0
        rows = term.rows()
    crc, md5, sha1 = sums(disc)
    assert rows[:4] == [size_line("SUMDISC.ISO", disc.stat().st_size).rstrip("\n"),
                        f"CRC32: {crc}", f"MD5: {md5}", f"SHA-1: {sha1}"], rows
    assert sums(image) == (crc, md5, sha1)
    assert check_in_folder(wine.work, "SUMDISC.ISO.sha1") == (0, "SUMDISC.ISO: OK\n")
    assert check_in_folder(wine.work, "SUMDISC.ISO.md5") == (0, "SUMDISC.ISO: OK\n")
