"""drevik under Wine on the disc kinds beside plain ISO 9660: UDF discs made
by mkudffs with files written into them by udfclient, a UDF bridge disc from
genisoimage, and discs whose table of contents a small library loaded into
the 32-bit Wine process (LD_PRELOAD) chooses: an audio CD, a single-session
disc, a two-session disc and an enhanced CD.  Wine answers
IOCTL_CDROM_READ_TOC for a drive backed by a file only through the Linux
CD-ROM ioctls, which the library answers for the disc's backing file."""

import os
import time

import pytest

import preload
from disc_files import sectors_of, size_line
from wine_harness import SECTOR, run_captured

DATA = 4  # the control nibble of a data track; 0 is audio


@pytest.fixture(scope="module")
def libraries(wine):
    return preload.build(wine, "disc_toc"), preload.build(wine, "read_faults")


def run_with_toc(wine, libraries, disc, toc, *args, unreadable=(), timeout=120, **more):
    """drevik with args, seeing the table of contents toc ([(control, start)],
    lead-out) for disc, or none when toc is None, and the unreadable sectors
    failing with EIO; more gives the libraries further variables."""
    variables = dict(DREVIK_FAULT_FILE=str(disc.resolve()),
                     DREVIK_FAULT_SECTORS=",".join(map(str, unreadable)), **more)
    if toc is not None:
        tracks, lead_out = toc
        variables.update(DREVIK_TOC_FILE=str(disc.resolve()),
                         DREVIK_TOC=",".join(f"{c}:{s}" for c, s in tracks) + f",{lead_out}")
    with preload.preloaded(wine, libraries, **variables):
        return preload.run(wine, *args, timeout=timeout)


