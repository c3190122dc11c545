"""tarbok under Wine on discs of several boot catalog entries: -l checked
field by field against `xorriso -report_el_torito plain`, and the images of
-e N -o against the files put on the disc and against what
`osirrox -extract_boot_images` writes."""

import re
import shutil
from functools import lru_cache

import pytest

from disc_files import catalog_sector
from wine_harness import make_sparse, run_captured, win_path

MIB = 1024 * 1024

# xorriso's names for platforms and emulations, as tarbok's list names them.
PLATFORMS = {"BIOS": "80x86", "PPC": "Power PC", "Mac": "Mac", "UEFI": "UEFI"}
EMULATIONS = {"none": "no emulation", "fd1.2": "1.2 meg floppy", "fd1.4": "1.44 meg floppy",
              "fd2.8": "2.88 meg floppy", "hd": "hard disk"}

LIST_HEADER = "Entry Platform   Boot Media            Seg  Sys Count     Sector         Size\n"
ROW = re.compile(r"^ *(\d+) (.{10}) (yes |no  ) (.{16}) ([0-9a-f]{4}) ([0-9a-f]{2})  +(\d+)"
                 r" +(\d+) +(\d+|\?)$")
FILE_LINE = re.compile(r"^      file (.*) \((\d+) bytes\)$")


# Time limit of the tools that make and read the discs.
TOOL_TIMEOUT = 300


def run_tool(argv, text=False):
    """Runs a tool that makes or reads the discs; its failure fails the test."""
    return run_captured(argv, timeout=TOOL_TIMEOUT, check=True, text=text)


def fat_image(path, kib):
    """A FAT file system of kib KiB made by mkfs.fat in a sparse file."""
    make_sparse(path, kib * 1024)
    run_tool(["mkfs.fat", path])
    return path


def mkisofs(iso, staging, *boot_args):
    run_tool(["xorriso", "-as", "mkisofs", "-quiet", "-o", iso, *boot_args, staging])
    return iso


@pytest.fixture(scope="module")
def discs(images):
    """name -> ISO path; grub's entry is None when grub-mkrescue cannot make one."""
    root = images / "entries"
    shutil.rmtree(root, ignore_errors=True)
    found = {}
    staging = root / "tree"
    (staging / "boot").mkdir(parents=True)
    # A 2048-byte loader: four virtual sectors, all of the file.
    (staging / "boot" / "loader.bin").write_bytes(bytes(range(256)) * 8)
    fat_image(staging / "efi.img", 2880)
    # A BIOS loader as the default entry, a UEFI image in a section after it.
    found["bios_uefi"] = mkisofs(root / "bios_uefi.iso", staging, "-b", "boot/loader.bin",
                                 "-no-emul-boot", "-boot-load-size", "4", "-eltorito-alt-boot",
                                 "-e", "efi.img", "-no-emul-boot")
    # A floppy default entry, a no-emulation loader and a UEFI image.
    fat_image(staging / "floppy.img", 1440)
    found["three"] = mkisofs(root / "three.iso", staging, "-b", "floppy.img",
                             "-eltorito-alt-boot", "-b", "boot/loader.bin", "-no-emul-boot",
                             "-boot-load-size", "4", "-eltorito-alt-boot", "-e", "efi.img",
                             "-no-emul-boot")
    # A UEFI image of 40 MiB, past what a 16-bit count of virtual sectors holds.
    big = root / "big"
    big.mkdir()
    fat_image(big / "efi.img", 40 * 1024)
    found["big_uefi"] = mkisofs(root / "big_uefi.iso", big, "-e", "efi.img", "-no-emul-boot")
    # grub-mkrescue with its i386-pc and x86_64-efi platforms.
    tree = root / "grub-tree"
    tree.mkdir()
    (tree / "hello.txt").write_text("hello\n")
    grub = run_captured(["grub-mkrescue", "-o", root / "grub.iso", tree], timeout=TOOL_TIMEOUT)
    found["grub"] = root / "grub.iso" if grub.returncode == 0 else None
    found["grub_error"] = grub.stderr.decode(errors="replace")[-400:]
    yield found
    for cache in (xorriso_entries, disc_file, osirrox_images):
        cache.cache_clear()
    shutil.rmtree(root, ignore_errors=True)


