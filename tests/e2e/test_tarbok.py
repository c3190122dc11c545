"""tarbok under Wine: its report and boot images checked against isoinfo,
geteltorito and the disk images that tests/fixtures/make_boot_isos.sh builds,
from an image file path and from a CD-ROM drive letter; and its failures."""

import re
import shutil
import struct
from functools import lru_cache
from pathlib import Path

import pytest

from disc_files import SECTOR, catalog_sector
from wine_harness import expected_help, help_body, make_iso, run_captured, win_path

REPO = Path(__file__).resolve().parents[2]

# The lines that follow the banner and an empty line, as they must stand.
FIXED_HELP_LINES = (
    "Extract the boot image (or code) from a bootable CD-ROM or .ISO image.\n"
    "\n"
    "tarbok [-o file [-d]] [iso-file|CD-ROM-drive]\n"
    "\n"
    "-o file       Write the boot image (or code) to the specified filename\n"
    "                (without this boot information is displayed).\n"
    "-d            For a hard disk image just write the drive (strip MBR).\n"
    "iso-file      An image of a bootable CD-ROM.\n"
    "CD-ROM-drive  The drive letter of a CD-ROM containing a bootable disc\n"
    "                (default is first CD).\n"
)

# tarbok's names for the platform and media values isoinfo reports as numbers.
PLATFORMS = {0: "80x86", 1: "Power PC", 2: "Mac"}
MEDIA = {0: "no emulation", 1: "1.2 meg floppy", 2: "1.44 meg floppy", 3: "2.88 meg floppy",
         4: "hard disk"}

DRIVE = "e"  # the CD-ROM letter of the drive runs


@pytest.fixture(scope="module")
def discs(images):
    """name -> ISO path (and the fixture's boot files, name -> path)."""
    folder = images / "boot"
    run_captured(["sh", REPO / "tests/fixtures/make_boot_isos.sh", folder], timeout=120,
                 check=True)
    found = {p.name: p for p in folder.iterdir()}
    # A no-emulation entry with a Power PC platform, an ID string and 18
    # loaded sectors (an image that ends inside a 2048-byte sector).
    make_iso(images / "ppc.iso", files={"boot/code.bin": found["noemul.bin"].read_bytes()},
             xorriso_args=["-boot_image", "any", "bin_path=/boot/code.bin",
                           "-boot_image", "any", "emul_type=no_emulation",
                           "-boot_image", "any", "load_size=9216",
                           "-boot_image", "any", "platform_id=0x01",
                           "-boot_image", "any", "id_string=TARBOK-TEST-ID"])
    found["ppc.iso"] = images / "ppc.iso"
    # A no-emulation entry with load segment 0x1abc (genisoimage can set it).
    staging = images / "seg"
    (staging / "boot").mkdir(parents=True, exist_ok=True)
    shutil.copy(found["noemul.bin"], staging / "boot" / "code.bin")
    run_captured(["genisoimage", "-quiet", "-o", images / "seg.iso", "-b", "boot/code.bin",
                  "-no-emul-boot", "-boot-load-size", "3", "-boot-load-seg", "0x1abc", staging],
                 timeout=120, check=True)
    found["seg.iso"] = images / "seg.iso"
    # Copies of floppy.iso whose catalog key byte 0x55 (offset 30) or 0xAA
    # (offset 31) is broken.
    for name, offset in (("broken55.iso", 30), ("brokenAA.iso", 31)):
        copy = images / name
        shutil.copy(found["floppy.iso"], copy)
        with open(copy, "r+b") as f:
            f.seek(catalog_sector(copy) * SECTOR + offset)
            f.write(b"\x00")
        found[name] = copy
    # floppy.iso cut off 375 sectors into its 720-sector boot image (not a
    # whole number of 32- or 16-sector chunks).
    cut = images / "truncated.iso"
    shutil.copy(found["floppy.iso"], cut)
    cut_sectors = isoinfo_boot(found["floppy.iso"])["bootoff"] + 375
    with open(cut, "r+b") as f:
        f.truncate(cut_sectors * SECTOR)
    found["truncated.iso"] = cut
    # isoinfo finds no boot record on the data disc.
    data_info = run_captured(["isoinfo", "-d", "-i", found["data.iso"]], check=True,
                             text=True).stdout
    assert "El Torito" not in data_info and "Volume id: TARBOK_TEST" in data_info, data_info
    return {name.removesuffix(".iso") if name.endswith(".iso") else name: path
            for name, path in found.items()}


