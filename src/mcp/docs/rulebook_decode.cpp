// Strict decoding of the three rulebook JSON files into their records: every
// key must be declared (the free-form maps aside), exactly one value may be
// present, and a null leaves the field's zero value.
#include <functional>
#include <initializer_list>
#include <utility>

#include "base/plain_text.h"
#include "base/strings.h"
#include "mcp/docs/rulebook.h"

namespace ks::mcp {
namespace {

using json::Value;

std::string jsonKind(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "bool";
    case Value::Type::Number: return "number " + v.numberText();
    case Value::Type::String: return "string";
    case Value::Type::Array: return "array";
    default: return "object";
  }
}

// Builds the one message for a value of the wrong kind. A text in an entry's priority gives "json:
// cannot unmarshal string into field rulebookEntry.priority of type integer".
Error mismatch(const Value& v, const std::string& where, std::string_view want) {
  return errorf("json: cannot unmarshal " + jsonKind(v) + " into field " + where + " of type " + std::string(want));
}

// A null returns without touching `out`, so the caller's initial value stands.
Error decodeInt(const Value& v, const std::string& where, int64_t& out) {
  if (v.isNull()) return {};
  if (!v.isNumber()) return mismatch(v, where, "integer");
  const std::string& t = v.numberText();
  auto n = v.asInt();
  // The spelling is checked as well as the value: 1.0 and 1e3 are refused although both are whole,
  // and so is a number for which asInt() gives no result.
  if (t.find_first_of(".eE") != std::string::npos || !n) return mismatch(v, where, "integer");
  out = *n;
  return {};
}

Error decodeString(const Value& v, const std::string& where, std::string& out) {
  if (v.isNull()) return {};
  if (!v.isString()) return mismatch(v, where, "string");
  out = v.str();
  return {};
}

// Keeps null and [] apart: null resets `out`, while [] leaves it holding an empty list. The
// canonical digest depends on that difference.
template <class T, class F>
Error decodeList(const Value& v, const std::string& where, std::optional<std::vector<T>>& out, F item) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (!v.isArray()) return mismatch(v, where, "list");
  std::vector<T> items;
  for (const Value& e : v.items()) {
    // Each item starts from its zero value, and the item decoders accept null, so ["a", null]
    // decodes to "a" and "". Items share the list's `where`, so an error names the field but not
    // the position.
    T x{};
    if (Error err = item(e, where, x)) return err;
    items.push_back(std::move(x));
  }
  // Assigned only once every item has decoded; a failure leaves the former `out` in place.
  out = std::move(items);
  return {};
}

Error decodeStringList(const Value& v, const std::string& where, std::optional<std::vector<std::string>>& out) {
  return decodeList<std::string>(v, where, out, decodeString);
}

// The same null rule as decodeList: null resets `out`, {} gives an empty map. Keys are free here,
// but each value must be text or null, and a null value is stored as "".
Error decodeStringMap(const Value& v, const std::string& where,
                      std::optional<std::map<std::string, std::string>>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (!v.isObject()) return mismatch(v, where, "map of text");
  std::map<std::string, std::string> m;
  for (const auto& mem : v.members()) {
    std::string s;
    if (Error e = decodeString(mem.value, where, s)) return e;
    m[mem.key] = s;
  }
  out = std::move(m);
  return {};
}

using FieldDecoder = std::function<Error(const Value&, const std::string& where)>;
// Ties a declared key to the decoder that writes its target. The decoders built below hold
// references, so a field list must be used while the record it fills is still alive; here each
// list is consumed within the decodeRecord call that receives it.
struct RecordField {
  const char* name;
  FieldDecoder decode;
};

// A record: an object whose keys must all be declared; null leaves it as is.
Error decodeRecord(const Value& v, const std::string& record, std::initializer_list<RecordField> fields) {
  // Null counts as a record with nothing set, even at the top level of a file. A declared key that
  // is absent is no error either, so required values have to be checked after decoding.
  if (v.isNull()) return {};
  if (!v.isObject()) return mismatch(v, record, "object");
  for (const auto& mem : v.members()) {
    const RecordField* f = nullptr;
    for (const auto& c : fields) {
      if (mem.key == c.name) f = &c;
    }
    // An undeclared key stops the decoding, so a field added to the bundle's JSON must also be
    // added to the matching field list.
    if (!f) return errorf(format("json: unknown field %s", {excerpt(mem.key.view())}));
    // Members are decoded in the order they are held and written straight to the record. On an
    // error the earlier fields are already set, so the record must not be used.
    if (Error e = f->decode(mem.value, record + "." + mem.key)) return e;
  }
  return {};
}

