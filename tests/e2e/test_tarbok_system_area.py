"""tarbok under Wine on discs that boot from a USB stick as well: the system
area of -l checked partition for partition against
`xorriso -report_system_area plain`, `sfdisk --json` and `gdisk -l`, -p N -o
against the partitions' bytes; the sizes from the file tree against what
osirrox extracts; a catalog damaged in part, an ID string with control
bytes, and -e all. The discs come from tests/fixtures/make_hybrid_isos.sh."""

import json
import re
import shutil
import uuid
from functools import lru_cache
from pathlib import Path

import pytest

import preload
from wine_harness import run_captured, win_path

REPO = Path(__file__).resolve().parents[2]

TYPE_NAMES = {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B": "EFI System",
              "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7": "Basic data",
              "48465300-0000-11AA-AA11-00306543ECAC": "HFS+"}
PART_ROW = re.compile(r"^ *([mga]?)(\d+) (yes |no  |-   ) +(\d+) +(\d+) +(\S+) +(\S+) "
                      r"(\S+(?: data| System)?)(?: +(.*))?$")
HYBRIDS = ["mbr_gpt", "appended", "isohybrid", "grub", "slot3_isohybrid", "slot3_appended",
           "apm"]


def gpt_type_name(guid):
    """The list's name of a GPT type GUID: its known name, or the GUID."""
    return TYPE_NAMES.get(guid, guid)


def run_tool(argv, text=False):
    return run_captured(argv, timeout=300, check=True, text=text)


@pytest.fixture(scope="module")
def discs(images):
    folder = images / "hybrid"
    run_tool(["sh", str(REPO / "tests/fixtures/make_hybrid_isos.sh"), str(folder)])
    return {p.stem: p for p in folder.iterdir()}


def disc(discs, name):
    if name not in discs:
        pytest.skip(f"the fixture script made no {name}.iso")
    return discs[name]


def listed_partitions(stdout):
    """The system area's rows of tarbok -l: dicts of label (the number as -p
    takes it), number, scheme, boot, start, blocks, type and name, in the
    list's order. A type or name too long for its row follows on a line of
    its own."""
    rows, scheme, unit = [], None, 512
    for line in stdout.splitlines():
        if line.startswith("MBR partition table"):
            scheme, unit = "mbr", 512
        elif line.startswith("GPT at "):
            scheme, unit = "gpt", int(re.match(r"GPT at (\d+)-byte", line).group(1))
        elif line.startswith("Apple partition map"):
            scheme, unit = "apm", int(re.search(r"(\d+)-byte blocks", line).group(1))
        elif scheme and (m := PART_ROW.match(line)):
            prefix, n, boot, start, blocks, _, _, type_name, name = m.groups()
            rows.append(dict(label=prefix + n, number=int(n), scheme=scheme, boot=boot.strip(),
                             start=int(start), blocks=int(blocks), type=type_name,
                             name=name or "", unit=unit))
        elif rows and line.startswith("      type "):
            rows[-1]["type"] = line[len("      type "):]
        elif rows and line.startswith("      name "):
            rows[-1]["name"] = line[len("      name "):]
    return rows


@lru_cache(maxsize=None)
def xorriso_area(iso):
    """`xorriso -report_system_area plain`: MBR rows, GPT partitions and APM
    names."""
    text = run_tool(["xorriso", "-indev", str(iso), "-report_system_area", "plain"],
                    text=True).stdout
    mbr = [dict(slot=int(k), boot=int(b, 16) == 0x80, type=int(t, 16), start=int(s),
                blocks=int(n))
           for k, b, t, s, n in re.findall(r"^MBR partition +: +(\d+) +0x(\w+) +0x(\w+) +(\d+) "
                                           r"+(\d+)$", text, re.M)]
    gpt = {}
    for key, n, value in re.findall(r"^GPT (start and size|type GUID|partname local) *: +(\d+)"
                                    r"  (.*)$", text, re.M):
        gpt.setdefault(int(n), {})[key] = value.strip()
    apm = {}
    for key, n, value in re.findall(r"^APM (partition name|partition type|start and size) *: +"
                                    r"(\d+)  (.*)$", text, re.M):
        part = apm.setdefault(int(n), {})
        if key == "start and size":
            part["start"], part["size"] = map(int, value.split())
        else:
            part[key.split()[1]] = value.strip()
    return text, mbr, [gpt[n] for n in sorted(gpt)], apm


