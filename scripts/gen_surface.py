#!/usr/bin/env python3
"""Generates src/surface/catalogue_data.cpp from the builder surface's tables in data/surface/.

The operation catalogue, the MCP resources and templates, the description
phrase tables, the operation hints and the product UX contract are kept as
tables (columns and escapes: data/README.md). This script transcribes them
into constant C++ data, so the compiled catalogue holds the tables' texts
exactly and costs nothing at start-up.

Run after changing the data, and commit the output:

    python3 scripts/gen_surface.py > src/surface/catalogue_data.cpp

The script checks every count the tables declare (operations and hints per
step in steps.tsv) and the fixed sizes below, the running numbers of the
tables and each operation's step prefix, and stops with an error rather
than write a catalogue that disagrees with them.
"""

import json
import sys

from tsvdata import DATA, DataError, check_count, check_numbered, read_table, rel, run

STEPS = range(1, 8)
CROSS_STEP_OPERATIONS = 15
OPERATIONS = 171
RESOURCES = 7
TEMPLATES = 13
RESOURCE_PHRASES = 38
ACTION_PHRASES = 45
COMMON_HINTS = 5
UX_LISTS = {"allowed_user_inputs": 5, "source_first_mapping": 6, "view_expectations": 4, "anti_patterns": 4}
UX_KEYS = ["name", "core_rule", "why", "allowed_user_inputs", "source_first_mapping",
           "view_expectations", "anti_patterns"]


def load_steps():
    steps = read_table("surface/steps.tsv", ["step", "title", "operations", "hints"])
    check_numbered(steps, "step")
    check_count("steps", len(steps), len(STEPS))
    return {r.number("step"): r for r in steps}


def load_operations(steps):
    rows = read_table("surface/operations.tsv",
                      ["#", "step", "name", "kind", "method", "path", "service", "description"])
    check_numbered(rows)
    ops = []
    last = 0
    for r in rows:
        step = r.number("step")
        if step < last:
            r.fail(f"step {step} after step {last}: the catalogue runs step by step")
        last = step
        if step == 0:
            if r["service"]:
                r.fail("a cross-step operation has no service")
        else:
            if step not in steps:
                r.fail(f"step {step} is not in surface/steps.tsv")
            if not r["name"].startswith(f"step{step}."):
                r.fail(f"{r['name']} listed under step {step}")
            if r["description"]:
                r.fail("a step operation has no fixed description")
        ops.append((step, r["name"], r["kind"], r["method"], r["path"], r["service"], r["description"]))
    check_count("cross-step operations", sum(1 for op in ops if op[0] == 0), CROSS_STEP_OPERATIONS)
    for step, r in steps.items():
        check_count(f"step {step} operations", sum(1 for op in ops if op[0] == step), r.number("operations"))
    check_count("operations", len(ops), OPERATIONS)
    return ops


def load_triples(name, first_column, want):
    rows = read_table(name, ["#", first_column, "name", "description"])
    check_numbered(rows)
    check_count(name, len(rows), want)
    return [(r[first_column], r["name"], r["description"]) for r in rows]


def load_phrases(name, key, want):
    rows = read_table(name, [key, "phrase"])
    check_count(name, len(rows), want)
    seen = set()
    for r in rows:
        if r[key] in seen:
            r.fail(f"{key} {r[key]} listed twice")
        seen.add(r[key])
    return [(r[key], r["phrase"]) for r in rows]


def load_hints(steps):
    by_step = {}
    last = 0
    for r in read_table("surface/hints.tsv", ["step", "#", "hint"]):
        step = r.number("step")
        if step < last:
            r.fail(f"step {step} after step {last}: the hints run step by step")
        if step != 0 and step not in steps:
            r.fail(f"step {step} is not in surface/steps.tsv")
        last = step
        by_step.setdefault(step, []).append(r)
    for step, rows in by_step.items():
        check_numbered(rows)
    common = [r["hint"] for r in by_step.get(0, [])]
    check_count("common hints", len(common), COMMON_HINTS)
    step_hints = {}
    for step, r in steps.items():
        step_hints[step] = [h["hint"] for h in by_step.get(step, [])]
        check_count(f"step {step} hints", len(step_hints[step]), r.number("hints"))
    return common, step_hints


def load_ux():
    path = DATA / "surface/ux_contract.json"
    where = rel(path)
    try:
        ux = json.loads(path.read_text(encoding="utf-8"))
    except OSError as e:
        raise DataError(f"{where}: {e.strerror}")
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise DataError(f"{where}: {e}")
    if not isinstance(ux, dict) or list(ux) != UX_KEYS:
        raise DataError(f"{where}: an object with the keys {UX_KEYS}, in that order")
    for key in ("name", "core_rule", "why"):
        if not isinstance(ux[key], str):
            raise DataError(f"{where}: {key} is not a text")
    for key, want in UX_LISTS.items():
        if not isinstance(ux[key], list):
            raise DataError(f"{where}: {key} is not a list")
        check_count(f"{where}: {key}", len(ux[key]), want)
    for key in ("allowed_user_inputs", "view_expectations", "anti_patterns"):
        if not all(isinstance(t, str) for t in ux[key]):
            raise DataError(f"{where}: {key} holds something other than texts")
    mapping = []
    for item in ux["source_first_mapping"]:
        if (not isinstance(item, dict) or list(item) != ["fact_type", "preferred_source"]
                or not all(isinstance(v, str) for v in item.values())):
            raise DataError(f"{where}: source_first_mapping items are objects of fact_type and preferred_source texts")
        mapping.append((item["fact_type"], item["preferred_source"]))
    return ux, mapping


def load():
    steps = load_steps()
    d = {"ops": load_operations(steps)}
    d["resources"] = load_triples("surface/resources.tsv", "uri", RESOURCES)
    d["templates"] = load_triples("surface/resource_templates.tsv", "uri_template", TEMPLATES)
    d["resource_phrases"] = load_phrases("surface/resource_phrases.tsv", "resource", RESOURCE_PHRASES)
    d["action_phrases"] = load_phrases("surface/action_phrases.tsv", "action", ACTION_PHRASES)
    d["common_hints"], d["step_hints"] = load_hints(steps)
    ux, mapping = load_ux()
    for key in ("name", "core_rule", "why", "allowed_user_inputs", "view_expectations", "anti_patterns"):
        d["ux_" + key] = ux[key]
    d["ux_mapping"] = mapping
    return d


def cpp(s):
    """A C++ string_view literal holding s exactly."""
    res = []
    for ch in s:
        if ch == "\\":
            res.append("\\\\")
        elif ch == '"':
            res.append('\\"')
        elif ord(ch) < 0x20:
            raise DataError(f"control character in {s!r}")
        else:
            res.append(ch)
    return '"' + "".join(res) + '"sv'


def render(d):
    o = []
    w = o.append
    w("// Generated by scripts/gen_surface.py from data/surface/.")
    w("// Do not edit by hand: change the data and run the script again.")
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


def main():
    return run("gen_surface", __doc__, lambda: render(load()))


if __name__ == "__main__":
    sys.exit(main())