def disc(discs, name):
    if discs[name] is None:
        pytest.skip(f"grub-mkrescue made no disc: {discs['grub_error']}")
    return discs[name]


@lru_cache(maxsize=None)
def xorriso_entries(iso):
    """The entries of `xorriso -report_el_torito plain`, in order: dicts of
    platform, bootable, emulation, segment, system, count, lba and path."""
    text = run_tool(["xorriso", "-indev", iso, "-report_el_torito", "plain"], text=True).stdout
    entries = {}
    for m in re.finditer(r"^El Torito boot img :\s+(\d+)\s+(\S+)\s+([yn])\s+(\S+)\s+0x([0-9a-f]+)"
                         r"\s+0x([0-9a-f]+)\s+(\d+)\s+(\d+)\s*$", text, re.M):
        n, platform, bootable, emulation, segment, system, count, lba = m.groups()
        entries[int(n)] = dict(platform=platform, bootable=bootable, emulation=emulation,
                               segment=int(segment, 16), system=int(system, 16),
                               count=int(count), lba=int(lba))
    for m in re.finditer(r"^El Torito img path :\s+(\d+)\s+(\S.*)$", text, re.M):
        entries[int(m.group(1))]["path"] = m.group(2).strip()
    assert entries and sorted(entries) == list(range(1, len(entries) + 1)), text
    return [entries[n] for n in sorted(entries)]


@lru_cache(maxsize=None)
def disc_file(iso, path):
    """The bytes of the file at path on the disc, as osirrox extracts it."""
    out = iso.with_name(iso.name + ".files") / path.lstrip("/")
    out.parent.mkdir(parents=True, exist_ok=True)
    if not out.exists():
        run_tool(["osirrox", "-indev", iso, "-extract", path, out])
    return out.read_bytes()


@lru_cache(maxsize=None)
def osirrox_images(iso):
    """N -> the bytes of eltorito_imgN_*.img that osirrox writes for iso."""
    folder = iso.with_name(iso.name + ".boot")
    shutil.rmtree(folder, ignore_errors=True)
    run_tool(["osirrox", "-indev", iso, "-extract_boot_images", folder])
    found = {}
    for p in folder.glob("eltorito_img*_*.img"):
        found[int(re.match(r"eltorito_img(\d+)_", p.name).group(1))] = p.read_bytes()
    return found


def expected_image(iso, entry):
    """The bytes of the entry's image as put on the disc: a no-emulation BIOS
    entry loads count x 512 bytes of its file; a UEFI or floppy image is the
    whole file."""
    data = disc_file(iso, entry["path"])
    if entry["emulation"] == "none" and entry["platform"] != "UEFI":
        return data[:entry["count"] * 512]
    return data


DISCS = ["bios_uefi", "three", "big_uefi", "grub"]


