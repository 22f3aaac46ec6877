/*
 * Checks an operation's payload against fixed rules and describes those rules as a map for plans.
 * validatePayloadContract goes from general to specific: reads leave at once, then come the shape
 * of the body, the required keys, the checks tied to an operation name and last the closed key
 * set, and the first fault ends the run. The typed checks with external linkage return bare texts,
 * which it wraps with the operation name. No state is kept between calls; the key tables and notes
 * are looked up by operation name.
 */
#include "mcp/stepchange/payload_contract.h"

#include <cmath>

#include "base/strings.h"
#include "json/texts.h"
#include "mcp/stepchange/step_multipart.h"

namespace ks::mcp {
namespace {

using json::texts;
using json::Value;

// Api_config keys of the retired retrieval mode, in the order they are
// reported.
constexpr const char* kRemovedMemoryKeys[] = {"mode", "query", "top_k", "page_size", "prior_instance_count"};

// DELETE counts as a read here because both methods skip the payload checks, though
// payloadContract describes them with different texts.
bool readsOnly(const surface::Operation& op) { return op.Method == "GET" || op.Method == "DELETE"; }

// The trimmed text of a value; "" for anything that is not a text.
std::string trimmedText(const Value* v) { return v && v->isString() ? trim(v->str()) : std::string(); }

// The rest is appended without a separator, so it has to bring its own leading space or colon.
Error forOperation(const surface::Operation& op, const std::string& rest) {
  return errorf("payload for " + op.Name + rest);
}

Error wrapped(const surface::Operation& op, const std::string& glue, const Error& e) {
  return wrapText("payload for " + op.Name + glue + e.message(), e);
}

bool contains(const std::vector<std::string>& set, const std::string& key) {
  for (const auto& s : set)
    if (s == key) return true;
  return false;
}

// Through validatePayloadContract both required keys are already known to be present, so this
// catches wrong types and a blank source_name. replace_existing may be absent, but a value of
// another type fails.
Error validateKnowledgeBaseUpload(const Value& payload, const surface::Operation& op) {
  const Value* source = payload.find("source_name");
  if (!source || !source->isString() || isBlank(source->str()))
    return forOperation(op, " requires a non-empty source_name");
  const Value* files = payload.find("file_paths");
  // An absent file_paths is handed on as a null value, so one error path serves both a missing and
  // a badly typed list.
  auto paths = stringSliceValue(files ? *files : Value());
  if (!paths) return wrapped(op, ": ", paths.error());
  const Value* replace = payload.find("replace_existing");
  if (replace && !replace->isBool()) return forOperation(op, " field replace_existing must be boolean");
  return {};
}

// Each field is optional and tested only when present. The count goes through intValue, so 3
// passes while 4, 2.5 and the text "2" all fail.
Error validateSuggestions(const Value& payload, const surface::Operation& op) {
  for (const char* key : {"page_name", "definition_id", "context_text", "file_path"}) {
    const Value* v = payload.find(key);
    if (v && !v->isString()) return forOperation(op, format(" field %s must be a string", {key}));
  }
  const Value* force = payload.find("force_regenerate");
  if (force && !force->isBool()) return forOperation(op, " field force_regenerate must be boolean");
  if (const Value* n = payload.find("num_suggestions")) {
    auto count = intValue(*n);
    if (!count || *count < 1 || *count > 3)
      return forOperation(op, " field num_suggestions must be an integer from 1 to 3");
  }
  return {};
}

Error validateClosedKeys(const Value& payload, const surface::Operation& op) {
  std::vector<std::string> allowed = allowedPayloadKeys(op.Name);
  if (allowed.empty()) return {};
  for (const auto& m : payload.members())
    if (!contains(allowed, m.key))
      return forOperation(
          op, format(" has unsupported top-level key %q; supported keys are %s", {m.key.view(), join(allowed, ", ")}));
  return {};
}

}  // namespace

// GET and DELETE return early, so their maps carry neither a key list nor notes.
Value payloadContract(const surface::Operation& op) {
  Value v = Value::object();
  v.set("operation", op.Name);
  v.set("method", op.Method);
  if (op.Method == "GET") return v.set("payload", "not used for read operations");
  if (op.Method == "DELETE")
    return v.set("payload", "normally omitted unless the platform endpoint explicitly documents a body");
  v.set("required_top_level_keys", texts(requiredPayloadKeys(op.Name)));
  if (isMultipartOperation(op.Name)) v.set("transport", "multipart/form-data");
  v.set("notes", texts(payloadNotes(op.Name)));
  return v;
}

Error validatePayloadContract(const Value& given, const surface::Operation& op) {
  if (readsOnly(op)) return {};
  if (!given.isNull() && !given.isObject()) return forOperation(op, " must be a JSON object");
  // Null is treated as an empty object, so an omitted body for step7.share.create is reported as
  // lacking definition_id instead of as a wrong type.
  const Value payload = given.isNull() ? Value::object() : given;

  for (const auto& key : requiredPayloadKeys(op.Name))
    if (!payload.has(key)) return forOperation(op, format(" is missing required top-level key %q", {key}));

  const std::string& name = op.Name;
  // This operation has no row of required keys, so an empty update would otherwise pass.
  if (name == "step5.agent_action.put" && payload.size() == 0)
    return forOperation(op, " must include at least one field to update");
  if (name == "step5.agent_action.put" || name == "step3.validation_config.put") {
    if (const Value* ids = payload.find("knowledge_base_file_ids"))
      if (Error e = validateStringArray(*ids)) return wrapped(op, " field knowledge_base_file_ids: ", e);
  }
  if (name == "step5.tool.create")
    if (Error e = validateStep5ToolCreatePayload(payload)) return wrapped(op, ": ", e);
  if (name == "step1.project_memory.create" || name == "step1.project_memory.patch")
    if (Error e = validateProjectMemoryPayload(payload, name == "step1.project_memory.create"))
      return wrapped(op, ": ", e);
  if (isKnowledgeBaseUpload(name))
    if (Error e = validateKnowledgeBaseUpload(payload, op)) return e;
  if (isSuggestionsGenerate(name))
    if (Error e = validateSuggestions(payload, op)) return e;
  // Runs last, so a missing key or a bad value is reported before an unsupported one.
  return validateClosedKeys(payload, op);
}

// The scope must already be filled in, since an absent one reads as "" and is refused. The type is
// tested last because its branches double as the list of accepted types; texts are trimmed but
// case counts, so " API " passes and "api" does not.
Error validateStep5ToolCreatePayload(const Value& payload) {
  const std::string type = trimmedText(payload.find("type"));
  if (trimmedText(payload.find("name")).empty()) return errorf("field name must be a non-empty string");
  const std::string scope = trimmedText(payload.find("scope"));
  if (scope != "agent_actions" && scope != "shared") return errorf("field scope must be agent_actions or shared");

  auto need = [&](const char* field) -> Error {
    if (trimmedText(payload.find(field)).empty())
      return errorf(format("type %s requires non-empty field %s", {type, field}));
    return {};
  };
  if (type == "API") return need("base_url");
  if (type == "GRAPHQL") {
    if (Error e = need("graphql_endpoint_id")) return e;
    const Value* config = payload.find("graphql_config");
    if (!config || !config->isObject() || config->size() == 0)
      return errorf("type GRAPHQL requires non-empty object field graphql_config");
    return {};
  }
  if (type == "DATABASE") {
    if (Error e = need("provider")) return e;
    return need("connection_string");
  }
  return errorf("field type must be API, DATABASE, or GRAPHQL");
}

// The retired keys are refused on create and patch alike. A patch stops there because its
// api_config is merged into the stored one, so bindings or a slug it leaves out may already exist.
Error validateProjectMemoryPayload(const Value& payload, bool create) {
  const Value* config = payload.find("api_config");
  if (!config || !config->isObject()) return errorf("field api_config must be a JSON object");
  for (const char* key : kRemovedMemoryKeys)
    if (config->has(key))
      return errorf(
          format("api_config.%s no longer exists: a Project Memory pull is filter-only (identifier bindings "
                 "+ filters + entity types)",
                 {key}));
  if (!create) return {};
  const Value* bindings = config->find("identifier_bindings");
  if (!bindings || !bindings->isArray() || bindings->items().empty())
    return errorf(
        "api_config.identifier_bindings is required: every Project Memory pull is identifier-bound. Without a binding "
        "there is nothing to match on, so the pull would return every entity of that definition across every project");
  if (trimmedText(config->find("source_workflow_slug")).empty())
    return errorf(
        "api_config.source_workflow_slug is required and must name the workflow api_config.definition_ids points at");
  return {};
}

// An empty array passes on purpose: it is how a caller clears the list.
Error validateStringArray(const Value& v) {
  if (!v.isArray()) return errorf("must be an array of ID strings");
  for (const auto& item : v.items())
    if (!item.isString() || isBlank(item.str())) return errorf("must contain only non-empty ID strings");
  return {};
}

// A whole number written as 2.0 gives 2. NaN fails the trunc comparison because it differs from
// itself, and infinity fails the range test. The lower bound is inclusive since -2^63 is itself an
// int64; without the range test the cast would be undefined for larger values.
Result<int64_t> intValue(const Value& v) {
  Error bad = errorf("value must be an integer");
  if (!v.isNumber()) return bad;
  auto d = v.asDouble();
  // 2^63 is the first double no int64 holds.
  if (!d || std::trunc(*d) != *d || *d < -9223372036854775808.0 || *d >= 9223372036854775808.0) return bad;
  return static_cast<int64_t>(*d);
}

}  // namespace ks::mcp
