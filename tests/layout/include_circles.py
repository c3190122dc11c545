"""Fails when the files of the folders include or call one another in a
circle, or when a file calls into a module whose header it does not include.

A header and its source file (x.h, x.cpp) count as one module: x.cpp
including y.h while y.cpp includes x.h is a circle, as each calls the other.
A module depends on another when one of its two files includes the other's
header, or calls a function that the other's .cpp defines.

The calls are found by a plain reading of the text, not by a compiler:
- Comments, string and character literals are blanked first.
- A definition is a function defined at namespace level in a .cpp (not in
  a function or struct): a head ending in a name and its parenthesised
  parameters, then "{". One in an anonymous namespace is the file's own, and
  a call in a file to a name it defines itself is its own call.
- A call is a name followed by "(" in a .cpp that is not a member (".",
  "->") or a qualified name ("std::min"). Headers are not read for calls:
  they declare, and a declaration of another module's function there is
  found where a .cpp calls it. A function named without a call (passed as a
  pointer) is not seen, nor are variables.
- A call resolves to the definition in the caller's own folder, else to the
  one definition among the other folders given; a name that two other
  folders define (each program defines its own scan_arguments) is left
  alone, as no program links both.
- Functions defined in headers (inline, templates) are not definitions here:
  a file cannot call one without including something that declares it.

Each undeclared call is printed, then the circles: after each circle found
one of its edges is dropped, so that the next one shows.

Usage: include_circles.py REPO [--one-module FOLDER]... [--includes-only FOLDER]...
                          FOLDER...
A folder given with --one-module is a library with one header named as the
folder (disc_access/disc_access.h): all its files count as one module, and
the calls between them are its own.
A folder given with --includes-only is checked for include circles only:
its functions still count as callees of the others, but its own calls are
neither checked nor followed."""

import argparse
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Comments and literals, blanked before any reading of the code.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# The head of a function definition: its name, then its parameters (one
# level of nested parentheses), then optional qualifiers.
DEFINITION_HEAD = re.compile(
    r"\b([A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*(?:const\s*)?(?:noexcept\s*)?"
    r"(?:->\s*[\w:<>\s*&]+)?$")
CALL = re.compile(r"(?<![\w.])(?<!->)(?<!::)\b([A-Za-z_]\w*)\s*\(")
NOT_FUNCTION_HEADS = ("struct", "class", "enum", "union", "namespace", "extern")


def blank(text):
    """The text with comments and literals blanked (lines kept)."""
    return NOISE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def preprocessor_free(text):
    return re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)


def definitions(code):
    """(exported, local): the names of the functions a .cpp defines at the
    top level, outside an anonymous namespace, and inside one."""
    exported, local = set(), set()
    namespaces = []  # True for each open anonymous namespace
    head_start = 0
    i = 0
    while i < len(code):
        c = code[i]
        if c == ";":
            head_start = i + 1
        elif c == "}":
            if namespaces:
                namespaces.pop()
            head_start = i + 1
        elif c == "{":
            head = " ".join(code[head_start:i].split())
            opens_namespace = re.fullmatch(r"(?:inline\s+)?namespace(\s+[\w:]+)?", head)
            if opens_namespace:
                namespaces.append(opens_namespace.group(1) is None)
                head_start = i + 1
                i += 1
                continue
            match = DEFINITION_HEAD.search(head)
            if match and "=" not in head and not head.startswith(NOT_FUNCTION_HEADS):
                (local if any(namespaces) else exported).add(match.group(1))
            # Skip the body (or an initializer, struct or enum) whole.
            depth = 0
            while i < len(code):
                if code[i] == "{":
                    depth += 1
                elif code[i] == "}":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            head_start = i + 1
        i += 1
    return exported, local


def module_name(relative, one_module):
    """The module of a file: its path without the suffix, or the one
    module of the library folder that holds it."""
    for folder in one_module:
        if relative.as_posix().startswith(folder + "/"):
            return f"{folder}/{Path(folder).name}"
    return relative.with_suffix("").as_posix()


