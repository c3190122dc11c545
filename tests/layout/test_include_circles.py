"""The layout check on small trees of its own: what it finds and what it
leaves alone."""

import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

SCRIPT = Path(__file__).with_name("include_circles.py")


@pytest.fixture
def tree():
    """A folder of the test's own, removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="include_circles_") as folder:
        yield Path(folder)


def check(root, files, *args):
    """Writes the files under root and runs the check on it; returns
    (status, output)."""
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    done = subprocess.run([sys.executable, str(SCRIPT), str(root), *args],
                          capture_output=True, text=True)
    return done.returncode, done.stdout


# a/low defines low_op; a/high calls it.
LOW = {"a/low.h": "void low_op();\n",
       "a/low.cpp": '#include "a/low.h"\nvoid low_op() {}\n'}


@pytest.mark.parametrize("what, files, args, status, lines", [
    ("a call through the callee's header",
     {**LOW, "a/high.cpp": '#include "a/low.h"\nvoid high_op() { low_op(); }\n'},
     ["a"], 0, []),
    ("a call without the callee's header",
     {**LOW, "a/high.cpp": "void low_op();\nvoid high_op() { low_op(); }\n"},
     ["a"], 1, ["a/high.cpp calls low_op (defined in a/low.cpp) without including a/low.h"]),
    ("a call into a file without a header",
     {"a/low.cpp": "void low_op() {}\n",
      "a/high.cpp": "void low_op();\nvoid high_op() { low_op(); }\n"},
     ["a"], 1, ["a/high.cpp calls low_op (defined in a/low.cpp) without a header: it has none"]),
    ("a call circle that no include shows",
     {"a/one.h": "void one();\n", "a/two.h": "void two();\n",
      "a/one.cpp": '#include "a/one.h"\n#include "a/two.h"\nvoid one() { two(); }\n',
      "a/two.cpp": '#include "a/two.h"\nvoid one();\nvoid two() {\n  if (0) one();\n}\n'},
     ["a"], 1, ["a/two.cpp calls one (defined in a/one.cpp) without including a/one.h",
                "circle: a/one -> a/two -> a/one"]),
    ("an include circle",
     {"a/one.h": '#include "a/two.h"\n', "a/two.h": '#include "a/one.h"\n'},
     ["a"], 1, ["circle: a/one -> a/two -> a/one"]),
    # The calls of others still go to the one that exports it.
    ("a file's own function of an anonymous namespace, named as another's",
     {**LOW, "a/zed.cpp": "namespace {\nvoid low_op() {}\n}  // namespace\n"
                          "void high_op() { low_op(); }\n",
      "a/user.cpp": '#include "a/low.h"\nvoid use() { low_op(); }\n'},
     ["a"], 0, []),
    ("a header that declares another file's function calls nothing",
     {**LOW, "a/face.h": "void low_op();\n"},
     ["a"], 0, []),
    ("members, qualified names, comments and texts are no calls",
     {**LOW, "a/high.cpp": "// low_op() is not called here\n"
                           'void high_op(T t) { t.low_op(); std::low_op(); puts("low_op()"); }\n'},
     ["a"], 0, []),
    ("a folder whose calls are not checked",
     {**LOW, "a/high.cpp": "void low_op();\nvoid high_op() { low_op(); }\n"},
     ["--includes-only", "a", "a"], 0, []),
    ("a folder of one module behind its one header",
     {"lib/lib.h": "void one();\nvoid two();\n",
      "lib/one.cpp": '#include "lib/lib.h"\nvoid one() { two(); }\n',
      "lib/two.cpp": '#include "lib/lib.h"\nvoid two() {\n  if (0) one();\n}\n',
      "a/user.cpp": '#include "lib/lib.h"\nvoid use() { one(); }\n'},
     ["--one-module", "lib", "lib", "a"], 0, []),
    ("a call into another folder without its header",
     {"lib/lib.h": "void one();\n", "lib/one.cpp": '#include "lib/lib.h"\nvoid one() {}\n',
      "a/user.cpp": "void one();\nvoid use() { one(); }\n"},
     ["--one-module", "lib", "lib", "a"], 1,
     ["a/user.cpp calls one (defined in lib/one.cpp) without including lib/lib.h"]),
    ("a name that two other folders define is left alone",
     {"p/run.cpp": "void run() {}\n", "q/run.cpp": "void run() {}\n",
      "a/user.cpp": "void run();\nvoid use() { run(); }\n"},
     ["p", "q", "a"], 0, []),
])
def test_finds(tree, what, files, args, status, lines):
    found_status, out = check(tree, files, *args)
    assert (found_status, out.splitlines()) == (status, lines), what