@lru_cache(maxsize=None)
def isoinfo_boot(path):
    """The El Torito fields that `isoinfo -d` prints for path."""
    text = run_captured(["isoinfo", "-d", "-i", path], check=True, text=True).stdout

    def field(pattern):
        match = re.search(pattern, text, re.M)
        assert match, f"isoinfo printed no match for {pattern!r}:\n{text}"
        return match.groups()

    bootoff_hex, bootoff_dec = field(r"^\s*Bootoff ([0-9A-Fa-f]+) (\d+)$")
    assert int(bootoff_hex, 16) == int(bootoff_dec), text
    hexa = {name: int(field(rf"^\s*{label} ([0-9A-Fa-f]+)")[0], 16)
            for name, label in (("bootid", "Bootid"), ("media", "Boot media"),
                                ("segment", "Load segment"), ("systype", "Sys type"),
                                ("nsect", "Nsect"))}
    return dict(hexa, catalog=int(field(r"boot catalog is in sector (\d+)")[0]),
                arch=int(field(r"^\s*Arch (\d+)")[0]), id=field(r"^\s*ID '(.*)'$")[0],
                bootoff=int(bootoff_hex, 16))


def expected_report(iso):
    """The nine report lines tarbok prints for iso, made from isoinfo's fields."""
    o = isoinfo_boot(iso)
    return (f"Catalog Sector:\t{o['catalog']:x}\n"
            f"Platform:\t{PLATFORMS[o['arch']]} ({o['arch']:02x})\n"
            f"ID String:\t{o['id'] or 'not recorded'}\n"
            f"Bootable:\t{'yes' if o['bootid'] == 0x88 else 'no'} ({o['bootid']:02x})\n"
            f"Boot Type:\t{MEDIA[o['media'] & 15]} ({o['media']:02x})\n"
            f"Load Segment:\t{o['segment'] or 0x7c0:04x}\n"
            f"System Type:\t{o['systype']:02x}\n"
            f"Sector Count:\t{o['nsect']:02x} ({o['nsect']})\n"
            f"Image Sector:\t{o['bootoff']:x}\n")


@lru_cache(maxsize=None)
def geteltorito_image(iso):
    out = Path(str(iso) + ".geteltorito")
    run_captured(["geteltorito", "-o", out, iso], check=True)
    return out.read_bytes()


def first_partition(disk):
    """The bytes of the first partition of the fixture's disk image, by its MBR."""
    data = disk.read_bytes()
    start, count = struct.unpack_from("<II", data, 454)
    assert start and count and (start + count) * 512 <= len(data)
    return data[start * 512:(start + count) * 512]


# id: (disc, options, where the expected boot image comes from)
CASES = {
    "noemul": ("noemul", [], "geteltorito"),
    "floppy": ("floppy", [], "geteltorito"),
    "floppy-d": ("floppy", ["-d"], "geteltorito"),  # -d changes nothing for a floppy
    "bootcode": ("bootcode", [], "geteltorito"),  # no parameter block: the emulated floppy
    "ppc": ("ppc", [], "geteltorito"),
    "seg": ("seg", [], "geteltorito"),
    "hdd": ("hdd", [], "disk"),  # from the MBR to the end of the partition
    "hdd63": ("hdd63", [], "disk"),
    "hdd-d": ("hdd", ["-d"], "partition"),
    "hdd63-d": ("hdd63", ["-d"], "partition"),  # a start that is not a multiple of 4
}


def expected_image(discs, disc, oracle):
    if oracle == "geteltorito":
        return geteltorito_image(discs[disc])
    disk = discs[f"{disc}.img"]
    return disk.read_bytes() if oracle == "disk" else first_partition(disk)


def source_args(wine, discs, disc, via):
    """The source argument for disc as a path or as drive E:, the drive set up."""
    if via == "path":
        return [win_path(discs[disc])]
    wine.set_cdroms({DRIVE: discs[disc]})
    return [f"{DRIVE.upper()}:"]


VIAS = ["path", "drive"]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("disc,options,oracle", CASES.values(), ids=CASES.keys())
def test_report(wine, discs, disc, options, oracle, via):
    image = expected_image(discs, disc, oracle)
    result = wine.run("tarbok", *options, *source_args(wine, discs, disc, via))
    report = expected_report(discs[disc]) + f"Image Size:\t{len(image)} bytes\n"
    assert (result.status, result.stdout, result.stderr) == (0, report, ""), result


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("disc,options,oracle", CASES.values(), ids=CASES.keys())
def test_extract(wine, discs, disc, options, oracle, via):
    image = expected_image(discs, disc, oracle)
    wine.clean_work()
    result = wine.run("tarbok", "-o", "boot.img", *options, *source_args(wine, discs, disc, via))
    report = (expected_report(discs[disc]) + f"Image Size:\t{len(image)} bytes\n"
              "\nThe output image has been saved in: boot.img\n")
    assert (result.status, result.stdout, result.stderr) == (0, report, ""), result
    written = (wine.work / "boot.img").read_bytes()
    assert (len(written), written == image) == (len(image), True)


