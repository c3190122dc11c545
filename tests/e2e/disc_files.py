"""The geometry of discs and images as drevik and tarbok see it, and reading
disc images and image files in whole sectors, for the end-to-end tests."""

import hashlib
import os

SECTOR = 2048  # bytes of a data sector
CHUNK = 32 * SECTOR  # the 64 KiB that the programs read and write at a time
STRIDE = 262_144  # sectors between the starts of split pieces
OVERLAP = 30  # sectors that consecutive pieces share
PIECE = STRIDE + OVERLAP  # sectors of a full piece
DESCRIPTOR_SECTOR = 16  # the volume descriptor
VOLUME_SIZE_OFFSET = 80  # its volume space size, in sectors, both-endian 32-bit
BOOT_RECORD_SECTOR = 17  # the El Torito boot record
CATALOG_POINTER_OFFSET = 71  # its boot catalog's sector, little-endian 32-bit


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


def catalog_sector(path):
    """The boot catalog's sector, from the El Torito boot record of a disc file."""
    with open(path, "rb") as f:
        f.seek(BOOT_RECORD_SECTOR * SECTOR + CATALOG_POINTER_OFFSET)
        return int.from_bytes(f.read(4), "little")


def size_line(name, nbytes):
    return f'Writing "{name}"; size: {nbytes:,}\n'


def sector_mark(number):
    """A sector that tells which disc sector it is."""
    return f"sector {number:08d} ".encode().ljust(SECTOR, b"=")


def mark_sectors(path, numbers):
    """Writes sector_mark into each of the given sectors of a disc file."""
    with open(path, "r+b") as f:
        for number in numbers:
            f.seek(number * SECTOR)
            f.write(sector_mark(number))
    return path
