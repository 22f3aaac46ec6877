#!/usr/bin/env python3
"""Writes src/surface/catalogue_data.cpp from the builder-surface document.

The operation catalogue, the MCP resources and templates, the description
phrase tables, the operation hints and the product UX contract are kept in
one Markdown document as tables and numbered lists. This script transcribes
them mechanically into constant C++ data, so that the compiled catalogue
matches the document text exactly and costs nothing at start-up.

Run by hand after the document changes, and commit the result:

    scripts/gen_surface.py DOCUMENT.md [OUTPUT.cpp]

The script checks every count the document states (operations per step,
table entries, hints per step) and the running numbers of the tables, and
stops with an error rather than write a catalogue that disagrees with them.
"""

import re
import sys
from pathlib import Path

STEP_TITLES = {
    1: "Data Model and Inputs",
    2: "Document Classification and Extraction",
    3: "Data Quality",
    4: "Decision Policies",
    5: "Agent Compiler",
    6: "Data Trail",
    7: "Views",
}


class DocError(Exception):
    pass


def find_line(lines, pattern, start=0):
    rx = re.compile(pattern)
    for i in range(start, len(lines)):
        if rx.search(lines[i]):
            return i
    raise DocError(f"marker not found: {pattern!r}")


def table_after(lines, start):
    """Rows (lists of cell texts) of the first Markdown table after `start`."""
    i = start + 1
    while i < len(lines) and not lines[i].startswith("|"):
        i += 1
    if i >= len(lines):
        raise DocError(f"no table after line {start + 1}")
    header = split_row(lines[i])
    if not re.fullmatch(r"\|(-+\|)+", lines[i + 1].strip()):
        raise DocError(f"table at line {i + 1} has no separator row")
    rows = []
    i += 2
    while i < len(lines) and lines[i].startswith("|"):
        row = split_row(lines[i])
        if len(row) != len(header):
            raise DocError(f"line {i + 1}: {len(row)} cells, header has {len(header)}")
        rows.append(row)
        i += 1
    return header, rows


def split_row(line):
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|")):
        raise DocError(f"not a table row: {line!r}")
    # Cells are separated by " | "; the texts themselves never hold that.
    inner = line[1:-1]
    return [c.strip() for c in inner.split(" | ")]


def list_after(lines, start):
    """Items of the first numbered list after `start`, checked 1, 2, 3..."""
    i = start + 1
    while i < len(lines) and not re.match(r"\d+\. ", lines[i]):
        if lines[i].strip():
            raise DocError(f"line {i + 1}: expected a numbered list")
        i += 1
    items = []
    while i < len(lines) and re.match(r"\d+\. ", lines[i]):
        num, text = lines[i].split(". ", 1)
        if int(num) != len(items) + 1:
            raise DocError(f"line {i + 1}: item {num} out of sequence")
        items.append(quoted(text, i))
        i += 1
    return items


def quoted(cell, where=None):
    """The text inside a cell's outer double quotes. Inner quotes and
    backslashes belong to the text as written."""
    if len(cell) < 2 or cell[0] != '"' or cell[-1] != '"':
        raise DocError(f"expected a quoted text at {where}: {cell!r}")
    return cell[1:-1]


def code(cell):
    if len(cell) < 2 or cell[0] != "`" or cell[-1] != "`":
        raise DocError(f"expected a code span: {cell!r}")
    return cell[1:-1]


def check_count(label, got, want):
    if got != want:
        raise DocError(f"{label}: {got} found, the document states {want}")


def check_numbers(label, rows, first):
    for k, row in enumerate(rows):
        if row[0] != str(first + k):
            raise DocError(f"{label}: row {row[0]} where {first + k} was expected")