# id: (disc, via, arguments before the source, status, whole stdout: "report",
#      "catalog" or "", stderr with {src} for the source as named)
FAILURES = {
    "data-path": ("data", "path", [], 3, "", "ERROR: {src} is not EL TORITO.\n"),
    "data-drive": ("data", "drive", [], 3, "", "ERROR: {src} is not EL TORITO.\n"),
    "key55-path": ("broken55", "path", [], 3, "catalog",
                   "ERROR: {src} has an invalid boot catalog.\n"),
    "keyAA-path": ("brokenAA", "path", [], 3, "catalog",
                   "ERROR: {src} has an invalid boot catalog.\n"),
    "key55-drive": ("broken55", "drive", [], 3, "catalog",
                    "ERROR: {src} has an invalid boot catalog.\n"),
    "no-folder": ("floppy", "path", ["-o", "nofolder\\boot.img"], 4, "report",
                  "ERROR: Cannot create nofolder\\boot.img.\n"),
}


@pytest.mark.parametrize("disc,via,args,status,stdout,stderr", FAILURES.values(),
                         ids=FAILURES.keys())
def test_refused(wine, discs, disc, via, args, status, stdout, stderr):
    wine.clean_work()
    source = source_args(wine, discs, disc, via)
    result = wine.run("tarbok", *args, *source)
    iso = discs["floppy" if disc.startswith("broken") else disc]
    if stdout == "catalog":
        expected_out = f"Catalog Sector:\t{isoinfo_boot(iso)['catalog']:x}\n"
    elif stdout == "report":
        expected_out = expected_report(iso) + f"Image Size:\t{len(geteltorito_image(iso))} bytes\n"
    else:
        expected_out = ""
    assert (result.status, result.stdout, result.stderr) == (
        status, expected_out, stderr.format(src=source[0])), result
    assert not (wine.work / "nofolder").exists()


@pytest.mark.parametrize("via", VIAS)
def test_truncated_copy(wine, discs, via):
    """An image that runs past the end of the source: the report and a size
    line that says it is cut, the bytes there are written, and status 7 with
    the message; never a plain success."""
    floppy = geteltorito_image(discs["floppy"])
    wine.clean_work()
    source = source_args(wine, discs, "truncated", via)
    result = wine.run("tarbok", "-o", "boot.img", *source)
    start = isoinfo_boot(discs["floppy"])["bootoff"] * SECTOR
    available = discs["truncated"].stat().st_size - start
    note = f"(cut at the end of the disc: {available} of {len(floppy)} bytes)"
    report = (expected_report(discs["floppy"]) + f"Image Size:\t{available} bytes {note}\n"
              "\nThe output image has been saved in: boot.img\n")
    err = (f"ERROR: {source[0]} cuts the boot image at the end of the disc: {available} of "
           f"{len(floppy)} bytes.\n")
    assert (result.status, result.stdout, result.stderr) == (7, report, err), result
    assert (wine.work / "boot.img").read_bytes() == floppy[:available]


# The output named as the source itself, by the same and by another name.
@pytest.mark.parametrize("out_name", ["same.iso", "D:\\same.iso", ".\\SAME.ISO"])
def test_output_is_source(wine, discs, out_name):
    wine.clean_work()
    shutil.copy(discs["floppy"], wine.work / "same.iso")
    before = (wine.work / "same.iso").read_bytes()
    result = wine.run("tarbok", "-o", out_name, "same.iso")
    assert (result.status, result.stderr) == (4, f"ERROR: Cannot create {out_name}.\n"), result
    assert (wine.work / "same.iso").read_bytes() == before


# id: (CD-ROM drives, or None to leave them, arguments, status, stdout, stderr)
COMMAND_LINES = {
    "help": (None, ["-?"], 0, expected_help("tarbok"), ""),
    "help-slash": (None, ["/?"], 0, expected_help("tarbok"), ""),
    "help-long": (None, ["--help"], 0, expected_help("tarbok"), ""),
    "help-upper": (None, ["--HELP"], 1, "", "ERROR: unknown option: --HELP.\n"),
    "no-cdrom": ({}, [], 3, "", "ERROR: No CD-ROM drives assigned.\n"),
}


@pytest.mark.parametrize("drives,args,status,stdout,stderr", COMMAND_LINES.values(),
                         ids=COMMAND_LINES.keys())
def test_command_line(wine, drives, args, status, stdout, stderr):
    if drives is not None:
        wine.set_cdroms(drives)
    result = wine.run("tarbok", *args)
    assert (result.status, result.stdout, result.stderr) == (status, stdout, stderr), result


def test_help_begins_with_the_fixed_lines(wine):
    result = wine.run("tarbok", "?")
    body = help_body("tarbok", result.stdout)
    assert result.status == 0 and body and body.startswith(FIXED_HELP_LINES), result


def test_first_cdrom(wine, discs):
    """With no source the first CD-ROM drive is reported."""
    wine.set_cdroms({DRIVE: discs["noemul"]})
    result = wine.run("tarbok")
    report = (expected_report(discs["noemul"])
              + f"Image Size:\t{len(geteltorito_image(discs['noemul']))} bytes\n")
    assert (result.status, result.stdout, result.stderr) == (0, report, ""), result