@pytest.mark.parametrize("name", DISCS)
def test_list_matches_xorriso(wine, discs, name):
    iso = disc(discs, name)
    entries = xorriso_entries(iso)
    result = wine.run("tarbok", "-l", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    lines = result.stdout.splitlines(keepends=True)
    assert lines[0] == f"Boot record in sector 17, boot catalog in sector {catalog_sector(iso)}\n"
    assert lines[1] == LIST_HEADER
    # Each row, and the file line after it.
    rows = [(line, lines[i + 1]) for i, line in enumerate(lines) if ROW.match(line.rstrip("\n"))]
    assert len(rows) == len(entries), result.stdout
    for n, ((line, after), entry) in enumerate(zip(rows, entries), start=1):
        m = ROW.match(line.rstrip("\n"))
        number, platform, bootable, media, segment, system, count, sector, size = m.groups()
        file = FILE_LINE.match(after.rstrip("\n"))
        assert file, after
        assert file.group(1) == entry["path"], after
        assert int(file.group(2)) == len(disc_file(iso, entry["path"])), after
        assert int(number) == n
        assert platform.rstrip() == PLATFORMS[entry["platform"]], line
        assert bootable.rstrip() == ("yes" if entry["bootable"] == "y" else "no"), line
        assert media.rstrip() == EMULATIONS[entry["emulation"]], line
        assert int(segment, 16) == (entry["segment"] or 0x7C0), line
        assert int(system, 16) == entry["system"], line
        assert int(count) == entry["count"], line
        assert int(sector) == entry["lba"], line
        assert int(size) == len(expected_image(iso, entry)), line


@pytest.mark.parametrize("name", DISCS)
def test_extract_each_entry(wine, discs, name):
    iso = disc(discs, name)
    osirrox = osirrox_images(iso)
    for n, entry in enumerate(xorriso_entries(iso), start=1):
        image = expected_image(iso, entry)
        wine.clean_work()
        result = wine.run("tarbok", "-e", str(n), "-o", "entry.img", win_path(iso))
        tail = f"Image Size:\t{len(image)} bytes\n\nThe output image has been saved in: entry.img\n"
        assert (result.status, result.stderr) == (0, ""), result
        assert f"\nImage Sector:\t{entry['lba']:x}\n" in result.stdout, result.stdout
        assert result.stdout.endswith(tail), result.stdout
        written = (wine.work / "entry.img").read_bytes()
        assert (n, len(written), written == image) == (n, len(image), True)
        # osirrox writes the whole boot file where tarbok writes the
        # sectors a BIOS loads: there its image begins with tarbok's.
        assert osirrox[n][:len(written)] == written, n
        if entry["emulation"] != "none" or entry["platform"] == "UEFI":
            assert len(osirrox[n]) == len(written), n


def test_big_uefi_image_is_the_whole_file_system(discs):
    """The 40 MiB image's entry records a token count, not its size."""
    iso = disc(discs, "big_uefi")
    (entry,) = xorriso_entries(iso)
    assert entry["platform"] == "UEFI" and entry["count"] * 512 < 40 * MIB
    assert len(expected_image(iso, entry)) == 40 * MIB


def test_entries_by_drive(wine, discs):
    """From CD-ROM drive E:, the list and entry 3 of the three-entry disc."""
    iso = disc(discs, "three")
    wine.set_cdroms({"e": iso})
    listed = wine.run("tarbok", "-l", "E:")
    by_path = wine.run("tarbok", "-l", win_path(iso))
    assert (listed.status, listed.stdout, listed.stderr) == (0, by_path.stdout, ""), listed
    wine.clean_work()
    result = wine.run("tarbok", "-e3", "-o", "uefi.img", "E:")
    assert (result.status, result.stderr) == (0, ""), result
    entry = xorriso_entries(iso)[2]
    assert (wine.work / "uefi.img").read_bytes() == expected_image(iso, entry)


def test_default_report_unchanged_and_entry_one(wine, discs):
    """Entry 1 is the default entry: -e 1 prints what the run without options
    prints."""
    iso = disc(discs, "bios_uefi")
    plain = wine.run("tarbok", win_path(iso))
    first = wine.run("tarbok", "-e", "1", win_path(iso))
    assert (plain.status, first.status, first.stdout, first.stderr) == (0, 0, plain.stdout, "")
    assert plain.stdout.startswith("Catalog Sector:\t")
    assert plain.stdout.endswith("Image Size:\t2048 bytes\n")


# id: (arguments before the source, status, stderr with {src} for the source)
REFUSALS = {
    "past-the-end": (["-e", "4"], 3,
                     "ERROR: {src} has no boot entry 4: its catalog has 3 entries.\n"),
    "zero": (["-e0"], 1, "ERROR: invalid entry number: 0.\n"),
    "not-a-number": (["-e", "x"], 1, "ERROR: invalid entry number: x.\n"),
    "list-and-output": (["-l", "-o", "x.img"], 1, "ERROR: -l cannot be used with -o.\n"),
}


@pytest.mark.parametrize("args,status,stderr", REFUSALS.values(), ids=REFUSALS.keys())
def test_refused(wine, discs, args, status, stderr):
    iso = disc(discs, "three")
    result = wine.run("tarbok", *args, win_path(iso))
    assert (result.status, result.stderr) == (status, stderr.format(src=win_path(iso))), result
