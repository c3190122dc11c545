"""Fixtures of the end-to-end tests.

wine:   the test file's WinePrefix (made once per file, its wineserver ended
        after the file's last test).
images: a folder for the file's disc images.

EXE_DIR names the folder with drevik.exe and tarbok.exe (default: build/win
of the repository); E2E_WORK the folder under which each test file makes a
work folder of its own, named after the file and unique to the process, and
removes it after its last test (default: the system's temporary folder).
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from wine_harness import WinePrefix  # noqa: E402

REPO = Path(__file__).resolve().parents[2]


def _work_root(request):
    name = request.module.__name__.rsplit(".", 1)[-1]
    base = os.environ.get("E2E_WORK")
    if base:
        os.makedirs(base, exist_ok=True)
    return Path(tempfile.mkdtemp(prefix=f"{name}.", dir=base))


@pytest.fixture(scope="module")
def wine(request):
    root = _work_root(request)
    prefix = WinePrefix(root, os.environ.get("EXE_DIR", REPO / "build" / "win"))
    try:
        prefix.create()
        yield prefix
    finally:
        prefix.close()
        shutil.rmtree(root)


@pytest.fixture(scope="module")
def images(wine):
    folder = wine.root / "images"
    folder.mkdir(exist_ok=True)
    return folder