def parse(text):
    lines = text.split("\n")
    out = {}

    # Cross-step operations, fixed descriptions.
    i = find_line(lines, r"^\*\*The catalogue\.\*\*")
    header, rows = table_after(lines, i)
    check_count("cross-step columns", header, ["#", "Operation", "Kind", "Method", "Path", "Description"])
    check_numbers("cross-step table", rows, 1)
    check_count("cross-step operations", len(rows), 15)
    ops = []
    for r in rows:
        ops.append((0, code(r[1]), r[2], r[3], code(r[4]), "", quoted(r[5])))

    # Step operations.
    for step in range(1, 8):
        title = re.escape(STEP_TITLES[step])
        i = find_line(lines, rf"^Step {step}, {title} \((\d+) operations\):$", i)
        want = int(re.search(r"\((\d+) operations\)", lines[i]).group(1))
        header, rows = table_after(lines, i)
        check_numbers(f"step {step} table", rows, len(ops) + 1)
        check_count(f"step {step} operations", len(rows), want)
        has_service = header[-1] == "Service"
        for r in rows:
            name = code(r[1])
            if not name.startswith(f"step{step}."):
                raise DocError(f"{name} listed under step {step}")
            service = r[5] if has_service else ""
            ops.append((step, name, r[2], r[3], code(r[4]), service, ""))
    check_count("operations", len(ops), 171)
    out["ops"] = ops

    def triples(marker, want):
        j = find_line(lines, marker)
        _, rows = table_after(lines, j)
        check_numbers(marker, rows, 1)
        check_count(marker, len(rows), want)
        return [(code(r[1]), quoted(r[2]), quoted(r[3])) for r in rows]

    out["resources"] = triples(r"^\*\*Resources\.\*\*", 7)
    out["templates"] = triples(r"^\*\*Resource templates\.\*\*", 13)

    def phrases(marker):
        j = find_line(lines, marker)
        want = int(re.search(r"\((\d+) entries", lines[j]).group(1))
        _, rows = table_after(lines, j)
        check_count(marker, len(rows), want)
        return [(code(r[0]), quoted(r[1])) for r in rows]

    out["resource_phrases"] = phrases(r"^Resource table \(\d+ entries")
    out["action_phrases"] = phrases(r"^Action table \(\d+ entries")

    j = find_line(lines, r"^Common hints \(`commonOperationHints`\)")
    out["common_hints"] = list_after(lines, j)
    check_count("common hints", len(out["common_hints"]), 5)
    out["step_hints"] = {}
    for step in range(1, 8):
        j = find_line(lines, rf"^Step {step} hints \((\d+)\):$", j)
        want = int(re.search(r"\((\d+)\)", lines[j]).group(1))
        items = list_after(lines, j)
        check_count(f"step {step} hints", len(items), want)
        out["step_hints"][step] = items

    j = find_line(lines, r"^The product UX contract is an object")
    _, rows = table_after(lines, j)
    fixed = {code(r[0]): r[1] for r in rows}
    for key in ("name", "core_rule", "why"):
        out["ux_" + key] = quoted(fixed[key])
    lists = {"allowed_user_inputs": 5, "view_expectations": 4, "anti_patterns": 4}
    for key, want in lists.items():
        k = find_line(lines, rf"^`{key}`, in order:$", j)
        out["ux_" + key] = list_after(lines, k)
        check_count(key, len(out["ux_" + key]), want)
    k = find_line(lines, r"^`source_first_mapping`, in order:$", j)
    _, rows = table_after(lines, k)
    check_numbers("source_first_mapping", rows, 1)
    check_count("source_first_mapping", len(rows), 6)
    out["ux_mapping"] = [(quoted(r[1]), quoted(r[2])) for r in rows]
    return out


def cpp(s):
    """A C++ string_view literal holding s exactly."""
    res = []
    for ch in s:
        if ch == "\\":
            res.append("\\\\")
        elif ch == '"':
            res.append('\\"')
        elif ord(ch) < 0x20:
            raise DocError(f"control character in {s!r}")
        else:
            res.append(ch)
    return '"' + "".join(res) + '"sv'


