#!/usr/bin/env python3
"""Checks that the committed generated sources are what their data generates.

    python3 scripts/check_generated.py [--out DIR] [NAME ...]

Runs each generator (all of them, or the NAMEs given: usage_table, surface,
inventory) into DIR (a temporary folder when not given) and compares the
output with the committed file byte for byte. A difference fails with the
command that brings the committed file up to date. The test suite runs this
for every generator.
"""

import argparse
import difflib
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

GENERATORS = {
    "usage_table": ("scripts/gen_usage_table.py", "src/usage/usage_table.cpp", "data/commands/"),
    "surface": ("scripts/gen_surface.py", "src/surface/catalogue_data.cpp", "data/surface/"),
    "inventory": ("scripts/gen_inventory.py", "src/lifecycleinventory/entries.cpp", "data/commands/"),
}


def check(name, out_dir):
    script, committed, data = GENERATORS[name]
    rerun = f"python3 {script} > {committed}"
    fresh = out_dir / Path(committed).name
    done = subprocess.run([sys.executable, "-B", str(ROOT / script), "--output", str(fresh)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        print(f"{script} cannot generate from {data}: mend the data, then run `{rerun}`")
        return False
    want = fresh.read_bytes()
    have = (ROOT / committed).read_bytes()
    if want == have:
        print(f"{committed}: up to date with {data}")
        return True
    diff = difflib.unified_diff(have.decode("utf-8", "replace").splitlines(),
                                want.decode("utf-8", "replace").splitlines(),
                                committed, str(fresh), lineterm="", n=1)
    lines = list(diff)
    sys.stdout.write("\n".join(lines[:40]) + "\n")
    if len(lines) > 40:
        print(f"... ({len(lines) - 40} more diff lines)")
    print(f"{committed} is not what {data} generates: run `{rerun}` and commit the result")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n")[0])
    parser.add_argument("--out", help="folder for the freshly generated files")
    parser.add_argument("names", nargs="*", metavar="NAME", help=", ".join(sorted(GENERATORS)))
    args = parser.parse_args()
    unknown = [n for n in args.names if n not in GENERATORS]
    if unknown:
        parser.error("no generator named " + ", ".join(unknown))
    names = args.names or sorted(GENERATORS)
    with tempfile.TemporaryDirectory() as tmp:
        out_dir = Path(args.out) if args.out else Path(tmp)
        out_dir.mkdir(parents=True, exist_ok=True)
        ok = [check(n, out_dir) for n in names]
    return 0 if all(ok) else 1


if __name__ == "__main__":
    sys.exit(main())
