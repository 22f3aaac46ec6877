/*
 * Converts a schema-contract report between its JSON form and typed records, and counts its
 * findings by severity. Decoding parses the body and walks the tree with a Reader, which makes a
 * nested Reader for each list item so that an error can name the exact place; the first fault ends
 * the decoding. Writing goes the other way through the toJSON() methods, which spell the same
 * member names again, so a renamed member has to change on both sides. An unset optional is
 * written as null and an empty one as an empty list or object.
 */
#include "platform/schema_contracts.h"

#include "base/plain_text.h"
#include "base/strings.h"

namespace ks::platform {
namespace {

// Reads members of one decoded object into record fields, naming the member
// by its place in the document when its type is wrong. A null member leaves
// the field as it is, as an absent one does.
class Reader {
 public:
  // Only a reference to obj is kept, so the object must outlive the Reader. The report itself has
  // an empty place; nested objects get one such as "schemas[0]".
  Reader(const json::Value& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

  // Folding null into nullptr here is what lets the readers below treat null and absent alike with
  // one check.
  const json::Value* member(std::string_view key) {
    const json::Value* v = obj_.find(key);
    return (v && !v->isNull()) ? v : nullptr;
  }
  // With where_ "schemas[0]" and key "produced_by" this gives "schemas[0].produced_by"; at the top
  // level there is no leading dot.
  std::string place(std::string_view key) const {
    return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
  }

  Error text(std::string_view key, std::string& dst) {
    const json::Value* v = member(key);
    if (!v) return {};
    if (!v->isString()) return errorf(format("%s is not a string", {place(key)}));
    dst = v->str();
    return {};
  }
  Error boolean(std::string_view key, bool& dst) {
    const json::Value* v = member(key);
    if (!v) return {};
    if (!v->isBool()) return errorf(format("%s is not a boolean", {place(key)}));
    dst = v->boolean();
    return {};
  }
  Error texts(std::string_view key, OptionalTexts& dst) {
    const json::Value* v = member(key);
    if (!v) return {};
    if (!v->isArray()) return errorf(format("%s is not a list", {place(key)}));
    std::vector<std::string> out;
    for (const json::Value& item : v->items()) {
      if (item.isNull()) {
        out.emplace_back();
      } else if (item.isString()) {
        out.push_back(item.str());
      } else {
        return errorf(format("%s holds a value that is not a string", {place(key)}));
      }
    }
    // Assigned only once every item has passed. An empty list still sets the optional, which keeps
    // it distinct from an absent member when the report is written back.
    dst = std::move(out);
    return {};
  }
  // Reads a list of objects, calling decodeItem(Reader&, T&) on each. A null item stays in the
  // list as a default T, so positions match the document. Places nest through the inner Reader: a
  // numeric label in the second producer of the first schema is reported as
  // "schemas[0].produced_by[1].label is not a string".
  template <class T, class F>
  Error list(std::string_view key, std::optional<std::vector<T>>& dst, F decodeItem) {
    const json::Value* v = member(key);
    if (!v) return {};
    if (!v->isArray()) return errorf(format("%s is not a list", {place(key)}));
    std::vector<T> out;
    size_t i = 0;
    for (const json::Value& item : v->items()) {
      std::string at = place(key) + "[" + std::to_string(i++) + "]";
      T rec;
      if (!item.isNull()) {
        if (!item.isObject()) return errorf(format("%s is not an object", {at}));
        Reader r(item, at);
        if (Error e = decodeItem(r, rec)) return e;
      }
      out.push_back(std::move(rec));
    }
    dst = std::move(out);
    return {};
  }
  Error counts(std::string_view key, std::optional<std::map<std::string, int64_t>>& dst) {
    const json::Value* v = member(key);
    if (!v) return {};
    if (!v->isObject()) return errorf(format("%s is not an object", {place(key)}));
    std::map<std::string, int64_t> out;
    for (const json::Member& m : v->members()) {
      // A null count keeps its key with the value 0, so it is written back as 0, not as null.
      if (m.value.isNull()) {
        out[m.key] = 0;
        continue;
      }
      auto n = m.value.isNumber() ? m.value.asInt() : std::nullopt;
      // The inner key is text from the reply, unlike the fixed member names used elsewhere, so it
      // passes through excerpt() before entering the message.
      if (!n) return errorf(format("%s.%s is not a whole number", {place(key), excerpt(m.key.view(), Excerpt::Bare)}));
      out[m.key] = *n;
    }
    dst = std::move(out);
    return {};
  }

 private:
  const json::Value& obj_;
  std::string where_;
};

Error decodeProducer(Reader& r, SchemaContractProducer& p) {
  if (Error e = r.text("kind", p.Kind)) return e;
  if (Error e = r.text("label", p.Label)) return e;
  return r.texts("modes", p.Modes);
}

Error decodeNode(Reader& r, SchemaContractNode& n) {
  if (Error e = r.text("schema_id", n.SchemaID)) return e;
  if (Error e = r.text("schema_name", n.SchemaName)) return e;
  if (Error e = r.boolean("is_primary", n.IsPrimary)) return e;
  return r.list("produced_by", n.ProducedBy, decodeProducer);
}

// The fields are all plain texts, so a table drives them. Its order decides which fault is
// reported when several members have a wrong type, and its pointers refer into f, so it must not
// outlive this call.
Error decodeFinding(Reader& r, SchemaContractFinding& f) {
  struct Field {
    const char* key;
    std::string* dst;
  } fields[] = {{"code", &f.Code},
                {"severity", &f.Severity},
                {"message", &f.Message},
                {"schema_id", &f.SchemaID},
                {"schema_name", &f.SchemaName},
                {"rule_id", &f.RuleID},
                {"rule_name", &f.RuleName},
                {"mode", &f.Mode},
                {"remediation", &f.Remediation}};
  for (const Field& fd : fields) {
    if (Error e = r.text(fd.key, *fd.dst)) return e;
  }
  return {};
}

json::Value textsJSON(const OptionalTexts& t) {
  if (!t) return nullptr;
  json::Value a = json::Value::array();
  for (const std::string& s : *t) a.push(s);
  return a;
}

// T must have a toJSON() const, which is how nested records such as the producers inside a node
// get written.
template <class T>
json::Value listJSON(const std::optional<std::vector<T>>& l) {
  if (!l) return nullptr;
  json::Value a = json::Value::array();
  for (const T& item : *l) a.push(item.toJSON());
  return a;
}

// Keep b free of the letters k and s when adding a level: the long s (U+017F) folds to s just as
// the Kelvin sign folds to k, and ASCII folding would miss both.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  // The two levels compared against hold no letter whose case folding
  // leaves ASCII (such as the Kelvin sign for k), so ASCII folding is the
  // whole of Unicode simple folding here.
  return a.size() == b.size() && toLower(a) == toLower(b);
}

}  // namespace

bool SchemaContractFinding::IsError() const { return equalFoldASCII(Severity, "error"); }
bool SchemaContractFinding::IsWarning() const { return equalFoldASCII(Severity, "warning"); }

// Tallied from Findings and not from CountsByCode, so the two need not agree. Severities "ERROR",
// "Warning" and "info" give one error and one warning; the third is in neither count.
SchemaContractCounts SchemaContractReport::Counts() const {
  SchemaContractCounts c;
  if (!Findings) return c;
  for (const SchemaContractFinding& f : *Findings) {
    if (f.IsError()) {
      ++c.Errors;
    } else if (f.IsWarning()) {
      ++c.Warnings;
    }
  }
  return c;
}

// An absent list and an empty one both give false, but a list holding only null gives true, since
// that item was read as an empty text.
bool SchemaContractReport::Analyzable() const { return AnalyzedModes && !AnalyzedModes->empty(); }

json::Value SchemaContractProducer::toJSON() const {
  json::Value v = json::Value::record();
  v.set("kind", Kind);
  v.set("label", Label);
  v.set("modes", textsJSON(Modes));
  return v;
}

json::Value SchemaContractNode::toJSON() const {
  json::Value v = json::Value::record();
  v.set("schema_id", SchemaID);
  v.set("schema_name", SchemaName);
  v.set("is_primary", IsPrimary);
  v.set("produced_by", listJSON(ProducedBy));
  return v;
}

// The texts are not optional, so a member that was absent or null in the reply is written back as
// "" and not as null.
json::Value SchemaContractFinding::toJSON() const {
  json::Value v = json::Value::record();
  v.set("code", Code);
  v.set("severity", Severity);
  v.set("message", Message);
  v.set("schema_id", SchemaID);
  v.set("schema_name", SchemaName);
  v.set("rule_id", RuleID);
  v.set("rule_name", RuleName);
  v.set("mode", Mode);
  v.set("remediation", Remediation);
  return v;
}

json::Value SchemaContractReport::toJSON() const {
  json::Value v = json::Value::record();
  v.set("definition_id", DefinitionID);
  v.set("analyzed_modes", textsJSON(AnalyzedModes));
  v.set("schemas", listJSON(Schemas));
  v.set("findings", listJSON(Findings));
  if (CountsByCode) {
    json::Value m = json::Value::object();
    // int64_t is long on some platforms and long long on others; the cast hands json::Value the
    // same type on each.
    for (const auto& [code, n] : *CountsByCode) m.set(code, json::Value(static_cast<long long>(n)));
    v.set("counts_by_code", std::move(m));
  } else {
    v.set("counts_by_code", nullptr);
  }
  return v;
}

// A null document is a valid, empty report: its optionals stay unset, so Counts() gives zeros and
// Analyzable() gives false. On a fault the partly filled report is dropped and only the error
// returned.
Result<SchemaContractReport> SchemaContractReportFromJSON(const json::Value& doc) {
  SchemaContractReport rep;
  if (doc.isNull()) return rep;
  if (!doc.isObject()) return errorf("schema-contract report is not a JSON object");
  Reader r(doc, "");
  if (Error e = r.text("definition_id", rep.DefinitionID)) return e;
  if (Error e = r.texts("analyzed_modes", rep.AnalyzedModes)) return e;
  if (Error e = r.list("schemas", rep.Schemas, decodeNode)) return e;
  if (Error e = r.list("findings", rep.Findings, decodeFinding)) return e;
  if (Error e = r.counts("counts_by_code", rep.CountsByCode)) return e;
  return rep;
}

Result<SchemaContractReport> DecodeSchemaContractReport(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  return SchemaContractReportFromJSON(*doc);
}

// Returns the fetched record undecoded; a caller that wants the typed report passes the reply body
// to DecodeSchemaContractReport().
WorkflowRead GetSchemaContracts(const config::Context& ctx, const Client& client, const std::string& definitionID) {
  return GetWorkflowRecord(ctx, client, kSchemaContractsPath, definitionID);
}

}  // namespace ks::platform