def sfdisk(iso):
    return json.loads(run_tool(["sfdisk", "--json", str(iso)], text=True).stdout)["partitiontable"]


@pytest.fixture(scope="module")
def listings(wine, discs):
    found = {}
    for name in HYBRIDS:
        if name in discs:
            found[name] = wine.run("tarbok", "-l", win_path(discs[name]))
    return found


@pytest.mark.parametrize("name", HYBRIDS)
def test_system_area_matches_xorriso(listings, discs, name):
    iso = disc(discs, name)
    result = listings[name]
    assert (result.status, result.stderr) == (0, ""), result
    text, mbr, gpt, apm = xorriso_area(iso)
    rows = listed_partitions(result.stdout)
    mbr_rows = [r for r in rows if r["scheme"] == "mbr"]
    gpt_rows = [r for r in rows if r["scheme"] == "gpt"]
    assert [(r["boot"] == "yes", int(r["type"], 16), r["start"], r["blocks"]) for r in mbr_rows] == [
        (p["boot"], p["type"], p["start"], p["blocks"]) for p in mbr], (result.stdout, text)
    assert [(r["start"], r["blocks"], r["type"], r["name"]) for r in gpt_rows] == [
        (*map(int, p["start and size"].split()),
         gpt_type_name(str(uuid.UUID(bytes_le=bytes.fromhex(p["type GUID"]))).upper()),
         p.get("partname local", "")) for p in gpt], (result.stdout, text)
    # isohybrid-style: partition 1 of type 0x00, 0x17 or 0xCD from the start over the ISO.
    iso_blocks = int(re.search(r"^ISO image size/512 : (\d+)$", text, re.M).group(1))
    isohybrid = bool(mbr) and mbr[0]["slot"] == 1 and mbr[0]["type"] in (0x00, 0x17, 0xCD) \
        and mbr[0]["start"] < 64 \
        and mbr[0]["start"] + mbr[0]["blocks"] >= iso_blocks
    assert ("(isohybrid: partition 1 covers the ISO)" in result.stdout) == isohybrid
    if gpt:
        assert " (CRC32 good), " in result.stdout and " entries used (CRC32 good)" in result.stdout
    # The map's partitions as xorriso numbers them, after the map's own entry.
    apm_rows = [r for r in rows if r["scheme"] == "apm"]
    assert [(r["number"], r["name"], r["type"], r["start"], r["blocks"]) for r in apm_rows] == [
        (n, p["name"], p["type"], p["start"], p["size"]) for n, p in apm.items()], (result.stdout,
                                                                                   text)


