"""Reading disc images and image files in whole sectors, for the drevik tests."""

import hashlib
import os

from wine_harness import SECTOR


def sector_data(path, first_sector=0, sectors=None):
    """The bytes of sectors of a file, in blocks of at most 1 MiB, from
    first_sector to the file's end (sectors None) or for that many sectors."""
    with open(path, "rb") as f:
        f.seek(first_sector * SECTOR)
        left = None if sectors is None else sectors * SECTOR
        while left is None or left > 0:
            data = f.read(1 << 20 if left is None else min(1 << 20, left))
            if not data:
                return
            yield data
            if left is not None:
                left -= len(data)


def digest(path, first_sector=0, sectors=None):
    """SHA-256 of sectors of a file (to its end when sectors is None)."""
    h = hashlib.sha256()
    for data in sector_data(path, first_sector, sectors):
        h.update(data)
    return h.hexdigest()


def sectors_of(path):
    return os.path.getsize(path) // SECTOR


def size_line(name, nbytes):
    return f'Writing "{name}"; size: {nbytes:,}\n'