def read_modules(repo, folders, one_module):
    """module -> {'folder', 'files', 'includes', 'exported', 'local',
    'defined_in'} for every module of the folders; 'files' maps each file's
    path to its code, 'defined_in' each exported function to its file."""
    modules = {}
    for folder in folders:
        for path in sorted((repo / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            relative = path.relative_to(repo)
            name = module_name(relative, one_module)
            m = modules.setdefault(name, {"folder": folder, "files": {}, "includes": set(),
                                          "exported": set(), "local": set(),
                                          "defined_in": {}})
            text = path.read_text()
            m["includes"].update(Path(n).with_suffix("").as_posix() for n in INCLUDE.findall(text))
            code = preprocessor_free(blank(text))
            m["files"][relative.as_posix()] = code
            if path.suffix == ".cpp":
                exported, local = definitions(code)
                m["exported"] |= exported
                m["defined_in"].update((f, relative.as_posix()) for f in exported)
                m["local"] |= local
    return modules


def resolve(modules, folder):
    """name -> the module that defines it, for a caller in folder."""
    own, others = {}, {}
    for name, m in modules.items():
        for function in m["exported"]:
            if m["folder"] == folder:
                own[function] = name
            else:
                others.setdefault(function, set()).add(name)
    table = {f: next(iter(ms)) for f, ms in others.items()
             if len({modules[x]["folder"] for x in ms}) == 1 and len(ms) == 1}
    table.update(own)
    return table


def call_edges(modules, includes_only):
    """(edges, undeclared): module -> modules it calls into, and the lines
    "x.cpp calls f (defined in y.cpp) without including y.h"."""
    edges, undeclared = {}, []
    tables = {}
    for name, m in sorted(modules.items()):
        if m["folder"] in includes_only:
            continue
        table = tables.setdefault(m["folder"], resolve(modules, m["folder"]))
        own = m["exported"] | m["local"]
        for file, code in sorted(m["files"].items()):
            if not file.endswith(".cpp"):
                continue  # a header declares; its module's .cpp calls
            for function in sorted(set(CALL.findall(code))):
                target = table.get(function)
                if target is None or target == name or function in own:
                    continue
                edges.setdefault(name, set()).add(target)
                if target not in m["includes"]:
                    has_header = any(f.endswith(".h") for f in modules[target]["files"])
                    undeclared.append(
                        f"{file} calls {function} (defined in {modules[target]['defined_in'][function]}) "
                        "without "
                        + (f"including {target}.h" if has_header else "a header: it has none"))
    return edges, undeclared


def module_graph(modules, calls):
    graph = {}
    for name, m in modules.items():
        graph[name] = {t for t in m["includes"] if t in modules and t != name}
        graph[name] |= calls.get(name, set())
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


def all_circles(graph):
    """Every circle, one at a time: each found is reported, then one of its
    edges is dropped so that the next can be found."""
    graph = {k: set(v) for k, v in graph.items()}
    circles = []
    while (circle := find_circle(graph)) is not None:
        circles.append(circle)
        graph[circle[-2]].discard(circle[-1])
    return circles


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("repo", type=Path)
    parser.add_argument("--one-module", action="append", default=[], metavar="FOLDER")
    parser.add_argument("--includes-only", action="append", default=[], metavar="FOLDER")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    folders = [f.rstrip("/") for f in args.folders]
    includes_only = {f.rstrip("/") for f in args.includes_only}
    one_module = [f.rstrip("/") for f in args.one_module]
    modules = read_modules(args.repo, sorted(set(folders) | includes_only), one_module)
    calls, undeclared = call_edges(modules, includes_only)
    status = 0
    for line in undeclared:
        print(line)
        status = 1
    for circle in all_circles(module_graph(modules, calls)):
        print("circle: " + " -> ".join(circle))
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
