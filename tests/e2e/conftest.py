"""Fixtures of the end-to-end tests.

wine:   the test file's WinePrefix (made once per file, its wineserver ended
        after the file's last test).
images: a folder for the file's disc images.

EXE_DIR names the folder with drevik.exe and tarbok.exe (default: build/win
of the repository); E2E_WORK the file's private work folder (default: a
pytest temporary folder).
"""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from wine_harness import WinePrefix  # noqa: E402

REPO = Path(__file__).resolve().parents[2]


def _work_root(request, tmp_path_factory):
    name = request.module.__name__.rsplit(".", 1)[-1]
    base = os.environ.get("E2E_WORK")
    return Path(base) / name if base else tmp_path_factory.mktemp(name)


@pytest.fixture(scope="module")
def wine(request, tmp_path_factory):
    prefix = WinePrefix(_work_root(request, tmp_path_factory),
                        os.environ.get("EXE_DIR", REPO / "build" / "win"))
    try:
        prefix.create()
        yield prefix
    finally:
        prefix.close()


@pytest.fixture(scope="module")
def images(wine):
    folder = wine.root / "images"
    folder.mkdir(exist_ok=True)
    return folder
