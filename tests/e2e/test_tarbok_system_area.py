"""tarbok under Wine on discs that boot from a USB stick as well: the system
area of -l checked partition for partition against
`xorriso -report_system_area plain`, `sfdisk --json` and `gdisk -l`, -p N -o
against the partitions' bytes; the sizes from the file tree against what
osirrox extracts; a catalog damaged in part, an ID string with control
bytes, and -e all. The discs come from tests/fixtures/make_hybrid_isos.sh."""

import json
import re
import uuid
from functools import lru_cache
from pathlib import Path

import pytest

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
    gpt = [r for r in rows if r["scheme"] == "gpt"]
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
