// The builder operations that take a multipart form instead of a JSON body:
// the suggestion generators (one optional analysed file) and the
// knowledge-base uploads (local files as "files" parts). The request is
// built and every local file checked against the upload policy before
// anything is sent, so a dry run already refuses a bad upload path.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "platform/client.h"
#include "surface/surface.h"

namespace ks::mcp {

// kestrova.workflow.suggestions.generate, or any name ending in
// ".suggestions.generate".
bool isSuggestionsGenerate(const std::string& name);
// step3.kb.upload and step5.kb.upload.
bool isKnowledgeBaseUpload(const std::string& name);
// Either of the two.
bool isMultipartOperation(const std::string& name);

struct MultipartStepRequest {
  std::string Path;  // the filled path; for the uploads with their query
  std::map<std::string, std::string> Fields;
  std::vector<platform::MultipartFile> Files;
};

// The request of one multipart operation, its local files validated against
// the upload roots that the store's environment gives (TMPDIR, the working
// folder, KS_MCP_UPLOAD_ROOTS) and against the store's profile file. A
// payload that is not an object counts as one without keys. Other
// operations: "operation %s is not a typed multipart operation".
Result<MultipartStepRequest> buildMultipartStepRequest(const config::Store& store, const std::string& filledPath,
                                                       const std::map<std::string, std::string>& pathValues,
                                                       const json::Value& payload, const surface::Operation& op);

// file_paths: a non-empty array of texts that are not blank, trimmed.
Result<std::vector<std::string>> stringSliceValue(const json::Value& v);

// The path with the values added after those its query already holds, the
// query written back with sorted keys, keys and values query-escaped.
Result<std::string> appendQuery(const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& values);

// The page a step-scoped suggestion generator serves ("data_schema" for
// step1.suggestions.generate, ...); "" for the global generator.
std::string suggestionPageName(const std::string& op);

// The text of a value that is a text; "" otherwise (also for nullptr).
std::string stringValue(const json::Value* v);

// Copies the payload's `key`, when present, into the field of that name in
// its plain printed form: a text unchanged, a boolean as true/false, a
// number in its shortest form.
void copyScalarMultipartField(std::map<std::string, std::string>& fields, const json::Value& payload,
                              std::string_view key);

}  // namespace ks::mcp
