"""Fails when the files of a folder include one another in a circle.

A header and its source file (x.h, x.cpp) count as one module: x.cpp
including y.h while y.cpp includes x.h is a circle, as each calls the other.
Usage: include_circles.py REPO FOLDER..."""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_graph(repo, folder):
    graph = {}
    for path in sorted((repo / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        module = path.relative_to(repo).with_suffix("").as_posix()
        edges = graph.setdefault(module, set())
        for name in INCLUDE.findall(path.read_text()):
            target = Path(name).with_suffix("").as_posix()
            if target != module and target.startswith(folder.rstrip("/") + "/"):
                edges.add(target)
    return graph


def find_circle(graph):
    """One circle as a list of modules, or None."""
    state = {}  # module -> 1 while on the path, 2 when done

    def visit(module, path):
        state[module] = 1
        path.append(module)
        for target in sorted(graph.get(module, ())):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target, path)
                if found:
                    return found
        path.pop()
        state[module] = 2
        return None

    for module in sorted(graph):
        if module not in state:
            found = visit(module, [])
            if found:
                return found
    return None


def main():
    repo = Path(sys.argv[1])
    status = 0
    for folder in sys.argv[2:]:
        circle = find_circle(module_graph(repo, folder))
        if circle:
            print(f"{folder}: include circle: " + " -> ".join(circle))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