// The field decoders of a record's text, list of texts and number members.
FieldDecoder text(std::string& s) {
  return [&s](const Value& x, const std::string& w) { return decodeString(x, w, s); };
}
FieldDecoder texts(std::optional<std::vector<std::string>>& s) {
  return [&s](const Value& x, const std::string& w) { return decodeStringList(x, w, s); };
}
FieldDecoder integer(int64_t& n) {
  return [&n](const Value& x, const std::string& w) { return decodeInt(x, w, n); };
}

// A list of records, each decoded by `each` and appended to the cleared
// `out`; null leaves `out` empty.
template <class T>
Error decodeRecords(const Value& v, const std::string& where, std::vector<T>& out, Error (*each)(const Value&, T&)) {
  // Unlike decodeList, this fills `out` directly: if the third record fails, the first two remain
  // in it.
  out.clear();
  if (v.isNull()) return {};
  if (!v.isArray()) return mismatch(v, where, "list");
  for (const Value& item : v.items()) {
    // Relies on the record's own member initialisers for its zero values; a null item is appended
    // as such a blank record.
    T x;
    if (Error e = each(item, x)) return e;
    out.push_back(std::move(x));
  }
  return {};
}

// One value, then either the end of input (white space allowed) or a fault:
// the decoder's own error for text that is not JSON, or "unexpected trailing
// JSON content" for a second complete value.
Result<Value> decodeOne(std::string_view bytes) {
  auto first = json::parsePrefix(bytes);
  if (!first.ok()) return first.error();
  std::string_view rest = bytes.substr(first->end);
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' || rest[i] == '\r')) i++;
  // With "{} " followed by a newline, `i` passes both white space characters and reaches the end,
  // so the value is accepted. With "{} {}" the second parse succeeds and the trailing content
  // error results; with "{} x" the parser's own error is returned.
  if (i == rest.size()) return std::move(first->value);
  auto second = json::parsePrefix(rest.substr(i));
  if (!second.ok()) return second.error();
  return errorf("unexpected trailing JSON content");
}

Error decodeCounts(const Value& v, const std::string& where, RulebookManifestCounts& c) {
  return decodeRecord(v, where,
                      {{"durable_rules", integer(c.durable_rules)},
                       {"durable_retained_or_merged", integer(c.durable_retained_or_merged)},
                       {"durable_excluded", integer(c.durable_excluded)},
                       {"teaching_notes", integer(c.teaching_notes)},
                       {"teaching_merged", integer(c.teaching_merged)},
                       {"teaching_excluded", integer(c.teaching_excluded)},
                       {"normalized_entries", integer(c.normalized_entries)},
                       {"thread_derived_entries", integer(c.thread_derived_entries)},
                       {"design_only_entries", integer(c.design_only_entries)}});
}

// Collects the files in a local map and replaces `out` only when all have decoded; null empties
// it. Errors inside a file's record read "rulebookFile.bytes" and do not say which file it was.
Error decodeFiles(const Value& v, const std::string& where, std::map<std::string, RulebookFile>& out) {
  if (v.isNull()) {
    out.clear();
    return {};
  }
  if (!v.isObject()) return mismatch(v, where, "map of rulebookFile");
  std::map<std::string, RulebookFile> files;
  for (const auto& mem : v.members()) {
    RulebookFile f;
    if (Error e = decodeRecord(mem.value, "rulebookFile", {{"sha256", text(f.sha256)}, {"bytes", integer(f.bytes)}})) {
      return e;
    }
    files[mem.key] = f;
  }
  out = std::move(files);
  return {};
}

// The optional members go through the list and map decoders, which preserve null against empty.
// content_sha256 is only read as text here; nothing is compared with it.
Error decodeEntry(const Value& v, RulebookEntry& e) {
  return decodeRecord(
      v, "rulebookEntry",
      {{"ref", text(e.ref)},
       {"title", text(e.title)},
       {"statement", text(e.statement)},
       {"why", text(e.why)},
       {"reason", text(e.reason)},
       {"verification", text(e.verification)},
       {"stop_condition", text(e.stop_condition)},
       {"topics", texts(e.topics)},
       {"steps", [&](const Value& x, const std::string& w) { return decodeList<int64_t>(x, w, e.steps, decodeInt); }},
       {"tags", texts(e.tags)},
       {"priority", integer(e.priority)},
       {"status", text(e.status)},
       {"source_coordinates", texts(e.source_coordinates)},
       {"derivation", [&](const Value& x, const std::string& w) { return decodeStringMap(x, w, e.derivation); }},
       {"missing_runtime_capability", text(e.missing_runtime_capability)},
       {"content_sha256", text(e.content_sha256)}});
}

