#!/usr/bin/env python3
"""Builds the documentation tree that ks carries inside its executable.

Inputs (under --src, the clidocs source folder):
  tree/                  files copied as they are (the _ks-cli guide, page,
                         manifest and recipe)
  openapi/*.json         compact descriptions of the three platform services,
                         expanded into OpenAPI 3.1.0 documents
  rulebook/source.json   the curated rulebook: entries and exclusions without
                         digests; the catalogue, ledger, topic pages and the
                         manifest's sizes and digests are computed here

Outputs (under --out):
  assets/...             the tree as it is embedded
  clidocs_tree.cpp       the tree as a C++ table, plus the SHA-256 of the
                         rulebook manifest

Every output is rewritten only when its bytes change, so an unchanged tree
does not rebuild the program.
"""
import argparse
import hashlib
import json
import os
import re
import sys

TAGS = ["action", "agent", "binding", "classification", "data-trail", "decision",
        "determinism", "extraction", "intent", "platform", "policy", "rules", "schema",
        "silent-failure", "testing", "views", "workflow"]
TOPICS = ["builder.step%d" % i for i in range(1, 8)] + ["testing.zero_shot"]
ENTRY_FIELDS = ["ref", "title", "statement", "why", "reason", "verification", "stop_condition",
                "topics", "steps", "tags", "priority", "status", "source_coordinates",
                "derivation", "missing_runtime_capability", "content_sha256"]


def fail(msg):
    sys.stderr.write("build_tree: %s\n" % msg)
    sys.exit(1)


