"""drevik from its command line to the end of recognition, run under Wine."""

import pytest

from disc_files import SECTOR
from wine_harness import expected_help, help_body, make_iso, make_sparse

# The lines that follow the banner and an empty line, as they must stand.
FIXED_HELP_LINES = (
    "Create an image of a CD- or DVD-ROM.\n"
    "\n"
    "drevik [Drive] [Image] [Sectors] [-s] [-a]\n"
    "\n"
    "Drive:   drive letter containing disc (default is first CD/DVD)\n"
    'Image:   name of image (default is label + ".ISO" [CD] or ".I" [DVD])\n'
    "Sectors: number of sectors to image (default is entire disc)\n"
    "-s:      split the image, even if it would fit as one file\n"
    "-a:      use an ASCII progress bar\n"
)


@pytest.mark.parametrize("request_arg", ["?", "/?", "--help"])
def test_help(wine, request_arg):
    result = wine.run("drevik", request_arg)
    assert (result.status, result.stdout, result.stderr) == (0, expected_help("drevik"), ""), result


def test_help_begins_with_the_fixed_lines(wine):
    result = wine.run("drevik", "?")
    body = help_body("drevik", result.stdout)
    assert result.status == 0 and body and body.startswith(FIXED_HELP_LINES), result


@pytest.fixture(scope="module")
def backings(images):
    """What a CD-ROM letter can stand for: a real disc image, a file with no
    volume descriptor, a directory."""
    return {
        "disc": make_iso(images / "disc.iso", volume_id="SPINE", files={"A.TXT": b"a\n"}),
        "blank": make_sparse(images / "blank.bin", 64 * SECTOR),
        "folder": images,
    }


# id: (CD-ROM drives: letter -> backing, arguments, status, stderr)
FAILURES = {
    "no-cdrom": ({}, [], 2, "ERROR: No CD-ROM drives assigned.\n"),
    "fixed-c": ({"e": "disc"}, ["c:"], 2, "ERROR: C: is not a CD-ROM drive.\n"),
    "fixed-d": ({"e": "disc"}, ["d"], 2, "ERROR: D: is not a CD-ROM drive.\n"),
    "absent-q": ({"e": "disc"}, ["q:"], 2, "ERROR: Q: is not a CD-ROM drive.\n"),
    "folder-backed": ({"e": "disc", "f": "folder"}, ["f"], 2, "ERROR: Cannot open //./F:.\n"),
    "blank-first": ({"e": "blank"}, [], 2, "ERROR: Unknown CD/DVD format or drive not ready.\n"),
    "blank-named": ({"e": "disc", "f": "blank"}, ["F:"], 2,
                    "ERROR: Unknown CD/DVD format or drive not ready.\n"),
}


@pytest.mark.parametrize("drives,args,status,stderr", FAILURES.values(), ids=FAILURES.keys())
def test_refused_drive(wine, backings, drives, args, status, stderr):
    wine.set_cdroms({letter: backings[kind] for letter, kind in drives.items()})
    result = wine.run("drevik", *args)
    assert (result.status, result.stderr, result.stdout) == (status, stderr, ""), result


# A real disc image is recognised and the run goes on to its end.
@pytest.mark.parametrize("args", [[], ["e"], ["E:", "copy.iso"]], ids=["first", "e", "named"])
def test_recognised_disc(wine, backings, args):
    wine.set_cdroms({"e": backings["disc"], "f": backings["blank"]})
    wine.clean_work()
    result = wine.run("drevik", *args)
    assert (result.status, result.stderr) == (0, ""), result
