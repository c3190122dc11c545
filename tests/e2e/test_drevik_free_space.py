"""drevik's free-space check under Wine, with a small tmpfs as drive F:."""

import os

import pytest

from disc_files import OVERLAP, SECTOR, STRIDE
from wine_harness import make_large_iso, make_sparse, run_captured

OVERLAP_BYTES = OVERLAP * SECTOR  # taken off for every whole stride of a split image
PROMPT_END = "Press 'O' to overwrite, 'R' to resume, anything else to exit.\n"


@pytest.fixture(scope="module")
def dest(wine):
    """A 3 MiB tmpfs, mapped as drive F:; unmounted after the file's tests."""
    folder = wine.root / "f"
    folder.mkdir(exist_ok=True)
    if os.geteuid() != 0:
        pytest.skip("mounting the 3 MiB tmpfs for drive F: needs root")
    mounted = run_captured(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", folder], text=True)
    if mounted.returncode != 0:
        pytest.skip(f"mount -t tmpfs is not allowed here: {mounted.stderr.strip()}")
    try:
        wine.map_folder("f", folder)
        yield folder
    finally:
        run_captured(["umount", folder], check=True)


@pytest.fixture(scope="module")
def discs(images):
    """Sparse discs: one larger than the tmpfs, one of two piece strides and
    a little more, and one smaller than the tmpfs."""
    return {name: make_large_iso(images / f"{name}.iso", sectors, volume_id=name.upper())
            for name, sectors in (("large", 2000), ("split", 2 * STRIDE + 100),
                                  ("small", 1400))}


def empty(folder):
    for entry in folder.iterdir():
        entry.unlink()


def space(folder):
    """(cluster bytes, free clusters) of the tmpfs as Linux counts them."""
    stat = os.statvfs(folder)
    return stat.f_frsize, stat.f_bavail


def refusal(required_kib, available_kib):
    return (f"Not enough free space on F: ({required_kib:,}KiB required, "
            f"{available_kib:,}KiB available).\n")


# id: (disc, arguments, run from F:, existing files as a function of the
#      clusters that they must add for the check to pass exactly and of the
#      cluster size -> {name: apparent size}, clusters that the check finds
#      short: None when it passes, "all" when no file counts)
CASES = {
    "no-image": ("large", ["F:\\X.ISO"], False, lambda need, c: {}, "all"),
    "no-image-cwd-f": ("large", ["X.ISO"], True, lambda need, c: {}, "all"),
    "other-name": ("large", ["F:\\X.ISO"], False, lambda need, c: {"Y.ISO": need * c}, "all"),
    "image-exact": ("large", ["F:\\X.ISO"], False, lambda need, c: {"X.ISO": need * c}, None),
    "image-rounded-up": ("large", ["x.iso"], True,
                         lambda need, c: {"X.ISO": (need - 1) * c + 1}, None),
    "image-one-cluster-short": ("large", ["F:\\X.ISO"], False,
                                lambda need, c: {"X.ISO": (need - 1) * c}, 1),
    # Every piece counts; the pieces' overlaps are taken off.
    "pieces-exact": ("split", ["-s", "F:\\X.I"], False,
                     lambda need, c: {"X.IA": 1000 * c, "X.IB": (need - 1000) * c}, None),
    "pieces-one-cluster-short": ("split", ["-s", "F:\\X.I"], False,
                                 lambda need, c: {"X.IA": 1000 * c, "X.IB": (need - 1001) * c}, 1),
}


@pytest.mark.parametrize("disc,args,from_f,existing,short", CASES.values(), ids=CASES.keys())
def test_check(wine, dest, discs, disc, args, from_f, existing, short):
    sectors = os.path.getsize(discs[disc]) // SECTOR
    wine.set_cdroms({"e": discs[disc]})
    empty(dest)
    cluster, free = space(dest)
    allowance = (sectors // STRIDE * OVERLAP_BYTES + cluster - 1) // cluster
    required = -(-sectors * SECTOR // cluster)  # clusters, rounded up
    need = required + allowance - free
    files = existing(need, cluster)
    for name, size in files.items():
        make_sparse(dest / name, size)  # sparse: the free clusters stay as they were
    assert space(dest) == (cluster, free)
    result = wine.run("drevik", *args, cwd=dest if from_f else None)
    if short is None:
        # The check let the run go on, to the existence prompt of the first
        # file, which no console answers.
        assert (result.status, result.stderr) == (3, ""), result
        assert result.stdout.endswith(PROMPT_END), result
    else:
        available = free - allowance if short == "all" else required - short
        assert (result.status, result.stdout, result.stderr) == (
            4, "", refusal(sectors * 2, available * cluster // 1024)), result
    assert sorted(p.name for p in dest.iterdir()) == sorted(files)


def test_existing_image_makes_room(wine, dest, discs):
    """An image of 2,800 KiB does not fit beside a 1 MiB file, and fits in
    its place."""
    disc = discs["small"]
    wine.set_cdroms({"e": disc})
    empty(dest)
    (dest / "X.ISO").write_bytes(b"x" * (1 << 20))
    cluster, free = space(dest)
    result = wine.run("drevik", "F:\\Y.ISO")
    assert (result.status, result.stderr) == (
        4, refusal(disc.stat().st_size // 1024, free * cluster // 1024)), result
    assert not (dest / "Y.ISO").exists()
    with wine.terminal("drevik", "F:\\X.ISO") as term:
        term.wait_for("already exists.")
        term.send("o")
        assert term.wait_exit() == 0
    assert (dest / "X.ISO").read_bytes() == disc.read_bytes()