def mkudffs(path, revision, label, sectors, files=None, media="hd"):
    """A UDF image of the revision made by mkudffs on hard-disk media (anchors
    at 256, N-257 and N-1), or on the write-once media given (an anchor at
    256 and a virtual allocation table at N-1), with files ({name: bytes},
    names may hold one '/') put into it by udfclient."""
    if path.exists():
        path.unlink()
    # The recording date is written in local time: UTC keeps it the file's.
    env = dict(os.environ, TZ="UTC")
    run_captured(["mkudffs", "--utf8", "-m", media, "-r", revision, "-b", SECTOR,
                  f"--lvid={label}", "--vid=VOLUME", "--uuid=0123456789abcdef", "--vsid=V",
                  "--new-file", path, sectors], env, timeout=120, check=True)
    if files:
        staging = path.with_name(path.name + ".files")
        staging.mkdir(exist_ok=True)
        commands = [f"cd 0123456789abcdefV:VOLUME:{label}:LinuxUDF"]
        for name, data in files.items():
            folder, _, leaf = name.rpartition("/")
            (staging / leaf).write_bytes(data)
            if folder:
                commands += [f"mkdir {folder}", f"cd {folder}"]
            commands += [f"lcd {staging}", f"put {leaf}"]
            if folder:
                commands.append("cd ..")
        commands.append("quit")
        done = run_captured(["udfclient", "-W", "-b", SECTOR, path], env, timeout=120,
                            input_bytes=("\n".join(commands) + "\n").encode(), text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        for name, data in files.items():
            assert path.read_bytes().find(data[:64]) > 0, f"udfclient did not write {name}"
    return path


UDF_FILES = {"README.TXT": b"a UDF disc\n",
             "data/BLOB.BIN": bytes((i * 7 + i // 2048) & 0xFF for i in range(300_000))}


@pytest.mark.parametrize("revision,label", [("1.02", "Backup102"), ("2.01", "Daten201")])
def test_mkudffs_discs_are_imaged_whole_and_named_from_their_labels(wine, images, revision,
                                                                     label):
    before = time.time()
    disc = mkudffs(images / f"udf{revision}.img", revision, label, 10_000, UDF_FILES)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "e:")
    name = f"{label}.ISO"
    assert (result.status, result.stdout, result.stderr) == (
        0, "UDF disc, 10,000 sectors.\n" + size_line(name, 10_000 * SECTOR), ""), result
    image = wine.work / name
    assert image.read_bytes() == disc.read_bytes()
    # Stamped with the primary volume descriptor's recording date.
    assert before - 2 <= image.stat().st_mtime <= time.time() + 2


@pytest.mark.parametrize("media,revision,label", [("cdr", "2.50", "WriteOnce"),
                                                  ("bdr", "2.60", "BluRayR")])
def test_write_once_udf_discs_are_confirmed_by_their_vat(wine, images, media, revision, label):
    # mkudffs sizes a blank write-once disc itself; udfclient cannot write
    # into such an image.
    disc = mkudffs(images / f"udf-{media}.img", revision, label, 5_000, media=media)
    data = disc.read_bytes()
    sectors = len(data) // SECTOR
    last = data[(sectors - 1) * SECTOR:]
    # No anchor at the end: the table (an extended file entry, tag 266) confirms the length.
    assert int.from_bytes(last[:2], "little") == 266 and last[27] == 248
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "e:")
    name = f"{label}.ISO"
    assert (result.status, result.stdout, result.stderr) == (
        0, f"UDF disc, {sectors:,} sectors.\n" + size_line(name, len(data)), ""), result
    assert (wine.work / name).read_bytes() == data


def test_udf_label_outside_ascii_and_beyond_the_first_space(wine, images):
    # mkudffs writes the identifier in CS0 compression 16; Wine's ANSI code
    # page 1252 holds the umlaut, not the Chinese character.
    disc = mkudffs(images / "udf-label.img", "2.01", "Grüße\u4e2d Zwei", 2_000)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "e:")
    assert result.status == 0, result
    assert (wine.work / "Grüße_.ISO").read_bytes() == disc.read_bytes()


def test_udf_disc_without_an_anchor_at_the_end_is_refused(wine, images):
    disc = mkudffs(images / "udf-cut.img", "2.01", "Cut", 2_000)
    cut = images / "udf-cut-short.img"
    cut.write_bytes(disc.read_bytes()[:1_000 * SECTOR])
    wine.set_cdroms({"e": cut})
    wine.clean_work()
    result = wine.run("drevik", "e:")
    assert (result.status, result.stdout, result.stderr) == (
        2, "", "ERROR: UDF disc, but no anchor of its volume confirms the drive's length of "
               "1,000 sectors: it cannot be imaged.\n"), result
    assert list(wine.work.iterdir()) == []


def test_udf_length_from_the_lead_out_before_the_file_size(wine, images, libraries):
    # The backing file runs 100 sectors past the volume; the table of
    # contents's lead-out, asked before the volume's size, is the volume's end.
    disc = mkudffs(images / "udf-toc.img", "2.01", "LeadOut", 2_000)
    longer = images / "udf-toc-longer.img"
    longer.write_bytes(disc.read_bytes() + b"\xa5" * (100 * SECTOR))
    wine.set_cdroms({"e": longer})
    wine.clean_work()
    result = run_with_toc(wine, libraries, longer, ([(DATA, 0)], 2_000), "e:")
    assert (result.status, result.stdout, result.stderr) == (
        0, "UDF disc, 2,000 sectors.\n" + size_line("LeadOut.ISO", 2_000 * SECTOR), ""), result
    assert (wine.work / "LeadOut.ISO").read_bytes() == disc.read_bytes()
    # Without it the file's size is the length, and no anchor stands at its end.
    result = wine.run("drevik", "e:")
    assert (result.status, result.stderr) == (
        2, "ERROR: UDF disc, but no anchor of its volume confirms the drive's length of "
           "2,100 sectors: it cannot be imaged.\n"), result


def test_udf_bridge_disc_is_imaged_by_its_iso_9660_descriptor(wine, images):
    staging = images / "bridge.files"
    staging.mkdir(exist_ok=True)
    (staging / "README.TXT").write_bytes(b"bridge\n")
    disc = images / "bridge.iso"
    run_captured(["genisoimage", "-quiet", "-udf", "-V", "BRIDGE DISC", "-o", disc, staging],
                 timeout=120, check=True)
    data = disc.read_bytes()
    assert b"BEA01" in data[16 * SECTOR:32 * SECTOR] and data[16 * SECTOR + 1:16 * SECTOR + 6] \
        == b"CD001"
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = wine.run("drevik", "e:")
    assert (result.status, result.stdout, result.stderr) == (
        0, size_line("BRIDGE.ISO", len(data)), ""), result
    assert (wine.work / "BRIDGE.ISO").read_bytes() == data


def test_audio_cd_has_a_message_of_its_own(wine, images, libraries):
    disc = images / "audio.bin"
    disc.write_bytes(bytes(400 * SECTOR))
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_with_toc(wine, libraries, disc, ([(0, 0), (0, 150)], 400), "e:")
    assert (result.status, result.stdout, result.stderr) == (
        2, "", "ERROR: E: holds an audio CD: drevik images data tracks only.\n"), result
    # Without the library the same file is a disc of no known format.
    result = wine.run("drevik", "e:")
    assert (result.status, result.stderr) == (
        2, "ERROR: Unknown CD/DVD format or drive not ready.\n"), result


def genisoimage(path, label, files, session=None):
    """An ISO 9660 image with Rock Ridge; session=(previous image, start)
    makes the next session of a multi-session disc, to stand at start and
    hold the previous session's files too (previous None: the first data
    session, after audio)."""
    staging = path.with_name(path.name + ".files")
    staging.mkdir(exist_ok=True)
    for name, data in files.items():
        (staging / name).write_bytes(data)
    argv = ["genisoimage", "-quiet", "-R", "-V", label, "-o", str(path)]
    if session:
        previous, start = session
        argv += ["-C", f"0,{start}"] + (["-M", str(previous)] if previous else [])
    run_captured(argv + [staging], timeout=120, check=True)
    return path


def test_single_session_disc_with_a_table_of_contents_is_imaged_as_ever(wine, images,
                                                                        libraries):
    disc = genisoimage(images / "single.iso", "SINGLE", {"ONE.TXT": b"one\n"})
    sectors = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    # A mixed-mode disc: audio after the data track.
    result = run_with_toc(wine, libraries, disc, ([(DATA, 0), (0, sectors)], sectors + 300),
                          "e:")
    assert (result.status, result.stdout, result.stderr) == (
        0, size_line("SINGLE.ISO", sectors * SECTOR), ""), result
    assert (wine.work / "SINGLE.ISO").read_bytes() == disc.read_bytes()


def extract(image, session_start, path):
    """A file read through the session at session_start of the image, as a
    mounter told where the last session starts reads it."""
    done = run_captured(["isoinfo", "-i", image, "-T", session_start, "-R", "-x", path],
                        timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def two_sessions(images, start):
    first = genisoimage(images / "session1.iso", "FIRST", {"ONE.TXT": b"first session\n"})
    second = genisoimage(images / "session2.iso", "SECOND", {"TWO.TXT": b"second session\n"},
                         (first, start))
    data = first.read_bytes()
    disc = images / "two-sessions.iso"
    disc.write_bytes(data + bytes(start * SECTOR - len(data)) + second.read_bytes())
    return disc, len(data) // SECTOR


def test_two_session_disc_holds_both_sessions(wine, images, libraries):
    start = 1_200
    disc, first_end = two_sessions(images, start)
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    assert first_end < start
    # The sectors between the sessions never read on a real disc.
    result = run_with_toc(wine, libraries, disc, ([(DATA, 0), (DATA, start)], total), "e:",
                          unreadable=[f"{first_end}-{start - 1}"])
    assert (result.status, result.stdout, result.stderr) == (
        0, f"The image holds 2 sessions; the last one starts at sector {start:,}.\n"
           f"Sectors {first_end:,} to {start - 1:,} lie between the sessions and are written "
           f"as zeros.\n" + size_line("SECOND.ISO", total * SECTOR), ""), result
    image = wine.work / "SECOND.ISO"
    assert image.read_bytes() == disc.read_bytes()  # the gap holds zeros on both
    # A mounter opens the last session at its start and reads both sessions'
    # files through it.
    assert extract(image, start, "/ONE.TXT") == b"first session\n"
    assert extract(image, start, "/TWO.TXT") == b"second session\n"


def test_enhanced_cd_images_its_data_session(wine, images, libraries):
    start = 3_000
    session = genisoimage(images / "extra-session.iso", "EXTRA", {"DATA.TXT": b"extra\n"},
                          (None, start))
    disc = images / "enhanced.bin"
    audio = bytes((i * 31) & 0xFF for i in range(start * SECTOR))
    disc.write_bytes(audio + session.read_bytes())
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    result = run_with_toc(wine, libraries, disc, ([(0, 0), (0, 1_000), (DATA, start)], total),
                          "e:", unreadable=[f"0-{start - 1}"])
    assert (result.status, result.stdout, result.stderr) == (
        0, f"The image holds 2 sessions; the last one starts at sector {start:,}.\n"
           f"Sectors 0 to {start - 1:,} lie between the sessions and are written as zeros.\n"
           + size_line("EXTRA.ISO", total * SECTOR), ""), result
    image = (wine.work / "EXTRA.ISO").read_bytes()
    assert image == bytes(start * SECTOR) + session.read_bytes()
    assert extract(wine.work / "EXTRA.ISO", start, "/DATA.TXT") == b"extra\n"


def test_rescue_mode_images_a_disc_whose_descriptor_will_not_read(wine, images, libraries):
    disc = genisoimage(images / "lost.iso", "LOST", {"ONE.TXT": b"one\n" * 1000})
    total = sectors_of(disc)
    wine.set_cdroms({"e": disc})
    wine.clean_work()
    # No table of contents: the drive's length is the backing file's size.
    result = run_with_toc(wine, libraries, disc, None, "e:", "-r1", unreadable=[16])
    assert (result.status, result.stdout, result.stderr) == (
        6, f"Sector 16 (the volume descriptor) cannot be read: imaging the drive's {total:,} "
           "sectors as a disc without a label.\n" + size_line("CD.ISO", total * SECTOR)
           + 'Sectors that could not be read: 1; "CD.ISO.map" lists them.\n', ""), result
    data = disc.read_bytes()
    assert (wine.work / "CD.ISO").read_bytes() == \
        data[:16 * SECTOR] + bytes(SECTOR) + data[17 * SECTOR:]
    listed = run_captured(["ddrescuelog", "-b", SECTOR, "-l-", wine.work / "CD.ISO.map"],
                          check=True, text=True)
    assert listed.stdout.split() == ["16"]
    # Without -r the disc is refused as before.
    result = run_with_toc(wine, libraries, disc, None, "e:", unreadable=[16])
    assert (result.status, result.stderr) == (
        2, "ERROR: Unknown CD/DVD format or drive not ready.\n"), result
