"""The small libraries of tests/fixtures loaded into the processes of a Wine
prefix (LD_PRELOAD): read_faults.c fails or changes reads of chosen sectors
of a disc's backing file, disc_toc.c answers the CD-ROM table-of-contents
ioctls for one.  Each library reads its settings from DREVIK_* variables.

build(wine, "read_faults") builds a library into the prefix's root folder;
build_for_all(wine, "read_faults") builds it for 32-bit and 64-bit programs alike;
preloaded(wine, libraries, **variables) sets LD_PRELOAD and the variables for
the runs of the prefix inside it; run(wine, *args) runs drevik there and
takes the loader's complaint off standard error."""

import contextlib
import re
from pathlib import Path

from wine_harness import DEFAULT_TIMEOUT, run_captured

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"

# The 64-bit Wine helpers cannot load the 32-bit libraries and say so.
_COMPLAINT = re.compile(r"^ERROR: ld\.so: object .* cannot be preloaded .*\n?", re.M)


def build(wine, name, bits=32):
    """tests/fixtures/<name>.c as a shared library for 32-bit programs (Wine's
    drevik.exe) or for 64-bit ones (ddrescue)."""
    library = wine.root / (f"{name}.so" if bits == 32 else f"{name}{bits}.so")
    run_captured(["gcc", f"-m{bits}", "-shared", "-fPIC", "-O2", "-o", library,
                  FIXTURES / f"{name}.c", "-ldl"], timeout=120, check=True)
    return library


# The loader's own name for its library folder, different for 32-bit and
# 64-bit programs: Debian's names it resolves to, and the bits of each.
_LIB_FOLDERS = {"lib/i386-linux-gnu": 32, "lib/x86_64-linux-gnu": 64}


def build_for_all(wine, name):
    """tests/fixtures/<name>.c built for 32-bit and for 64-bit programs, under
    one LD_PRELOAD name that each program's loader resolves to its own build
    ("$LIB"): no process complains, so a terminal's screen stays the
    program's alone."""
    root = wine.root / "preload"
    for folder, bits in _LIB_FOLDERS.items():
        (root / folder).mkdir(parents=True, exist_ok=True)
        run_captured(["gcc", f"-m{bits}", "-shared", "-fPIC", "-O2", "-o",
                      root / folder / f"{name}.so", FIXTURES / f"{name}.c", "-ldl"],
                     timeout=120, check=True)
    return f"{root}/$LIB/{name}.so"


@contextlib.contextmanager
def preloaded(wine, libraries, **variables):
    saved = wine.env
    wine.env = dict(saved, LD_PRELOAD=" ".join(map(str, libraries)), **variables)
    try:
        yield
    finally:
        wine.env = saved


def run(wine, *args, timeout=DEFAULT_TIMEOUT):
    """drevik with args in the prefix, the loader's complaint taken off."""
    result = wine.run("drevik", *args, timeout=timeout)
    result.stderr = _COMPLAINT.sub("", result.stderr)
    return result