@pytest.mark.parametrize("name", HYBRIDS)
def test_system_area_matches_sfdisk_and_gdisk(listings, discs, name):
    iso = disc(discs, name)
    rows = listed_partitions(listings[name].stdout)
    table = sfdisk(iso)
    # The numbers that sfdisk gives the partitions, at the end of their node names.
    numbers = [int(re.search(r"(\d+)$", p["node"]).group(1)) for p in table["partitions"]]
    gpt = [r for r in rows if r["scheme"] == "gpt"]
    if gpt:
        # gdisk, told to take the GPT where a hybrid MBR stands beside it: each
        # entry it shows has tarbok's number, start and end (it leaves out
        # an entry over its own structures, which tarbok shows).
        listing = run_captured(["gdisk", "-l", str(iso)], timeout=300, check=True, text=True,
                               input_bytes=b"2\n").stdout
        shown = re.findall(r"^ +(\d+) +(\d+) +(\d+) +\S+ \S+ +\w{4} ", listing, re.M)
        assert shown, listing
        assert {(int(n), int(s), int(e)) for n, s, e in shown} <= {
            (r["number"], r["start"], r["start"] + r["blocks"] - 1) for r in gpt}, listing
    if table["label"] == "dos":
        mbr = [r for r in rows if r["scheme"] == "mbr"]
        assert [r["number"] for r in mbr] == numbers, listings[name].stdout
        # fdisk names them alike.
        fdisk = run_tool(["fdisk", "-l", str(iso)], text=True).stdout
        assert [r["number"] for r in mbr] == [
            int(n) for n in re.findall(rf"^{re.escape(str(iso))}(\d+) ", fdisk, re.M)], fdisk
        assert [(r["start"], r["blocks"], int(r["type"], 16), r["boot"] == "yes") for r in mbr] == [
            (p["start"], p["size"], int(p["type"], 16), p.get("bootable", False))
            for p in table["partitions"]]
        return
    # A protective MBR: sfdisk and gdisk read the GPT.
    assert [r["number"] for r in gpt] == numbers, listings[name].stdout
    assert [(r["start"], r["blocks"], r["name"]) for r in gpt] == [
        (p["start"], p["size"], p.get("name", "")) for p in table["partitions"]]
    assert [r["type"] for r in gpt] == [gpt_type_name(p["type"]) for p in table["partitions"]]
    listing = run_tool(["gdisk", "-l", str(iso)], text=True).stdout
    parts = re.findall(r"^ +(\d+) +(\d+) +(\d+) +\S+ \S+ +\w{4} +(.*)$", listing, re.M)
    assert [(r["number"], r["start"], r["start"] + r["blocks"] - 1, r["name"]) for r in gpt] == [
        (int(n), int(s), int(e), n_.strip()) for n, s, e, n_ in parts], listing


@pytest.mark.parametrize("name", HYBRIDS)
def test_partition_extraction(wine, listings, discs, name):
    """-p N -o writes exactly the partition's extent, cut at the disc's end."""
    iso = disc(discs, name)
    data = iso.read_bytes()
    rows = listed_partitions(listings[name].stdout)
    assert rows
    for row in rows:
        unit = row["unit"]
        start, length = row["start"] * unit, row["blocks"] * unit
        want = data[start:start + length]
        wine.clean_work()
        result = wine.run("tarbok", "-p", row["label"], "-o", "part.img", win_path(iso))
        assert (result.status, result.stderr) == (0, ""), result
        assert result.stdout.startswith(f"Partition {row['label']}: byte {start}, {len(want)} bytes")
        written = (wine.work / "part.img").read_bytes()
        assert (row["label"], len(written), written == want) == (row["label"], len(want), True)