def render(d):
    o = []
    w = o.append
    w("// Generated by scripts/gen_surface.py from the builder-surface document.")
    w("// Do not edit by hand: change the document and run the script again.")
    w('#include "surface/catalogue_data.h"')
    w("")
    w("#include <array>")
    w("")
    w("namespace ks::surface::data {")
    w("namespace {")
    w("")
    w("using namespace std::string_view_literals;")
    w("")
    w(f"constexpr std::array<OperationRow, {len(d['ops'])}> kOperations{{{{")
    for step, name, kind, method, path, service, desc in d["ops"]:
        w(f"    {{{step}, {cpp(name)}, {cpp(kind)}, {cpp(method)},")
        w(f"     {cpp(path)},")
        w(f"     {cpp(service)}, {cpp(desc)}}},")
    w("}};")
    w("")

    def triples(var, rows):
        w(f"constexpr std::array<TextTriple, {len(rows)}> {var}{{{{")
        for a, b, c in rows:
            w(f"    {{{cpp(a)}, {cpp(b)},")
            w(f"     {cpp(c)}}},")
        w("}};")
        w("")

    triples("kResources", d["resources"])
    triples("kTemplates", d["templates"])

    def phrases(var, rows):
        w(f"constexpr std::array<Phrase, {len(rows)}> {var}{{{{")
        for a, b in rows:
            w(f"    {{{cpp(a)}, {cpp(b)}}},")
        w("}};")
        w("")

    phrases("kResourcePhrases", d["resource_phrases"])
    phrases("kActionPhrases", d["action_phrases"])

    def texts(var, items):
        w(f"constexpr std::array<std::string_view, {len(items)}> {var}{{{{")
        for t in items:
            w(f"    {cpp(t)},")
        w("}};")
        w("")

    texts("kCommonHints", d["common_hints"])
    for step in range(1, 8):
        texts(f"kStep{step}Hints", d["step_hints"][step])
    texts("kUXAllowedUserInputs", d["ux_allowed_user_inputs"])
    w(f"constexpr std::array<FactSource, {len(d['ux_mapping'])}> kUXSourceFirstMapping{{{{")
    for a, b in d["ux_mapping"]:
        w(f"    {{{cpp(a)},")
        w(f"     {cpp(b)}}},")
    w("}};")
    w("")
    texts("kUXViewExpectations", d["ux_view_expectations"])
    texts("kUXAntiPatterns", d["ux_anti_patterns"])
    w("}  // namespace")
    w("")
    w("std::span<const OperationRow> operationRows() { return kOperations; }")
    w("std::span<const TextTriple> resourceRows() { return kResources; }")
    w("std::span<const TextTriple> templateRows() { return kTemplates; }")
    w("std::span<const Phrase> resourcePhrases() { return kResourcePhrases; }")
    w("std::span<const Phrase> actionPhrases() { return kActionPhrases; }")
    w("std::span<const std::string_view> commonHints() { return kCommonHints; }")
    w("")
    w("std::span<const std::string_view> stepHints(int step) {")
    w("  switch (step) {")
    for step in range(1, 8):
        w(f"    case {step}: return kStep{step}Hints;")
    w("    default: return {};")
    w("  }")
    w("}")
    w("")
    w(f"std::string_view uxName() {{ return {cpp(d['ux_name'])}; }}")
    w("")
    w("std::string_view uxCoreRule() {")
    w(f"  return {cpp(d['ux_core_rule'])};")
    w("}")
    w("")
    w("std::string_view uxWhy() {")
    w(f"  return {cpp(d['ux_why'])};")
    w("}")
    w("")
    w("std::span<const std::string_view> uxAllowedUserInputs() { return kUXAllowedUserInputs; }")
    w("std::span<const FactSource> uxSourceFirstMapping() { return kUXSourceFirstMapping; }")
    w("std::span<const std::string_view> uxViewExpectations() { return kUXViewExpectations; }")
    w("std::span<const std::string_view> uxAntiPatterns() { return kUXAntiPatterns; }")
    w("")
    w("}  // namespace ks::surface::data")
    return "\n".join(o) + "\n"


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().split("\n\n")[2], file=sys.stderr)
        return 2
    doc = Path(argv[1])
    dest = Path(argv[2]) if len(argv) == 3 else Path(__file__).resolve().parent.parent / "src/surface/catalogue_data.cpp"
    try:
        data = parse(doc.read_text(encoding="utf-8"))
    except DocError as e:
        print(f"gen_surface: {doc}: {e}", file=sys.stderr)
        return 1
    dest.write_text(render(data), encoding="utf-8")
    print(f"gen_surface: wrote {dest} ({len(data['ops'])} operations)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