def write_if_changed(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def pretty(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


# ---- OpenAPI ----------------------------------------------------------------

def type_schema(spec):
    """One field type of the compact notation as a JSON Schema."""
    nullable = spec.endswith("?")
    if nullable:
        spec = spec[:-1]
    if spec.startswith("[") and spec.endswith("]"):
        s = {"type": "array", "items": type_schema(spec[1:-1])}
    elif spec.startswith("{") and spec.endswith("}"):
        s = {"type": "object", "additionalProperties": type_schema(spec[1:-1])}
    elif spec.startswith("enum(") and spec.endswith(")"):
        s = {"type": "string", "enum": spec[5:-1].split(",")}
    elif spec == "uuid":
        s = {"type": "string", "format": "uuid"}
    elif spec in ("date-time", "date", "uri"):
        s = {"type": "string", "format": spec}
    elif spec in ("string", "integer", "number", "boolean"):
        s = {"type": spec}
    elif spec == "object":
        s = {"type": "object", "additionalProperties": True}
    elif spec == "any":
        s = {}
    elif spec[:1].isupper():
        s = {"$ref": "#/components/schemas/" + spec}
    else:
        fail("unknown type %r" % spec)
    if nullable:
        if "$ref" in s or "type" not in s or isinstance(s.get("type"), list):
            s = {"anyOf": [s, {"type": "null"}]}
        else:
            s = dict(s)
            s["type"] = [s["type"], "null"]
            if "enum" in s:
                s["enum"] = s["enum"] + [None]
    return s


def component_schema(name, text):
    if "|" not in text:
        s = type_schema(text.strip())
        s["title"] = name
        return s
    desc, fields = text.split("|", 1)
    props, required = {}, []
    for f in fields.split():
        fname, ftype = f.split(":", 1)
        if ftype.endswith("!"):
            ftype = ftype[:-1]
            required.append(fname)
        props[fname] = type_schema(ftype)
        props[fname]["title"] = fname.replace("_", " ").capitalize()
    s = {"type": "object", "title": name, "description": desc.strip(), "properties": props}
    if required:
        s["required"] = required
    return s


def operation(service, line, doc):
    parts = [p.strip() for p in line.split("|")]
    head = parts[0].split()
    if len(head) != 4:
        fail("bad operation line %r" % line)
    method, path, tag, op_id = head
    summary = parts[1]
    opts = {}
    for p in parts[2:]:
        k, v = p.split(":", 1)
        opts[k] = v
    params = []
    for name in re.findall(r"\{([a-z_]+)\}", path):
        fmt = {"type": "string", "format": "uuid"} if name.endswith("_id") and name not in ("trace_id",) else {"type": "string"}
        if name == "version_number":
            fmt = {"type": "integer", "minimum": 1}
        params.append({"name": name, "in": "path", "required": True,
                       "description": service["params"].get(name, name.replace("_", " ")),
                       "schema": fmt})
    if "q" in opts:
        for q in opts["q"].split(","):
            qname, qtype = q.split("=")
            req = qtype.endswith("!")
            params.append({"name": qname, "in": "query", "required": req,
                           "schema": type_schema(qtype.rstrip("!"))})
    status = opts.get("status", "200")
    op = {"tags": [tag], "summary": summary, "operationId": op_id}
    if params:
        op["parameters"] = params
    if "body" in opts:
        op["requestBody"] = {"required": True, "content": {"application/json": {
            "schema": type_schema(opts["body"])}}}
    responses = {status: {"description": "Successful Response", "content": {
        "application/json": {"schema": type_schema(opts["resp"])}}}}
    responses["401"] = {"description": "Missing or refused credential", "content": {
        "application/json": {"schema": {"$ref": "#/components/schemas/ErrorResponse"}}}}
    if method != "get" or params:
        responses["422"] = {"description": "Validation Error", "content": {
            "application/json": {"schema": {"$ref": "#/components/schemas/HTTPValidationError"}}}}
    op["responses"] = responses
    op["security"] = [{"APIKeyHeader": []}]
    doc["paths"].setdefault(path, {})
    if method in doc["paths"][path]:
        fail("duplicate operation %s %s" % (method, path))
    doc["paths"][path][method] = op


def openapi_document(service):
    doc = {
        "openapi": "3.1.0",
        "info": {"title": service["title"], "version": service["version"],
                 "description": service["description"]},
        "servers": [service["server"]],
        "tags": [{"name": k, "description": v} for k, v in service["tags"].items()],
        "paths": {},
        "components": {
            "schemas": {n: component_schema(n, t) for n, t in service["schemas"].items()},
            "securitySchemes": {"APIKeyHeader": {"type": "apiKey", "in": "header",
                                                 "name": "X-API-Key"}},
        },
        "security": [{"APIKeyHeader": []}],
    }
    for line in service["operations"]:
        operation(service, line, doc)
    # Counts are part of the documents' contract; stop the build on a drift.
    counts = {"paths": len(doc["paths"]),
              "operations": sum(len(v) for v in doc["paths"].values()),
              "schemas": len(doc["components"]["schemas"])}
    if counts != service["expect"]:
        fail("%s: counts %s, want %s" % (service["file"], counts, service["expect"]))
    used_tags = {op["tags"][0] for p in doc["paths"].values() for op in p.values()}
    if used_tags != set(service["tags"]):
        fail("%s: tags used %s, declared %s" % (service["file"], sorted(used_tags), sorted(service["tags"])))
    text = json.dumps(doc)
    for ref in set(re.findall(r'"#/components/schemas/([^"]+)"', text)):
        if ref not in doc["components"]["schemas"]:
            fail("%s: unresolved schema %s" % (service["file"], ref))
    return doc


# ---- rulebook ---------------------------------------------------------------

def canonical(value):
    """The compact canonical form the rulebook loader digests: sorted keys, no
    white space, only the characters JSON requires escaped (plus U+2028 and
    U+2029)."""
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text.replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")


def derivation_for(entry):
    coords = entry["source_coordinates"]
    first = coords[0]
    d = {"title": "heading of %s" % first,
         "statement_reason": "condensed from %s" % ", ".join(coords),
         "verification": "observable check through MCP tools or ks commands",
         "stop_condition": "first state that needs a person's decision",
         "priority": "impact when ignored: %d" % entry["priority"],
         "topics_tags": "step topic and closed tag vocabulary",
         "status": entry["status"]}
    if first.startswith("thread-control:"):
        d["title"] = "review thread %s" % first[len("thread-control:"):]
    return d


def build_entry(raw):
    e = {}
    for f in ENTRY_FIELDS:
        if f == "content_sha256":
            continue
        if f == "derivation":
            e[f] = raw.get("derivation") or derivation_for(raw)
        elif f == "missing_runtime_capability":
            if raw.get(f):
                e[f] = raw[f]
        else:
            if f not in raw:
                fail("entry %s lacks %s" % (raw.get("ref"), f))
            e[f] = raw[f]
    unknown = set(raw) - set(ENTRY_FIELDS)
    if unknown:
        fail("entry %s has unknown fields %s" % (raw["ref"], sorted(unknown)))
    for t in e["tags"]:
        if t not in TAGS:
            fail("entry %s: unknown tag %s" % (e["ref"], t))
    for t in e["topics"]:
        if t not in TOPICS:
            fail("entry %s: unknown topic %s" % (e["ref"], t))
    e["content_sha256"] = hashlib.sha256(canonical(e).encode("utf-8")).hexdigest()
    return e


def corpus_key(e):
    first = e["steps"][0] if e["steps"] else 99
    return (first, -e["priority"], e["ref"].encode("utf-8"))


def ledger_records(src, entries):
    commit = src["source"]["commit"]
    records, seen = [], {}
    for e in entries:
        durable = [c for c in e["source_coordinates"] if c.startswith("references/")]
        for c in e["source_coordinates"]:
            if c.startswith("thread-control:"):
                continue
            kind = "durable-rule" if c.startswith("references/") else "teaching-note"
            if c in seen:
                rec = seen[c]
                rec["disposition"] = "merge"
                rec["normalized_refs"].append(e["ref"])
                continue
            merged = kind == "teaching-note" or len(durable) > 1
            reason = src["merge_reasons"].get(e["ref"]) if merged else None
            if merged and not reason:
                fail("entry %s merges sources without a merge reason" % e["ref"])
            rec = {"source_type": kind, "source_commit": commit, "source_coordinate": c,
                   "disposition": "merge" if merged else "retain",
                   "normalized_refs": [e["ref"]],
                   "reason": reason or ("Kept as one normalized entry: " + e["reason"])}
            seen[c] = rec
            records.append(rec)
    for x in src["excluded"]:
        if x["source_coordinate"] in seen:
            fail("excluded coordinate %s is also used" % x["source_coordinate"])
        records.append({"source_type": x["source_type"], "source_commit": commit,
                        "source_coordinate": x["source_coordinate"], "disposition": "exclude",
                        "normalized_refs": [], "reason": x["reason"]})
    records.sort(key=lambda r: (r["source_type"], r["source_coordinate"]))
    return records


def topic_page(topic, title, curated_version, entries):
    lines = ["# %s: %s" % (topic, title), "",
             "Generated from the rulebook curation (curated version %d). Live platform behaviour and the "
             "platform playbook take precedence over these entries." % curated_version, ""]
    for e in entries:
        lines += ["## %s: %s" % (e["ref"], e["title"]), "",
                  "- Status: %s" % e["status"],
                  "- Priority: %d" % e["priority"],
                  "- Tags: %s" % ", ".join(e["tags"])]
        if e.get("missing_runtime_capability"):
            lines.append("- Missing runtime capability: %s" % e["missing_runtime_capability"])
        lines += ["", e["statement"], "",
                  "Why: %s" % e["why"], "",
                  "Verification: %s" % e["verification"], "",
                  "Stop condition: %s" % e["stop_condition"], "",
                  "Source coordinates: %s" % ", ".join(e["source_coordinates"]), ""]
    return "\n".join(lines)


def rulebook(src):
    entries = [build_entry(r) for r in src["entries"]]
    refs = [e["ref"] for e in entries]
    if len(set(refs)) != len(refs):
        fail("duplicate refs in rulebook source")
    records = ledger_records(src, entries)
    files = {}
    catalog = {"schema_version": src["schema_version"], "curated_version": src["curated_version"],
               "entries": entries}
    files["catalog.json"] = pretty(catalog)
    files["curation-ledger.json"] = pretty({"schema_version": src["schema_version"],
                                            "source_commit": src["source"]["commit"],
                                            "records": records})
    ordered = sorted(entries, key=corpus_key)
    for t in TOPICS:
        files["content/%s.md" % t] = topic_page(t, src["topics"][t], src["curated_version"],
                                                [e for e in ordered if t in e["topics"]])

    def tally(kind, disp=None):
        return sum(1 for r in records if r["source_type"] == kind and (disp is None or r["disposition"] == disp))

    counts = {
        "durable_rules": tally("durable-rule"),
        "durable_retained_or_merged": tally("durable-rule") - tally("durable-rule", "exclude"),
        "durable_excluded": tally("durable-rule", "exclude"),
        "teaching_notes": tally("teaching-note"),
        "teaching_merged": tally("teaching-note", "merge"),
        "teaching_excluded": tally("teaching-note", "exclude"),
        "normalized_entries": len(entries),
        "thread_derived_entries": sum(1 for e in entries if e["source_coordinates"][0].startswith("thread-control:")),
        "design_only_entries": sum(1 for e in entries if e["status"] == "design-only"),
    }
    manifest_files = {}
    total = 0
    for path in sorted(files):
        data = files[path].encode("utf-8")
        manifest_files[path] = {"sha256": hashlib.sha256(data).hexdigest(), "bytes": len(data)}
        total += len(data)
    manifest = {
        "schema_version": src["schema_version"],
        "curated_version": src["curated_version"],
        "source": src["source"],
        "counts": counts,
        "files": manifest_files,
        "total_bytes": total,
        "generator_version": src["generator_version"],
        "precedence": src["precedence"],
        "derivation_rules": src["derivation_rules"],
    }
    files["manifest.json"] = pretty(manifest)
    return files, counts


# ---- C++ table ----------------------------------------------------------------

def cpp_literal(data):
    out, line = [], []
    for b in data:
        if b == 0x5C:
            line.append("\\\\")
        elif b == 0x22:
            line.append('\\"')
        elif b == 0x0A:
            line.append("\\n")
            out.append('"' + "".join(line) + '"')
            line = []
            continue
        elif 0x20 <= b < 0x7F and b != 0x3F:  # "?" would risk trigraph warnings
            line.append(chr(b))
        else:
            line.append("\\%03o" % b)
        if len(line) >= 200:
            out.append('"' + "".join(line) + '"')
            line = []
    if line or not out:
        out.append('"' + "".join(line) + '"')
    return "\n    ".join(out)


def cpp_source(tree, manifest_sha):
    parts = ["// Generated by src/clidocs/gen/build_tree.py from src/clidocs; do not edit.",
             "#include <cstddef>", "", "#include \"clidocs/tree_data.h\"", "",
             "namespace ks::clidocs::data {", ""]
    for i, path in enumerate(sorted(tree)):
        parts.append("static const char kFile%d[] =\n    %s;" % (i, cpp_literal(tree[path])))
    parts += ["", "const TreeFile kFiles[] = {"]
    for i, path in enumerate(sorted(tree)):
        parts.append("    {\"%s\", kFile%d, %d}," % (path, i, len(tree[path])))
    parts += ["};", "const std::size_t kFileCount = %d;" % len(tree),
              "const char kRulebookManifestSHA256[] = \"%s\";" % manifest_sha, "",
              "}  // namespace ks::clidocs::data", ""]
    return "\n".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    tree = {}
    base = os.path.join(args.src, "tree")
    for root, dirs, names in os.walk(base):
        dirs.sort()
        for n in sorted(names):
            full = os.path.join(root, n)
            rel = os.path.relpath(full, base).replace(os.sep, "/")
            with open(full, "rb") as f:
                tree[rel] = f.read()
    for name in ("workflow", "trace", "feedback"):
        with open(os.path.join(args.src, "openapi", name + ".json"), encoding="utf-8") as f:
            service = json.load(f)
        tree[service["file"]] = pretty(openapi_document(service)).encode("utf-8")
    with open(os.path.join(args.src, "rulebook", "source.json"), encoding="utf-8") as f:
        src = json.load(f)
    files, counts = rulebook(src)
    # The docs manifest states the rulebook's counts; they must be the ones built.
    docs_manifest = json.loads(tree["_ks-cli/manifest.json"])
    stated = docs_manifest["rulebook"]
    built = {"normalized_entries": counts["normalized_entries"], "durable_source_rules": counts["durable_rules"],
             "teaching_notes": counts["teaching_notes"]}
    if {k: stated.get(k) for k in built} != built:
        fail("_ks-cli/manifest.json rulebook counts %s, built %s" % ({k: stated.get(k) for k in built}, built))
    for path, text in files.items():
        tree["_ks-cli/rulebook/" + path] = text.encode("utf-8")
    for path, data in tree.items():
        data.decode("utf-8")  # the tree is UTF-8 text throughout
        write_if_changed(os.path.join(args.out, "assets", path), data)
    manifest_sha = hashlib.sha256(tree["_ks-cli/rulebook/manifest.json"]).hexdigest()
    out_cpp = os.path.join(args.out, "clidocs_tree.cpp")
    write_if_changed(out_cpp, cpp_source(tree, manifest_sha))
    os.utime(out_cpp)  # the build tool compares times: mark the output fresh


if __name__ == "__main__":
    main()
