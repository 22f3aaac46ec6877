#!/usr/bin/env python3
"""Holds the jobs that have one routine in base/ to that routine.

Where a path leads is the one link walk's to say (base/link_walk.h, and
config's resolvedLocation and resolveWithin on it), and the process's working
folder is read only by the environment seam (base/env.cpp): a realpath,
std::filesystem's canonical or weakly_canonical, or a getcwd elsewhere under
src/ judges a path by rules of its own. The slashes at the end of a text are
trimmed by trimTrailingSlashes alone (base/strings.h, with the form that
keeps a path's root): a loop of its own elsewhere decides anew what "/"
becomes. Prints each such call or loop and exits 1, else exits 0.

    scripts/check_one_routines.py [SOURCE_ROOT]
"""

import os
import re
import sys

CALL = re.compile(r"\b(realpath|weakly_canonical|canonical|getcwd)\s*\(")
SLASH_LOOP = re.compile(r"\bwhile\s*\(.*\.back\(\)\s*==\s*'/'")


def code_of(line):
    """The line without its // comment and its string literals."""
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    faults = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if rel.startswith("src/base/"):
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    code = code_of(line)
                    for call in CALL.finditer(code):
                        faults.append(f"{rel}:{number}: {call.group(1)}( outside base/: {line.strip()}")
                    if SLASH_LOOP.search(code):
                        faults.append(f"{rel}:{number}: a trailing-slash trim outside base/: {line.strip()}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
