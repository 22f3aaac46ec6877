#!/usr/bin/env python3
"""Holds the includes of src/ to the layers.

A folder of src/ is one library (a ks_module line of src/CMakeLists.txt)
and may include the headers of its own folder and of the libraries its
DEPS name, nothing else: the link lists are the one statement of which
layer stands on which. Within mcp/, a room includes only the rooms below
it, in the order of ARCHITECTURE.md's "mcp/: the server in rooms" list,
which this reads. mcp/ never includes cli/ (cli/ is no DEPS of mcp, so
the first rule holds it; the build-time tool in mcp/gen/ is held to it
too). Prints each include that breaks a rule and exits 1, else exits 0.

    scripts/check_layers.py [SOURCE_ROOT]
"""

import os
import re
import sys


def modules(cmake_text):
    """{folder: set of folders it links} from the ks_module calls."""
    out = {}
    for call in re.finditer(r"^ks_module\(([^)]*)\)", cmake_text, re.M):
        words = call.group(1).split()
        name, args = words[0], words[1:]
        folder, deps, key = name, set(), None
        for w in args:
            if w in ("RECURSE", "DIR", "EXCLUDE", "EXCLUDE_DIRS", "DEPS", "EXTRA"):
                key = w
            elif key == "DIR":
                folder = w
            elif key == "DEPS" and w.startswith("ks_"):
                deps.add(w[3:])
        out[folder] = (name, deps)
    # DEPS name libraries; a folder is known by its library's name.
    by_name = {name: folder for folder, (name, _) in out.items()}
    return {folder: {by_name[d] for d in deps if d in by_name} for folder, (_, deps) in out.items()}


def rooms(architecture_text):
    """The mcp/ rooms from the bottom up, as ARCHITECTURE.md lists them."""
    start = architecture_text.find("## `mcp/`: the server in rooms")
    if start < 0:
        return []
    end = architecture_text.find("\n## ", start + 1)
    section = architecture_text[start : end if end >= 0 else None]
    return re.findall(r"^- `mcp/(\w+)/`:", section, re.M)


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def check(root):
    src = os.path.join(root, "src")
    with open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8") as f:
        layers = modules(f.read())
    with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
        order = rooms(f.read())
    faults = []
    checked = 0
    if not layers:
        faults.append("src/CMakeLists.txt: no ks_module lines")
    if not order:
        faults.append("ARCHITECTURE.md: no list of the mcp/ rooms")
    for top, dirs, files in os.walk(src):
        dirs.sort()
        rel_dir = os.path.relpath(top, src).replace(os.sep, "/")
        parts = rel_dir.split("/")
        folder = parts[0]
        if folder not in layers:
            continue  # main.cpp, the program's own
        room = parts[1] if folder == "mcp" and len(parts) > 1 else None
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(top, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                target = m.group(1).split("/")
                if len(target) < 2 or target[0] not in layers:
                    continue
                checked += 1
                line = text.count("\n", 0, m.start()) + 1
                where = "src/%s/%s:%d" % (rel_dir, name, line) if rel_dir != "." else name
                to = target[0]
                if to != folder and to not in layers[folder]:
                    faults.append('%s: %s/ includes "%s", and %s does not stand on %s'
                                  % (where, folder, m.group(1), folder, to))
                elif (to == "mcp" and room in order and len(target) > 2 and target[1] in order
                      and order.index(target[1]) > order.index(room)):
                    faults.append('%s: the mcp room %s/ includes "%s" of the room %s/, above it'
                                  % (where, room, m.group(1), target[1]))
    if not checked:
        faults.append("src/: no include of one folder by another found")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
