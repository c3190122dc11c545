"""How far drevik's image reaches, under Wine with the preloaded libraries
(disc_toc.c gives the table of contents, read_faults.c the sectors that do
not read and a disc taken out): sessions without gaps from genisoimage and
xorriso, CD gaps around a middle session larger than its start address, a
DVD session past 255 minutes (the MSF addresses unwrapped), hybrid discs
with an appended EFI partition (MBR and GPT), UDF 1.50 VAT discs, run-out
sectors, a lost last descriptor in rescue mode, and a disc taken out during
a rescue, then resumed."""

import functools
import os

import pytest

import preload
from disc_files import digest, sectors_of
from test_drevik_discs import extract, mkudffs, run_with_toc
from wine_harness import SECTOR, run_captured, win_path

DATA = 4
CD_FIRST_GAP = 11_400
CD_LATER_GAP = 6_900


@pytest.fixture(scope="module")
def libraries(wine):
    return preload.build(wine, "disc_toc"), preload.build(wine, "read_faults")


# run_with_toc with room for the larger discs made here.
run_on = functools.partial(run_with_toc, timeout=300)


def session(writer, path, label, files, previous=None):
    """One session written by genisoimage or xorriso -as mkisofs; previous =
    (disc so far, last session's start, next start) makes a later one."""
    staging = path.with_name(path.name + ".files")
    staging.mkdir(exist_ok=True)
    for name, data in files.items():
        (staging / name).write_bytes(data)
    argv = (["genisoimage", "-quiet"] if writer == "genisoimage" else
            ["xorriso", "-as", "mkisofs", "-quiet"]) + ["-R", "-V", label, "-o", str(path)]
    if previous:
        so_far, last, start = previous
        argv += ["-C", f"{last},{start}", "-M", str(so_far)]
    run_captured(argv + [staging], timeout=300, check=True)
    return path.read_bytes()


