/*
 * Builds the form request for suggestion generators and knowledge-base uploads from a filled path
 * and a JSON payload, without sending it. buildMultipartStepRequest picks the builder by operation
 * name. Suggestions travel as form fields with at most one file, uploads as files with their
 * options in the query. Both pass local paths through validateMCPUploadPaths, and the first failed
 * check returns an error instead of a partial request.
 */
#include "mcp/stepchange/step_multipart.h"

#include <algorithm>

#include "base/strings.h"
#include "base/url.h"
#include "mcp/core/args.h"
#include "mcp/stepchange/upload_roots.h"

namespace ks::mcp {
namespace {

constexpr std::string_view kGlobalSuggestions = "kestrova.workflow.suggestions.generate";

const json::Value* member(const json::Value& payload, std::string_view key) {
  return payload.isObject() ? payload.find(key) : nullptr;
}

// Values that are not text read as "", the same as a missing key.
std::string trimmedText(const json::Value& payload, std::string_view key) {
  return trim(stringValue(member(payload, key)));
}

Result<MultipartStepRequest> buildSuggestionsRequest(const config::Store& store, const std::string& filledPath,
                                                     const std::map<std::string, std::string>& pathValues,
                                                     const json::Value& payload, const std::string& op) {
  const bool global = op == kGlobalSuggestions;
  MultipartStepRequest req;
  req.Path = filledPath;

  // A step-scoped generator with a fixed page accepts that page or none:
  // step1.suggestions.generate fills in data_schema when page_name is absent and refuses
  // validation_rules. Where expected is "", as for the global generator, the caller has to name
  // the page.
  const std::string expected = suggestionPageName(op);
  std::string page = trimmedText(payload, "page_name");
  if (!page.empty()) {
    if (!expected.empty() && page != expected)
      return errorf(format("payload for %s has page_name %q; expected %q", {op, page, expected}));
  } else {
    page = expected;
  }
  if (page.empty()) return errorf(format("payload for %s is missing required top-level key %q", {op, "page_name"}));
  req.Fields["page_name"] = page;

  // The two sources rank differently. For the global generator the payload wins, the path is the
  // fallback, and both may be empty. For the others the path decides and the payload may only
  // repeat it: path wf1 with payload wf2 is an error, so the form cannot name a different workflow
  // from the path.
  std::string fromPath;
  if (auto it = pathValues.find("definition_id"); it != pathValues.end()) fromPath = trim(it->second);
  const std::string fromPayload = trimmedText(payload, "definition_id");
  std::string definitionID;
  if (global) {
    definitionID = fromPayload.empty() ? fromPath : fromPayload;
  } else {
    if (fromPath.empty()) return errorf(format("operation %s requires a resolved workflow definition_id", {op}));
    if (!fromPayload.empty() && fromPayload != fromPath)
      return errorf(format("payload for %s targets definition_id %q; expected %q", {op, fromPayload, fromPath}));
    definitionID = fromPath;
  }
  if (!definitionID.empty()) req.Fields["definition_id"] = definitionID;

  // Optional fields; context_text keeps its outer spaces, unlike the trimmed values above.
  for (std::string_view key : {"context_text", "force_regenerate", "num_suggestions"})
    copyScalarMultipartField(req.Fields, payload, key);

  const std::string filePath = trimmedText(payload, "file_path");
  if (!filePath.empty()) {
    if (!global)
      return errorf(format(
          "operation %s does not consume file_path: the stateful suggestion path ignores uploaded file contents; use "
          "force_regenerate=true to refresh, or %s to analyze a file",
          {op, kGlobalSuggestions}));
    auto files = validateMCPUploadPaths(store, {filePath});
    if (!files) return files.error();
    for (const auto& f : *files) req.Files.push_back(f.multipartFile("file"));
  }

  if (global) {
    // The global generator needs something to work from. Blank context_text was copied as a field
    // above but does not count, so a payload with just page_name and "context_text": " " is
    // refused when the path gives no definition_id.
    auto ctx = req.Fields.find("context_text");
    bool hasContext = ctx != req.Fields.end() && !isBlank(ctx->second);
    if (definitionID.empty() && !hasContext && req.Files.empty())
      return errorf(format("payload for %s requires definition_id, context_text, or file_path", {op}));
  }
  return req;
}

Result<MultipartStepRequest> buildKnowledgeBaseUploadRequest(const config::Store& store, const std::string& filledPath,
                                                             const json::Value& payload) {
  // source_name is added even when empty, while replace_existing is added only for a real boolean.
  std::vector<std::pair<std::string, std::string>> query = {{"is_knowledge_base", "true"},
                                                            {"source_name", trimmedText(payload, "source_name")}};
  if (const json::Value* r = member(payload, "replace_existing"); r && r->isBool())
    query.emplace_back("replace_existing", r->boolean() ? "true" : "false");
  MultipartStepRequest req;
  auto path = appendQuery(filledPath, query);
  if (!path) return path.error();
  req.Path = std::move(*path);

  // A missing file_paths becomes null, which stringSliceValue refuses, so an upload without files
  // stops here.
  const json::Value* raw = member(payload, "file_paths");
  auto paths = stringSliceValue(raw ? *raw : json::Value());
  if (!paths) return paths.error();
  auto files = validateMCPUploadPaths(store, *paths);
  if (!files) return files.error();
  // Only files: credentials and other form fields cannot travel this way.
  for (const auto& f : *files) req.Files.push_back(f.multipartFile("files"));
  return req;
}

}  // namespace

bool isSuggestionsGenerate(const std::string& name) {
  return name == kGlobalSuggestions || endsWith(name, ".suggestions.generate");
}

bool isKnowledgeBaseUpload(const std::string& name) { return name == "step3.kb.upload" || name == "step5.kb.upload"; }

// Must accept the same names as the branches of buildMultipartStepRequest, because prepare calls
// that function whenever this returns true.
bool isMultipartOperation(const std::string& name) {
  return isSuggestionsGenerate(name) || isKnowledgeBaseUpload(name);
}

std::string suggestionPageName(const std::string& op) {
  if (op == "step1.suggestions.generate") return "data_schema";
  if (op == "step2.suggestions.generate") return "file_processing";
  if (op == "step3.suggestions.generate") return "validation_rules";
  if (op == "step4.suggestions.generate") return "policy_config";
  return {};
}

std::string stringValue(const json::Value* v) { return v && v->isString() ? v->str() : std::string(); }

// Null, arrays and objects are skipped without an error, leaving a field already set under that
// key as it was.
void copyScalarMultipartField(std::map<std::string, std::string>& fields, const json::Value& payload,
                              std::string_view key) {
  const json::Value* v = member(payload, key);
  if (!v) return;
  if (v->isString())
    fields[std::string(key)] = v->str();
  else if (v->isBool())
    fields[std::string(key)] = v->boolean() ? "true" : "false";
  else if (v->isNumber())
    fields[std::string(key)] = plainDecimal(*v);
}

// One bad entry refuses the whole list. Duplicates stay in; validateMCPUploadPaths later skips
// repeats of the same resolved file.
Result<std::vector<std::string>> stringSliceValue(const json::Value& v) {
  if (!v.isArray() || v.items().empty()) return errorf("file_paths must be a non-empty array of local file paths");
  std::vector<std::string> out;
  for (const auto& item : v.items()) {
    if (!item.isString() || isBlank(item.str()))
      return errorf("file_paths must contain only non-empty local file paths");
    out.push_back(trim(item.str()));
  }
  return out;
}

// Values are added, not replaced, so a key already in the path keeps its old value beside the new
// one. For example, /kb?z=1 with source_name=a gives /kb?source_name=a&z=1.
Result<std::string> appendQuery(const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& values) {
  auto u = url::Parse(path);
  if (!u) return wrap("parse operation path " + path + ": ", u.error());
  url::Values q = u->Query();
  for (const auto& [k, v] : values) q.Add(k, v);
  u->RawQuery = q.Encode();
  u->ForceQuery = false;
  return u->String();
}

Result<MultipartStepRequest> buildMultipartStepRequest(const config::Store& store, const std::string& filledPath,
                                                       const std::map<std::string, std::string>& pathValues,
                                                       const json::Value& payload, const surface::Operation& op) {
  if (isSuggestionsGenerate(op.Name)) return buildSuggestionsRequest(store, filledPath, pathValues, payload, op.Name);
  if (isKnowledgeBaseUpload(op.Name)) return buildKnowledgeBaseUploadRequest(store, filledPath, payload);
  return errorf(format("operation %s is not a typed multipart operation", {op.Name}));
}

}  // namespace ks::mcp
