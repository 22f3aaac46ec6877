r"""Reading the tab-separated tables under data/ for the generators.

A table is UTF-8 text with LF line ends. Its first line names the columns;
every further line is one row with exactly as many fields, separated by one
tab. A field is taken as written (leading and trailing spaces included),
except for the backslash escapes:

    \\  a backslash      \t  a tab      \n  a newline      \r  a carriage return

Any other backslash sequence, a missing field or a stray carriage return is
an error that names the file and line, so a table never reads silently wrong.
"""

import argparse
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "data"

_ESCAPES = {"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}


class DataError(Exception):
    pass


class Row(dict):
    """One row: its fields by column name, and where it came from."""

    def __init__(self, where, fields):
        super().__init__(fields)
        self.where = where

    def fail(self, msg):
        raise DataError(f"{self.where}: {msg}")

    def number(self, column):
        text = self[column]
        if not text.isdigit() or (len(text) > 1 and text[0] == "0"):
            self.fail(f"{column} {text!r} is not a number")
        return int(text)


def _unescape(field, where):
    if "\\" not in field:
        return field
    out = []
    i = 0
    while i < len(field):
        ch = field[i]
        if ch == "\\":
            nxt = field[i + 1] if i + 1 < len(field) else ""
            if nxt not in _ESCAPES:
                raise DataError(f"{where}: unknown escape \\{nxt}")
            out.append(_ESCAPES[nxt])
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def rel(path):
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path)


def read_table(name, columns):
    """The rows of data/<name>, whose header must be exactly `columns`."""
    path = DATA / name
    try:
        raw = path.read_bytes()
    except OSError as e:
        raise DataError(f"{rel(path)}: {e.strerror}")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise DataError(f"{rel(path)}: not UTF-8 (byte {e.start})")
    if "\r" in text:
        raise DataError(f"{rel(path)}: carriage return in the file (escape it as \\r)")
    if not text.endswith("\n"):
        raise DataError(f"{rel(path)}: the last line has no line end")
    lines = text[:-1].split("\n")
    header = lines[0].split("\t")
    if header != list(columns):
        raise DataError(f"{rel(path)}:1: columns {header}, expected {list(columns)}")
    rows = []
    for k, line in enumerate(lines[1:], start=2):
        where = f"{rel(path)}:{k}"
        fields = line.split("\t")
        if len(fields) != len(columns):
            raise DataError(f"{where}: {len(fields)} fields, the header has {len(columns)}")
        rows.append(Row(where, zip(columns, (_unescape(f, where) for f in fields))))
    return rows


def check_numbered(rows, column="#", first=1):
    """The rows' `column` counts first, first + 1, ... in file order."""
    for k, row in enumerate(rows):
        if row.number(column) != first + k:
            row.fail(f"{column} {row[column]} where {first + k} was expected")


def check_count(label, got, want):
    if got != want:
        raise DataError(f"{label}: {got} found, {want} expected")


def run(prog, doc, generate):
    """The command line every generator shares: the C++ goes to standard
    output, or to the file named by --output."""
    parser = argparse.ArgumentParser(prog=prog, description=doc.strip().split("\n")[0])
    parser.add_argument("-o", "--output", help="write the C++ to this file instead of standard output")
    args = parser.parse_args()
    try:
        text = generate()
    except DataError as e:
        sys.stderr.write(f"{prog}: {e}\n")
        return 1
    if args.output:
        # Through a temporary file beside the target, so a failed write never
        # leaves a half-written source behind.
        target = Path(args.output)
        tmp = target.with_name(target.name + ".tmp")
        try:
            tmp.write_text(text, encoding="utf-8", newline="\n")
            os.replace(tmp, target)
        except OSError as e:
            tmp.unlink(missing_ok=True)
            sys.stderr.write(f"{prog}: {args.output}: {e.strerror}\n")
            return 1
    else:
        sys.stdout.reconfigure(encoding="utf-8", newline="\n")
        sys.stdout.write(text)
    return 0