Error decodeLedgerRecord(const Value& v, RulebookLedgerRecord& r) {
  return decodeRecord(v, "rulebookLedgerRecord",
                      {{"source_type", text(r.source_type)},
                       {"source_commit", text(r.source_commit)},
                       {"source_coordinate", text(r.source_coordinate)},
                       {"disposition", text(r.disposition)},
                       {"normalized_refs",
                        [&](const Value& x, const std::string& w) {
                          // `normalized_refs` is a plain list, so null and [] both end as an empty
                          // one. The optional is only a stepping stone to reuse decodeStringList.
                          std::optional<std::vector<std::string>> refs;
                          if (Error e = decodeStringList(x, w, refs)) return e;
                          r.normalized_refs = refs.value_or(std::vector<std::string>{});
                          // Spelled out as Error{} because the lambda's return type is deduced,
                          // which a bare {} would not allow.
                          return Error{};
                        }},
                       {"reason", text(r.reason)}});
}

Error decodeSource(const Value& v, RulebookManifestSource& s) {
  return decodeRecord(v, "rulebookManifestSource",
                      {{"repository", text(s.repository)},
                       {"pull_request", integer(s.pull_request)},
                       {"commit", text(s.commit)},
                       {"path", text(s.path)}});
}

}  // namespace

// Keys that are absent keep what `m` already held, so pass a freshly made manifest. Only shape and
// types are checked: a wrong schema_version or count decodes without error. For the nested source
// and counts, error paths start again at their own record name, as in
// "rulebookManifestCounts.durable_rules".
Error decodeStrictJSON(std::string_view bytes, RulebookManifest& m) {
  auto v = decodeOne(bytes);
  if (!v.ok()) return v.error();
  return decodeRecord(
      *v, "rulebookManifest",
      {{"schema_version", integer(m.schema_version)},
       {"curated_version", integer(m.curated_version)},
       {"source", [&](const Value& x, const std::string&) { return decodeSource(x, m.source); }},
       {"counts",
        [&](const Value& x, const std::string&) { return decodeCounts(x, "rulebookManifestCounts", m.counts); }},
       {"files", [&](const Value& x, const std::string& w) { return decodeFiles(x, w, m.files); }},
       {"total_bytes", integer(m.total_bytes)},
       {"generator_version", text(m.generator_version)},
       {"precedence", text(m.precedence)},
       {"derivation_rules", [&](const Value& x, const std::string& w) {
          std::optional<std::map<std::string, std::string>> rules;
          if (Error e = decodeStringMap(x, w, rules)) return e;
          // Null empties the rules just as {} does, since the manifest field has no absent state.
          m.derivation_rules = rules.value_or(std::map<std::string, std::string>{});
          return Error{};
        }}});
}

// Reports the first fault in the text or in any entry; `c` may then be partly filled. Duplicate
// refs and the order of entries are not looked at in this step.
Error decodeStrictJSON(std::string_view bytes, RulebookCatalog& c) {
  auto v = decodeOne(bytes);
  if (!v.ok()) return v.error();
  return decodeRecord(
      *v, "rulebookCatalog",
      {{"schema_version", integer(c.schema_version)},
       {"curated_version", integer(c.curated_version)},
       {"entries", [&](const Value& x, const std::string& w) { return decodeRecords(x, w, c.entries, decodeEntry); }}});
}

// Follows the same path as the other two overloads: decodeOne settles that there is a single
// value, then decodeRecord hands the list to decodeRecords, which calls decodeLedgerRecord for
// each item.
Error decodeStrictJSON(std::string_view bytes, RulebookLedger& l) {
  auto v = decodeOne(bytes);
  if (!v.ok()) return v.error();
  return decodeRecord(*v, "rulebookLedger",
                      {{"schema_version", integer(l.schema_version)},
                       {"source_commit", text(l.source_commit)},
                       {"records", [&](const Value& x, const std::string& w) {
                          return decodeRecords(x, w, l.records, decodeLedgerRecord);
                        }}});
}

}  // namespace ks::mcp