def grow(images, writer, sizes, gaps):
    """A multi-session disc: session i holds FILE<i>.BIN of sizes[i] bytes and
    every earlier session's files; gaps[i] zero sectors stand before session
    i + 1. Returns the disc, the sessions' starts and the gap runs."""
    disc = bytearray()
    starts, gap_runs = [], []
    so_far = images / f"{writer}-so-far.iso"
    for i, size in enumerate(sizes):
        start = len(disc) // SECTOR
        files = {f"FILE{i}.BIN": file_bytes(i, size)}
        previous = (so_far, starts[-1], start) if starts else None
        if previous:
            so_far.write_bytes(disc)
        disc += session(writer, images / f"{writer}-s{i}.iso", f"S{i + 1}", files, previous)
        starts.append(start)
        if i < len(gaps) and gaps[i]:
            gap_runs.append((len(disc) // SECTOR, gaps[i]))
            disc += bytes(gaps[i] * SECTOR)
    path = images / f"{writer}-{len(sizes)}-sessions.iso"
    path.write_bytes(disc)
    return path, starts, gap_runs


def file_bytes(i, size):
    return bytes((k * 13 + i) & 0xFF for k in range(size))


def files_at(image, start, sizes, reader="isoinfo"):
    """Every session's file, read from the image through the session at
    start with isoinfo -T or with xorriso -load sbsector."""
    for i, size in enumerate(sizes):
        if reader == "isoinfo":
            data = extract(image, start, f"/FILE{i}.BIN")
        else:
            out = image.with_name(f"{image.name}.FILE{i}")
            if out.exists():
                out.unlink()
            run_captured(["xorriso", "-abort_on", "FAILURE", "-load", "sbsector", str(start),
                          "-indev", image, "-osirrox", "on", "-extract", f"/FILE{i}.BIN", out],
                         timeout=120, check=True)
            data = out.read_bytes()
        assert data == file_bytes(i, size), i


@pytest.mark.parametrize("writer", ["genisoimage", "xorriso"])
@pytest.mark.parametrize("count", [3, 5])
def test_sessions_without_gaps_are_imaged_whole(wine, images, libraries, writer, count):
    sizes = [3000 + 700 * i for i in range(count)]
    disc, starts, _ = grow(images, writer, sizes, [])
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_on(wine, libraries, disc, ([(DATA, s) for s in starts], total), "e:", "-v")
    assert result.status == 0, result
    assert "lie between the sessions" not in result.stdout, result.stdout
    assert "Verified: the image is identical to the disc." in result.stdout
    image = wine.work / f"S{count}.ISO"
    assert image.read_bytes() == disc.read_bytes()
    files_at(image, starts[-1], sizes, "isoinfo" if writer == "genisoimage" else "xorriso")


def test_cd_gaps_and_a_middle_session_larger_than_its_start(wine, images, libraries):
    # The middle session holds 26 MB: its size passes its start address.
    sizes = [4000, 26_000_000, 4000]
    disc, starts, gaps = grow(images, "genisoimage", sizes, [CD_FIRST_GAP, CD_LATER_GAP])
    total = sectors_of(disc)
    assert total - starts[1] > starts[1]
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_on(wine, libraries, disc, ([(DATA, s) for s in starts], total), "e:",
                    unreadable=[f"{g}-{g + n - 1}" for g, n in gaps])
    assert result.status == 0, result
    for g, n in gaps:
        assert f"Sectors {g:,} to {g + n - 1:,} lie between the sessions" in result.stdout
    image = wine.work / "S3.ISO"
    assert digest(image) == digest(disc)
    files_at(image, starts[-1], sizes)


def test_a_dvd_session_past_255_minutes(wine, images, libraries):
    first = session("genisoimage", images / "dvd1.iso", "DVD1", {"FILE0.BIN": b"first\n"})
    start = 1_200_000  # past 1,151,850: the minute byte of its address wraps
    so_far = images / "dvd-so-far.iso"
    so_far.write_bytes(first)
    second = session("genisoimage", images / "dvd2.iso", "DVD2", {"FILE1.BIN": b"second\n"},
                     (so_far, 0, start))
    disc = images / "dvd-two-sessions.iso"
    with open(disc, "wb") as f:
        f.write(first)
        f.seek(start * SECTOR)
        f.write(second)
    total = sectors_of(disc)
    first_end = len(first) // SECTOR
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_on(wine, libraries, disc, ([(DATA, 0), (DATA, start)], total), "e:",
                    unreadable=[f"{first_end}-{start - 1}"])
    assert result.status == 0, result
    assert f"The image holds 2 sessions; the last one starts at sector {start:,}." in \
        result.stdout
    image = wine.work / "DVD2.ISO"
    assert image.stat().st_size == total * SECTOR
    assert digest(image, start) == digest(disc, start)
    assert extract(image, start, "/FILE0.BIN") == b"first\n"
    assert extract(image, start, "/FILE1.BIN") == b"second\n"
    image.unlink()


def hybrid(images, gpt):
    staging = images / "hybrid.files"
    staging.mkdir(exist_ok=True)
    (staging / "README.TXT").write_bytes(b"hybrid\n")
    efi = images / "efi.img"
    efi.write_bytes(bytes((k * 5) & 0xFF for k in range(976 * SECTOR)))
    path = images / ("hybrid-gpt.iso" if gpt else "hybrid-mbr.iso")
    argv = ["xorriso", "-as", "mkisofs", "-quiet", "-R", "-V", "HYBRID", "-o", str(path),
            "-append_partition", "2", "0xef", str(efi)]
    if gpt:
        argv.append("-appended_part_as_gpt")
    run_captured(argv + [staging], timeout=120, check=True)
    return path


@pytest.mark.parametrize("gpt", [False, True])
def test_hybrid_discs_keep_their_appended_partition(wine, images, gpt):
    disc = hybrid(images, gpt)
    data = disc.read_bytes()
    volume = int.from_bytes(data[16 * SECTOR + 80:16 * SECTOR + 84], "little")
    if gpt:
        expected = data  # through the backup header: the .iso file byte for byte
    else:
        ends = [int.from_bytes(data[446 + 16 * i + 8:446 + 16 * i + 12], "little")
                + int.from_bytes(data[446 + 16 * i + 12:446 + 16 * i + 16], "little")
                for i in range(4) if data[446 + 16 * i + 4] != 0]
        expected = data[:-(-max(ends) * 512 // SECTOR) * SECTOR]
    assert len(expected) > volume * SECTOR
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "e:")
    assert result.status == 0, result
    assert result.stdout.startswith(
        f"The image holds the partitions after the volume: {len(expected) // SECTOR:,} "
        "sectors.\n"), result.stdout
    assert (wine.work / "HYBRID.ISO").read_bytes() == expected
    if gpt:
        return
    # tarbok finds the EFI partition, MBR partition 2, in the image.
    result = wine.run("tarbok", "-p2", "-oesp.img", win_path(wine.work / "HYBRID.ISO"))
    assert (result.status, result.stderr) == (0, ""), result
    assert (wine.work / "esp.img").read_bytes() == (images / "efi.img").read_bytes()


@pytest.mark.parametrize("media", ["cdr", "dvdr"])
def test_udf_150_vat_discs(wine, images, media):
    disc = mkudffs(images / f"udf150-{media}.img", "1.50", "Vat150", 3_000, media=media)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "e:")
    assert result.status == 0, result
    assert (wine.work / "Vat150.ISO").read_bytes() == disc.read_bytes()


@pytest.mark.parametrize("kind", ["udf-vat", "udf-rewritable", "multi-session"])
def test_two_run_out_sectors_are_left_out(wine, images, libraries, kind):
    toc = None
    if kind == "multi-session":
        source, starts, _ = grow(images, "genisoimage", [4000, 4000], [])
        name = "S2.ISO"
    else:
        revision, media = ("2.50", "cdr") if kind == "udf-vat" else ("2.01", "hd")
        source = mkudffs(images / f"runout-{kind}.img", revision, "RunOut", 2_000, media=media)
        name = "RunOut.ISO"
    data = source.read_bytes()
    sectors = len(data) // SECTOR
    disc = images / f"runout-{kind}-disc.img"
    disc.write_bytes(data + b"\xee" * (2 * SECTOR))
    if kind == "multi-session":
        toc = ([(DATA, s) for s in starts], sectors + 2)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    for args in (("e:",), ("e:", "-r")):
        result = run_on(wine, libraries, disc, toc, *args, unreadable=[f"{sectors}-{sectors + 1}"])
        assert result.status == 0, (args, result)
        assert (wine.work / name).read_bytes() == data
        (wine.work / name).unlink()


def test_rescue_images_the_table_when_the_last_descriptor_is_lost(wine, images, libraries):
    disc, starts, _ = grow(images, "genisoimage", [4000, 4000], [])
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    lost = starts[1] + 16
    result = run_on(wine, libraries, disc, ([(DATA, s) for s in starts], total), "e:", "-r",
                    unreadable=[lost])
    assert result.status == 6, result
    assert result.stdout.startswith(
        f"The volume descriptor of the last session (sector {lost:,}) cannot be read: imaging "
        f"the {total:,} sectors of the table of contents as a disc without a label.\n")
    data = disc.read_bytes()
    assert (wine.work / "CD.ISO").read_bytes() == \
        data[:lost * SECTOR] + bytes(SECTOR) + data[(lost + 1) * SECTOR:]
    listed = run_captured(["ddrescuelog", "-b", SECTOR, "-l-", wine.work / "CD.ISO.map"],
                          check=True, text=True)
    assert listed.stdout.split() == [str(lost)]


def test_a_disc_taken_out_during_a_rescue_resumes_to_an_identical_image(wine, images,
                                                                       libraries):
    disc = images / "taken-out.iso"
    session("genisoimage", disc, "TAKEN", {"BIG.BIN": os.urandom(3_000_000)})
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    flag = images / "disc-gone"
    if flag.exists():
        flag.unlink()
    result = run_on(wine, libraries, disc, ([(DATA, 0)], sectors_of(disc)), "e:", "-r",
                    DREVIK_GONE_FLAG=str(flag), DREVIK_GONE_AFTER="20")
    assert result.status == 5, result
    assert result.stderr == ('ERROR: The disc or the drive went away: "TAKEN.ISO.map" keeps '
                             "what is left to read, and the same command resumes it.\n"), result
    map_text = (wine.work / "TAKEN.ISO.map").read_text()
    assert "  -\n" not in map_text and "  ?\n" in map_text, map_text
    flag.unlink()
    variables = dict(DREVIK_FAULT_FILE=str(disc.resolve()), DREVIK_GONE_FLAG=str(flag))
    with preload.preloaded(wine, libraries, **variables):
        with wine.terminal("drevik", "e:", "-r", timeout=120) as term:
            term.wait_for("already exists.")
            term.send("R")
            assert term.wait_exit() == 0
    assert (wine.work / "TAKEN.ISO").read_bytes() == disc.read_bytes()
