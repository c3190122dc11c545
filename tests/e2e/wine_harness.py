"""Running the real drevik.exe and tarbok.exe under Wine.

One WinePrefix per test file: a private Wine prefix with
  - a work folder mapped as drive D:, the current directory of every run, so
    that volume questions about the current directory meet a real drive and
    not the Unix root (Z:);
  - CD-ROM drive letters backed by image files (set_cdroms);
  - plain folder drives (map_folder).

prefix.run(...) runs a program with output captured and returns a Result;
prefix.terminal(...) runs it under a pseudo-terminal and gives a Terminal
whose screen is read with pyte.  Every run has a time limit; a run that
overstays it is killed with its process group and fails the test.

run_captured(...) runs any command, a host tool or Wine, with its output
captured and a time limit: prefix.run and every tool that the tests call go
through it.

Image builders: make_iso (xorriso), make_large_iso (a real ISO whose size
field is raised, extended as a sparse file) and make_sparse.  win_path names
a host path as Wine's Z: drive does; expected_help reads the help text that
the unit tests expect too, help_body takes a help text's banner off.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import pexpect
import pyte

from disc_files import DESCRIPTOR_SECTOR, SECTOR, VOLUME_SIZE_OFFSET

DEFAULT_TIMEOUT = 60
# Wine's console takes a lone ESC from the terminal for the start of an
# escape sequence and waits; a second ESC delivers the key.
ESC = "\x1b\x1b"
# drevik's pause prompt.
PAUSED = "Paused: press ESC to abort, anything else to continue."
EXPECTED_DIR = Path(__file__).resolve().parents[1] / "expected"

# Lines that Wine itself writes to the standard error stream; no message of
# the programs begins like these.
#   "wine: Read access denied for device ...", "wine: created the configuration directory ..."
#   "0044:err:winediag:nodrv_CreateWindow ...", "002c:fixme:ntdll:...", "fixme:heap:..."
#   "preloader: Warning: failed to reserve range ..."
# "wine: Unhandled ..." (a crash of the program) is kept, so that a test
# that expects a clean standard error stream sees it.
_WINE_LINE = re.compile(
    r"^(?:wine: (?!Unhandled)"
    r"|(?:[0-9a-f]{4,8}:)?(?:err|fixme|warn|trace):[A-Za-z0-9_]+:"
    r"|preloader: Warning: )"
)


def split_wine_lines(text):
    """Splits stderr text into (program text, list of Wine's own lines)."""
    kept, wine = [], []
    for line in text.splitlines(keepends=True):
        (wine if _WINE_LINE.match(line) else kept).append(line)
    return "".join(kept), [line.rstrip("\r\n") for line in wine]


def to_text(raw):
    """Program bytes as text: code page 437, with the CR LF of the Windows
    text mode read as one line end (a lone CR stays)."""
    return raw.decode("cp437").replace("\r\n", "\n")


@dataclass
class Result:
    status: int  # the process exit status
    stdout: str  # standard output as text (CR LF read as "\n")
    stderr: str  # standard error as text, Wine's own lines removed
    raw_stdout: bytes
    raw_stderr: bytes
    wine_lines: list = field(default_factory=list)  # Wine's lines removed from stderr

    def __str__(self):
        return (f"status {self.status}\n--- stdout\n{self.stdout}--- stderr\n{self.stderr}"
                f"--- wine\n" + "\n".join(self.wine_lines))

    __repr__ = __str__  # shown whole when an assertion about a run fails


class RunTimeout(AssertionError):
    """A run overstayed its time limit and was killed."""


class WinePrefix:
    """A private Wine prefix under root, made once and used by one test file."""

    def __init__(self, root, exe_dir):
        self.root = Path(root).resolve()
        self.exe_dir = Path(exe_dir).resolve()
        self.path = self.root / "prefix"
        self.work = self.root / "d"  # drive D:, the current directory of runs
        self.cd_root = self.root / "cdroot"  # the empty folder behind every CD-ROM letter
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self._cdroms = {}  # letter -> backing path
        self._cd_types = set()  # letters registered as CD-ROM in the running server

    # --- set-up and tear-down ------------------------------------------

    def create(self):
        """Makes the prefix (wineboot -i) and maps the work folder as D:."""
        if self.path.exists():
            self._wineserver("-k")
            shutil.rmtree(self.path)
        for folder in (self.root, self.work, self.cd_root):
            folder.mkdir(parents=True, exist_ok=True)
        run_captured(["wineboot", "-i"], self.env, timeout=180, check=True)
        self._wineserver("-w", timeout=60)
        self.map_folder("d", self.work)
        self._start_server()

    def close(self):
        """Ends the prefix's wineserver and every process of the prefix."""
        self._wineserver("-k")

    def _wineserver(self, option, timeout=30):
        run_captured(["wineserver", option], self.env, timeout=timeout)

    def _start_server(self):
        # A server that outlives each run by 30 s, so that runs need not wait
        # for it to start again, and that ends by itself should the session
        # be killed before close().
        self._wineserver("-p30")

    def clean_work(self):
        """Empties the work folder (drive D:), so that no earlier image is met."""
        for entry in self.work.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()

    # --- drives ----------------------------------------------------------

    def _device(self, name):
        return self.path / "dosdevices" / name

    def map_folder(self, letter, folder):
        """Makes drive letter: the folder (a fixed drive)."""
        link = self._device(f"{letter.lower()}:")
        if link.is_symlink():
            link.unlink()
        link.symlink_to(Path(folder).resolve())

    def set_cdroms(self, drives):
        """Makes exactly the letters of drives (letter -> backing path) CD-ROM
        drives; earlier CD-ROM letters not named are removed.  The backing is
        the raw volume device: an image file, a directory (which cannot be
        opened) or a missing path (which opens and reads nothing).

        Wine's mount manager takes drive types from the registry only when the
        wineserver starts, so a change of the set of letters restarts it; a
        change of backing alone takes effect at once."""
        drives = {letter.lower(): Path(backing) for letter, backing in drives.items()}
        for letter in set(self._cdroms) - set(drives):
            for name in (f"{letter}:", f"{letter}::"):
                if self._device(name).is_symlink():
                    self._device(name).unlink()
        for letter, backing in drives.items():
            root, device = self._device(f"{letter}:"), self._device(f"{letter}::")
            for link in (root, device):
                if link.is_symlink():
                    link.unlink()
            root.symlink_to(self.cd_root)
            device.symlink_to(backing.absolute())
        self._cdroms = drives
        if set(drives) != self._cd_types:
            self._register_cd_types(set(drives))

    def _register_cd_types(self, letters):
        key = r"HKLM\Software\Wine\Drives"
        for letter in self._cd_types - letters:
            run_captured(["wine", "reg", "delete", key, "/v", f"{letter}:", "/f"], self.env,
                         check=True)
        for letter in letters - self._cd_types:
            run_captured(["wine", "reg", "add", key, "/v", f"{letter}:", "/d", "cdrom", "/f"],
                         self.env, check=True)
        self._cd_types = set(letters)
        self._wineserver("-k")
        self._wineserver("-w")
        self._start_server()

    # --- runs --------------------------------------------------------------

    def exe(self, program):
        """Path of drevik.exe or tarbok.exe in the cross build tree."""
        path = self.exe_dir / f"{program}.exe"
        if not path.is_file():
            raise FileNotFoundError(f"{path} is missing: build the Windows tree first")
        return path

    def run(self, program, *args, cwd=None, timeout=DEFAULT_TIMEOUT, stdin=None):
        """Runs program ("drevik", "tarbok" or an .exe path) with args from cwd
        (default: the work folder, drive D:), stdin from /dev/null or the given
        bytes, output captured.  Returns a Result."""
        exe = self.exe(program) if "." not in str(program) else Path(program)
        argv = ["wine", str(exe), *map(str, args)]
        done = run_captured(argv, self.env, cwd or self.work, timeout, input_bytes=stdin)
        stderr, wine_lines = split_wine_lines(to_text(done.stderr))
        return Result(done.returncode, to_text(done.stdout), stderr, done.stdout, done.stderr,
                      wine_lines)

    def terminal(self, program, *args, rows=25, cols=80, cwd=None, timeout=DEFAULT_TIMEOUT):
        """Starts program under a pseudo-terminal of rows x cols; Wine gives it
        a real console.  Returns a Terminal (use it as a context manager)."""
        exe = self.exe(program) if "." not in str(program) else Path(program)
        # Under a UTF-8 locale Wine's console shows code page 437 text as the
        # same characters on the terminal (shades and blocks included); under
        # the C locale they become '?'.
        env = dict(self.env, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        return Terminal(["wine", str(exe), *map(str, args)], env, cwd or self.work,
                        rows, cols, timeout)


def run_captured(argv, env=None, cwd=None, timeout=DEFAULT_TIMEOUT, input_bytes=None,
                 check=False, text=False):
    """Runs argv in its own process group, killed whole on time-out (RunTimeout),
    with standard input from /dev/null or input_bytes and its output captured.
    env: the environment (default: this process's).  check: a non-zero status
    raises RuntimeError with the standard error.  text: the output as UTF-8
    text, not bytes.  Returns a subprocess.CompletedProcess.

    Output goes to files, not pipes: Wine's helper processes may keep a pipe
    open after the program has ended."""
    argv = [str(arg) for arg in argv]
    stdin = subprocess.DEVNULL if input_bytes is None else subprocess.PIPE
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin, stdout=out, stderr=err,
                                start_new_session=True)
        try:
            if input_bytes is not None:
                proc.stdin.write(input_bytes)
                proc.stdin.close()
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(proc.pid)
            proc.wait()
            out.seek(0)
            err.seek(0)
            raise RunTimeout(f"{argv} ran longer than {timeout} s and was killed;\n"
                             f"stdout: {out.read()[-2000:]!r}\nstderr: {err.read()[-2000:]!r}")
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if text:
        stdout, stderr = stdout.decode(errors="replace"), stderr.decode(errors="replace")
    if check and proc.returncode != 0:
        raise RuntimeError(f"{argv} failed with {proc.returncode}: {stderr!r}")
    return subprocess.CompletedProcess(argv, proc.returncode, stdout, stderr)


def _kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Terminal:
    """A program running under a pseudo-terminal, its screen kept by pyte.

    send(keys)          types keys (str or bytes; "\\x1b" is ESC, "\\r" Enter)
    wait_for(text)      waits until text is on the screen; returns the rows
    wait_until(check)   waits until check(rows) holds; returns the rows
    rows()              the screen rows as text, trailing blanks removed
    cursor()            the cursor as (column, row), 1-based
    wait_exit()         waits for the end; returns the exit status
    output              every byte the screen has taken (all of them after wait_exit)

    The waits look at the screen as it stood after each piece of the output
    (a piece starts at each control character: a carriage return, a line
    feed, an escape sequence), not only when the test happens to read: on a
    loaded machine a whole copy's drawings and the final clearing of the line
    can arrive in one read.  A wait stops at the first piece that shows what
    it waits for and keeps the rest of the output for later.
    """

    _PIECE = re.compile(rb"[\x00-\x1f]?[^\x00-\x1f]*")

    def __init__(self, argv, env, cwd, rows, cols, timeout):
        self.timeout = timeout
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.status = None
        self._pending = b""  # read from the terminal, not yet on the screen
        self.child = pexpect.spawn(argv[0], argv[1:], env=env, cwd=str(cwd),
                                   dimensions=(rows, cols), echo=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read(self, wait):
        """Takes what arrives within wait seconds; False at the end of the
        program's output."""
        try:
            self._pending += self.child.read_nonblocking(65536, timeout=wait)
        except pexpect.TIMEOUT:
            return True
        except pexpect.EOF:
            return False
        return True

    def _feed(self, data):
        self.output += data
        self.stream.feed(data)

    def _feed_until(self, check):
        """Feeds the pending output piece by piece until check(rows) holds;
        returns whether it did."""
        at = 0
        while at < len(self._pending):
            piece = self._PIECE.match(self._pending, at).group()
            self._feed(piece)
            at += len(piece)
            if check(self.rows()):
                self._pending = self._pending[at:]
                return True
        self._pending = b""
        return False

    def rows(self):
        return [row.rstrip() for row in self.screen.display]

    def cursor(self):
        return self.screen.cursor.x + 1, self.screen.cursor.y + 1

    def wait_until(self, check, what, timeout=None):
        """Waits until check(rows) holds for the screen; returns the rows.
        Fails the test with the screen shown when it does not come: what
        says what was waited for."""
        deadline = time.monotonic() + (timeout or self.timeout)
        alive = True
        while not check(self.rows()) and not self._feed_until(check):
            if not alive or time.monotonic() > deadline:
                screen = "\n".join(self.rows())
                raise AssertionError(f"{what} did not appear on the screen:\n{screen}")
            alive = self._read(0.1)
        return self.rows()

    def wait_for(self, text, timeout=None):
        """Waits until text stands on one screen row; returns the rows."""
        return self.wait_until(lambda rows: any(text in row for row in rows), repr(text),
                               timeout)

    def send(self, keys):
        self.child.send(keys.encode("latin-1") if isinstance(keys, str) else keys)

    def wait_exit(self, timeout=None):
        """Reads the rest of the output and returns the exit status."""
        deadline = time.monotonic() + (timeout or self.timeout)
        self._feed(self._pending)
        self._pending = b""
        while self._read(0.1):
            self._feed(self._pending)
            self._pending = b""
            if time.monotonic() > deadline:
                self.close()
                raise RunTimeout("the program did not end;\n" + "\n".join(self.rows()))
        self.child.wait()
        self.status = self.child.exitstatus
        return self.status

    def close(self):
        if self.child.isalive():
            _kill_group(self.child.pid)
        self.child.close(force=True)


# --- images --------------------------------------------------------------


def make_iso(path, volume_id="TESTDISC", files=None, modified=None, created=None,
             xorriso_args=()):
    """Writes a real ISO 9660 image with xorriso and returns its path; the
    file's size is the volume space size times SECTOR.

    files: {name: bytes} placed in the root (names may hold '/').
    modified, created: the descriptor's dates as 'YYYYMMDDhhmmsscc' (GMT).
    xorriso_args: further xorriso commands, e.g. for a boot image."""
    path = Path(path)
    staging = path.with_name(path.name + ".files")
    if staging.exists():
        shutil.rmtree(staging)
    staging.mkdir(parents=True)
    for name, data in (files or {"README.TXT": b"test disc\n"}).items():
        target = staging / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    if path.exists():
        path.unlink()
    # No emulated TOC and no padding: the file holds exactly the volume's
    # sectors, so an image of the whole disc equals the file.
    argv = ["xorriso", "-no_rc", "-outdev", str(path), "-volid", volume_id,
            "-compliance", "no_emul_toc", "-padding", "0"]
    if modified:
        argv += ["-volume_date", "m", modified]
    if created:
        argv += ["-volume_date", "c", created]
    argv += ["-map", str(staging), "/", *xorriso_args]
    run_captured(argv, timeout=120, check=True)
    shutil.rmtree(staging)
    return path


def make_large_iso(path, sectors, **iso):
    """A real xorriso ISO whose volume space size is raised to sectors, the
    file extended to sectors x SECTOR bytes as a sparse file."""
    path = make_iso(path, **iso)
    with open(path, "r+b") as f:
        f.seek(DESCRIPTOR_SECTOR * SECTOR + VOLUME_SIZE_OFFSET)  # both-endian 32-bit
        f.write(sectors.to_bytes(4, "little") + sectors.to_bytes(4, "big"))
    os.truncate(path, sectors * SECTOR)
    return path


def make_sparse(path, size, blocks=None):
    """A sparse file of size bytes with blocks ({offset: bytes}) written in."""
    path = Path(path)
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in (blocks or {}).items():
            f.seek(offset)
            f.write(data)
    return path


def win_path(path):
    """A host path as Wine's Z: drive names it."""
    return "Z:" + str(path).replace("/", "\\")


def expected_help(program):
    """The help text of program ("drevik" or "tarbok") as tests/expected holds
    it, the copy that the unit tests compare with too."""
    return (EXPECTED_DIR / f"{program}_help.txt").read_text()


def help_body(program, text):
    """A help text after its banner line ("program ...") and the empty line
    that follows it; None when the text does not begin so."""
    banner, empty, body = (text.split("\n", 2) + ["", ""])[:3]
    return body if banner.startswith(f"{program} ") and empty == "" else None