@pytest.mark.parametrize("name", ["slot3_isohybrid", "slot3_appended"])
def test_partition_in_slot_3(wine, listings, discs, name):
    """isohybrid -e 3 and -append_partition 3: -p 3 names slot 3."""
    iso = disc(discs, name)
    mbr = [r for r in listed_partitions(listings[name].stdout) if r["scheme"] == "mbr"]
    assert 3 in [r["number"] for r in mbr], listings[name].stdout
    slot3 = next(r for r in mbr if r["number"] == 3)
    result = wine.run("tarbok", "-p", "3", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    assert result.stdout == f"Partition 3: byte {slot3['start'] * 512}, {slot3['blocks'] * 512} bytes\n"


def test_apm_partition_extraction(wine, listings, discs):
    """-p a1 writes the Apple partition map's first partition (the UEFI
    image of -isohybrid-apm-hfsplus); the MBR's rows stay plain, the GPT's
    take g."""
    iso = disc(discs, "apm")
    rows = listed_partitions(listings["apm"].stdout)
    assert {(r["scheme"], r["label"].rstrip("0123456789")) for r in rows} == {
        ("mbr", ""), ("gpt", "g"), ("apm", "a")}, listings["apm"].stdout
    wine.clean_work()
    result = wine.run("tarbok", "-p", "a1", "-o", "apm.img", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    assert (wine.work / "apm.img").read_bytes() == discs["efi"].read_bytes()
    listed = listings["apm"].stdout
    assert "\n      file /efi.img (2949120 bytes)\n" in listed.split("Apple partition map")[1]
    assert max(len(line) for line in listed.splitlines()) < 80


def test_appended_partition_is_the_efi_image(wine, discs):
    """The UEFI image appended by -append_partition 2 0xef: partition 2."""
    iso = disc(discs, "appended")
    wine.clean_work()
    result = wine.run("tarbok", "-p2", "-oesp.img", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    assert (wine.work / "esp.img").read_bytes() == discs["efi"].read_bytes()


@lru_cache(maxsize=None)
def osirrox_file(iso, path, work):
    out = Path(work) / (iso.stem + path.replace("/", "_"))
    run_tool(["osirrox", "-indev", str(iso), "-extract", path, str(out)])
    return out.read_bytes()


# disc: (entry, the image's path on the disc, its length)
TREE_SIZED = {"esp_mbr": (2, "/esp.img", 65536), "fat_big": (1, "/fat.img", 65536),
              "empty_before": (1, "/efi.img", 2949120)}


@pytest.mark.parametrize("name", TREE_SIZED)
def test_uefi_image_is_its_whole_file(wine, discs, images, name):
    """A UEFI entry with the sector count 0 whose image is no FAT, whose FAT
    claims twice its file, or whose file shares its extent with an empty file
    before it: the image is its file, as osirrox extracts it."""
    iso = disc(discs, name)
    entry, path, length = TREE_SIZED[name]
    want = osirrox_file(iso, path, str(images))
    assert len(want) == length
    wine.clean_work()
    result = wine.run("tarbok", "-e", str(entry), "-o", "efi.img", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    assert result.stdout.endswith(f"Image Size:\t{length} bytes\n\n"
                                  "The output image has been saved in: efi.img\n")
    assert (wine.work / "efi.img").read_bytes() == want
    listed = wine.run("tarbok", "-l", win_path(iso))
    assert f"\n      file {path} ({length} bytes)\n" in listed.stdout, listed.stdout
    if entry == 1:
        # A plain run sizes a UEFI default entry by its file as well.
        wine.clean_work()
        plain = wine.run("tarbok", "-o", "efi.img", win_path(iso))
        assert (plain.status, plain.stdout) == (0, result.stdout), plain
        assert (wine.work / "efi.img").read_bytes() == want


def test_catalog_damaged_after_entry_two(wine, discs):
    iso = disc(discs, "damaged")
    stop = (f"ERROR: {win_path(iso)} has a damaged boot catalog: the walk stopped at entry 3, "
            "catalog offset 160: no section entry where one must stand.\n")
    listed = wine.run("tarbok", "-l", win_path(iso))
    assert (listed.status, listed.stderr) == (3, stop), listed
    assert [line.split()[0] for line in listed.stdout.splitlines()
            if re.match(r"^ +\d+ ", line) and "no emulation" in line] == ["1", "2"]
    plain = wine.run("tarbok", win_path(iso))
    assert (plain.status, plain.stderr) == (0, ""), plain
    for n in ("1", "2"):
        wine.clean_work()
        result = wine.run("tarbok", "-e", n, "-o", "entry.img", win_path(iso))
        assert (result.status, result.stderr) == (0, ""), result
    first = wine.run("tarbok", "-e", "1", win_path(iso))
    assert first.stdout == plain.stdout
    third = wine.run("tarbok", "-e", "3", win_path(iso))
    assert (third.status, third.stderr) == (3, stop), third


def test_id_string_with_control_bytes(wine, discs):
    iso = disc(discs, "escape_id")
    plain = wine.run("tarbok", win_path(iso))
    listed = wine.run("tarbok", "-l", win_path(iso))
    assert (plain.status, listed.status) == (0, 0), (plain, listed)
    assert "\nID String:\tESC.[2J..HERE\n" in plain.stdout, plain.stdout
    assert "\n      id ESC.[2J..HERE\n" in listed.stdout, listed.stdout
    for text in (plain.stdout, listed.stdout):
        assert "\x1b" not in text and "\r" not in text


def test_extract_all(wine, discs):
    iso = disc(discs, "escape_id")  # three entries: 4 and 2 loaded sectors, a UEFI image
    wine.clean_work()
    result = wine.run("tarbok", "-e", "all", "-o", "entry", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    assert result.stdout == ("Entry 1: 2048 bytes saved in entry1.img\n"
                             "Entry 2: 1024 bytes saved in entry2.img\n"
                             "Entry 3: 2949120 bytes saved in entry3.img\n")
    loader = (wine.work / "entry1.img").read_bytes()
    assert (wine.work / "entry2.img").read_bytes() == loader[:1024]
    assert (wine.work / "entry3.img").read_bytes() == discs["efi"].read_bytes()


def lba_of(iso, path):
    """The first sector of a file on the disc, as xorriso reports it."""
    text = run_tool(["xorriso", "-indev", str(iso), "-find", path, "-exec", "report_lba", "--"],
                    text=True).stdout
    return int(re.search(r"^File data lba: +\d+ , +(\d+) ,", text, re.M).group(1))


def iso_volume_bytes(iso):
    text = run_tool(["isoinfo", "-d", "-i", str(iso)], text=True).stdout
    return int(re.search(r"^Volume size is: (\d+)$", text, re.M).group(1)) * 2048


def test_file_cut_at_one_mib(wine, discs, images):
    """mbr_gpt.iso cut at 1 MiB, as a broken download: -l says where the file
    ends and marks the UEFI entry and every partition past it (status 7);
    -e 2 -o writes the bytes there are, with the note, and status 7."""
    whole = disc(discs, "mbr_gpt")
    cut = images / "cut_1mib.iso"
    cut.write_bytes(whole.read_bytes()[:1 << 20])
    listed = wine.run("tarbok", "-l", win_path(cut))
    assert listed.status == 7, listed
    assert listed.stderr == (f"ERROR: {win_path(cut)}: a boot image or partition is cut at the "
                             "end of the disc.\n")
    volume = iso_volume_bytes(whole)
    assert f"\nThe file ends at byte 1048576, before the volume's end at byte {volume}\n" in \
        listed.stdout, listed.stdout
    efi_start = lba_of(whole, "/efi.img") * 2048
    there = (1 << 20) - efi_start
    efi = discs["efi"].read_bytes()
    assert (f"      file /efi.img ({len(efi)} bytes)\n"
            f"      cut at the end of the disc: {there} of {len(efi)} bytes\n") in listed.stdout
    rows = listed_partitions(listed.stdout)
    cut_lines = listed.stdout.count("      cut at the end of the disc: ")
    # The UEFI entry, and every partition that ends past 1 MiB.
    assert cut_lines == 1 + sum((r["start"] + r["blocks"]) * r["unit"] > 1 << 20 for r in rows)
    assert max(len(line) for line in listed.stdout.splitlines()) < 80
    wine.clean_work()
    result = wine.run("tarbok", "-e", "2", "-o", "efi.img", win_path(cut))
    assert result.status == 7, result
    assert f"\nImage Size:\t{there} bytes (cut at the end of the disc: {there} of {len(efi)} " \
           "bytes)\n" in result.stdout, result.stdout
    assert result.stderr == (f"ERROR: {win_path(cut)} cuts the boot image at the end of the "
                             f"disc: {there} of {len(efi)} bytes.\n")
    assert (wine.work / "efi.img").read_bytes() == efi[:there]
    # The whole disc says nothing of the kind.
    listed = wine.run("tarbok", "-l", win_path(whole))
    assert (listed.status, "cut at the end" in listed.stdout) == (0, False), listed


def test_cut_download_through_a_drive(wine, discs, images):
    """The disc cut at 1 MiB in a drive: -e 2 -o gives what the file path
    gives, the bytes there are with the note and status 7."""
    whole = disc(discs, "mbr_gpt")
    cut = images / "cut_drive.iso"
    cut.write_bytes(whole.read_bytes()[:1 << 20])
    there = (1 << 20) - lba_of(whole, "/efi.img") * 2048
    efi = discs["efi"].read_bytes()
    wine.set_cdroms({"e": cut})
    wine.clean_work()
    result = wine.run("tarbok", "-e", "2", "-o", "efi.img", "E:")
    wine.set_cdroms({})
    assert (result.status, result.stderr) == (
        7, f"ERROR: E: cuts the boot image at the end of the disc: {there} of {len(efi)} "
           "bytes.\n"), result
    assert (wine.work / "efi.img").read_bytes() == efi[:there]


def test_file_ending_mid_sector(wine, discs, images):
    """An ISO cut at the last byte of its UEFI image, in the middle of a
    sector: -e 2 and -p (the GPT entry at the image) give the image whole
    from the file; the same file as a drive gives the same bytes, as far as
    its whole sectors go, and says it is cut."""
    efi = discs["efi"].read_bytes() + b"tail of an odd length"
    root = images / "odd_root"
    root.mkdir(exist_ok=True)
    (root / "efi.img").write_bytes(efi)
    full = images / "odd_full.iso"
    run_tool(["xorriso", "-report_about", "SORRY", "-as", "mkisofs", "-quiet", "-o", str(full),
              "-e", "efi.img", "-no-emul-boot", "-isohybrid-gpt-basdat", str(root)])
    start = lba_of(full, "/efi.img") * 2048
    odd = images / "odd.iso"
    odd.write_bytes(full.read_bytes()[:start + len(efi)])
    assert len(efi) % 2048 != 0 and odd.stat().st_size % 2048 != 0
    wine.clean_work()
    result = wine.run("tarbok", "-e", "1", "-o", "efi.img", win_path(odd))
    assert (result.status, result.stderr) == (0, ""), result
    assert f"\nImage Size:\t{len(efi)} bytes\n" in result.stdout
    assert (wine.work / "efi.img").read_bytes() == efi
    listed = wine.run("tarbok", "-l", win_path(odd))
    gpt = [r for r in listed_partitions(listed.stdout)
           if r["scheme"] == "gpt" and r["start"] * r["unit"] == start]
    if gpt:
        wine.clean_work()
        part = wine.run("tarbok", "-p", gpt[0]["label"], "-o", "part.img", win_path(odd))
        assert part.status in (0, 7), part
        assert (wine.work / "part.img").read_bytes() == efi[:gpt[0]["blocks"] * 512]
    wine.set_cdroms({"e": odd})
    wine.clean_work()
    drive = wine.run("tarbok", "-e", "1", "-o", "efi.img", "E:")
    wine.set_cdroms({})
    written = (wine.work / "efi.img").read_bytes() if (wine.work / "efi.img").exists() else b""
    assert written == efi[:len(written)]
    assert drive.status == (0 if len(written) == len(efi) else 7), drive
    # A drive reads whole sectors: at most the partial last one is missing.
    assert len(efi) - len(written) < 2048


def test_logical_partitions_as_fdisk_numbers_them(wine, discs, images):
    """appended.iso given a new MBR by sfdisk with an extended partition of
    two logical ones after the ISO: -l numbers them 5 and 6 with fdisk and
    sfdisk, and -p 6 writes the second."""
    iso = images / "extended.iso"
    data = bytearray(disc(discs, "appended").read_bytes())
    blocks = len(data) // 512 + 64
    data += bytes(5 * 1024 * 1024 - len(data))
    iso.write_bytes(data)
    script = (f"label: dos\nstart=160, size=5760, type=ef\n"
              f"start={blocks}, size=3000, type=5\n"
              f"start={blocks + 64}, size=1000, type=83\n"
              f"start={blocks + 1200}, size=800, type=c\n")
    run_captured(["sfdisk", "--no-reread", "--wipe", "never", "-q", str(iso)], timeout=60,
                 check=True, input_bytes=script.encode())
    listed = wine.run("tarbok", "-l", win_path(iso))
    assert (listed.status, listed.stderr) == (0, ""), listed
    mbr = [r for r in listed_partitions(listed.stdout) if r["scheme"] == "mbr"]
    table = sfdisk(iso)
    assert [(r["number"], r["start"], r["blocks"], int(r["type"], 16)) for r in mbr] == [
        (int(re.search(r"(\d+)$", p["node"]).group(1)), p["start"], p["size"], int(p["type"], 16))
        for p in table["partitions"]], listed.stdout
    fdisk = run_tool(["fdisk", "-l", str(iso)], text=True).stdout
    assert [r["number"] for r in mbr] == [
        int(n) for n in re.findall(rf"^{re.escape(str(iso))}(\d+) ", fdisk, re.M)], fdisk
    wine.clean_work()
    result = wine.run("tarbok", "-p", "6", "-o", "part.img", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    six = next(r for r in mbr if r["number"] == 6)
    assert (wine.work / "part.img").read_bytes() == \
        bytes(data[six["start"] * 512:(six["start"] + six["blocks"]) * 512])


def test_five_thousand_directories_before_the_image(wine, discs, images):
    """5,000 directories sorted before the folder of a UEFI image of a length
    that is no whole count of sectors: the walk reaches it, and the image is
    its file, as osirrox extracts it."""
    root = images / "many_dirs"
    for i in range(5000):
        (root / f"a{i:04d}").mkdir(parents=True, exist_ok=True)
    (root / "zefi").mkdir(exist_ok=True)
    efi = discs["efi"].read_bytes() + bytes(100)
    (root / "zefi" / "efi.img").write_bytes(efi)
    iso = images / "many_dirs.iso"
    run_tool(["xorriso", "-report_about", "SORRY", "-as", "mkisofs", "-quiet", "-o", str(iso),
              "-e", "zefi/efi.img", "-no-emul-boot", str(root)])
    listed = wine.run("tarbok", "-l", win_path(iso))
    assert (listed.status, listed.stderr) == (0, ""), listed
    assert f"      file /zefi/efi.img ({len(efi)} bytes)\n" in listed.stdout, listed.stdout
    assert re.search(rf" {len(efi)}\n      file /zefi/efi.img", listed.stdout), listed.stdout
    wine.clean_work()
    result = wine.run("tarbok", "-o", "efi.img", win_path(iso))
    assert (result.status, result.stderr) == (0, ""), result
    assert (wine.work / "efi.img").read_bytes() == osirrox_file(iso, "/zefi/efi.img", str(images))


def test_media_byte_0f_on_an_image_of_no_fat(wine, discs, images):
    """A loader whose entry's media byte is 0x0F and whose first sector
    claims 49,152 bytes per sector: no size in -l ('?', status 6), the
    sector count's 2048 bytes in a plain run."""
    iso = images / "media0f.iso"
    shutil.copy(disc(discs, "isohybrid"), iso)
    with open(iso, "r+b") as f:
        f.seek(17 * 2048 + 71)
        catalog = int.from_bytes(f.read(4), "little") * 2048
        f.seek(catalog + 33)
        f.write(b"\x0f")
        f.seek(catalog + 40)
        loader = int.from_bytes(f.read(4), "little") * 2048
        f.seek(loader + 11)
        f.write((49152).to_bytes(2, "little"))
        f.seek(loader + 32)
        f.write((32768).to_bytes(4, "little"))
    listed = wine.run("tarbok", "-l", win_path(iso))
    assert listed.status == 6, listed
    assert re.search(r" unknown .* +\?\n(      file .*\n)?      media byte 0f\n", listed.stdout), listed.stdout
    plain = wine.run("tarbok", win_path(iso))
    assert (plain.status, plain.stderr) == (0, ""), plain
    assert plain.stdout.endswith("Image Size:\t2048 bytes\n"), plain.stdout


def test_failed_extraction_leaves_no_file(wine, discs, images):
    """A sector in the middle of the UEFI image that the disc's file fails to
    read (EIO from the preloaded library): -e 2 -o, -p of the MBR partition
    at the image and -e all end with the read error and status 5, and leave
    no file of the image behind."""
    iso = images / "read_fault.iso"
    shutil.copy(disc(discs, "mbr_gpt"), iso)
    efi_sector = lba_of(iso, "/efi.img")
    rows = listed_partitions(wine.run("tarbok", "-l", win_path(iso)).stdout)
    label = next(r["label"] for r in rows
                 if r["scheme"] == "mbr" and r["start"] * r["unit"] == efi_sector * 2048)
    library = preload.build_for_all(wine, "read_faults")
    runs = [(["-e", "2", "-o", "out.img"], "Read error!", "out.img"),
            (["-p", label, "-o", "out.img"], "Read error!", "out.img"),
            (["-e", "all", "-o", "all"], "ERROR: entry 2: Read error!\n", "all2.img")]
    with preload.preloaded(wine, [library], DREVIK_FAULT_FILE=str(iso.resolve()),
                           DREVIK_FAULT_SECTORS=str(efi_sector + 700)):
        for args, err, name in runs:
            wine.clean_work()
            result = wine.run("tarbok", *args, win_path(iso))
            assert (result.status, result.stderr) == (5, err), (args, result)
            assert not (wine.work / name).exists(), args
        # The BIOS loader before the bad sector is written whole.
        assert (wine.work / "all1.img").stat().st_size == 2048


def test_uefi_image_wholly_past_the_end(wine, discs, images):
    """mbr_gpt.iso cut before the UEFI image's first sector: the image is its
    file's length cut to nothing (the note, status 7, no file), in -e 2 -o,
    -e all and -l alike, not an image of no size."""
    whole = disc(discs, "mbr_gpt")
    efi_sector = lba_of(whole, "/efi.img")
    efi = len(discs["efi"].read_bytes())
    cut = images / "cut_before_efi.iso"
    cut.write_bytes(whole.read_bytes()[:efi_sector * 2048])
    note = f"(cut at the end of the disc: 0 of {efi} bytes)"
    wine.clean_work()
    result = wine.run("tarbok", "-e", "2", "-o", "efi.img", win_path(cut))
    assert (result.status, result.stderr) == (
        7, f"ERROR: {win_path(cut)} cuts the boot image at the end of the disc: 0 of {efi} "
           "bytes.\n"), result
    assert result.stdout.endswith(f"\nImage Size:\t0 bytes {note}\n"), result.stdout
    assert not (wine.work / "efi.img").exists()
    result = wine.run("tarbok", "-e", "all", "-o", "all", win_path(cut))
    assert (result.status, result.stderr) == (7, ""), result
    assert f"\nEntry 2: 0 bytes {note}\n" in result.stdout, result.stdout
    assert not (wine.work / "all2.img").exists()
    listed = wine.run("tarbok", "-l", win_path(cut))
    assert listed.status == 7, listed
    assert re.search(rf" {efi_sector} +0\n      file /efi.img \({efi} bytes\)\n"
                     rf"      cut at the end of the disc: 0 of {efi} bytes\n", listed.stdout), \
        listed.stdout
