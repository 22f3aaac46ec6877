// The OpenAPI lookup tool: one operation of a platform service's public API
// with the component schemas it reaches, or scored candidates when nothing
// matches. Documents come from disk (an override, the installed docs, a
// source checkout) and otherwise from the copies built into the program.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>


#include "base/env.h"
#include "base/error.h"
#include "json/json.h"

namespace ks::mcp {

// The tool: the found answer, the not-found answer, or an error (an unknown
// service, an unreadable document, a missing method or path).
Result<json::Value> openAPILookup(const Env& env, const json::Value& args, std::ostream& warnings);

// The service's document with `_source_path` set, read afresh.
Result<json::Value> readOpenAPI(const Env& env, const std::string& service, std::ostream& warnings);
// The first existing document file on disk for the service, taken only as
// plantedFileUsable allows (the user's or root's, not writable by others,
// and, for one found walking up from the working folder, within the folder
// of the walk); a line on `warnings` says why one was passed over.
Result<std::string> openAPIPath(const Env& env, const std::string& service, std::ostream& warnings);

Result<json::Value> findOpenAPIOperation(const json::Value& doc, const std::string& method, const std::string& path);
Result<json::Value> findOpenAPIOperationByID(const json::Value& doc, const std::string& id);

// The closure of local component-schema references, at most 64 schemas.
struct ReferencedSchemas {
  json::Value schemas = json::Value::object();
  std::vector<std::string> unresolved;
  bool limitReached = false;
};
ReferencedSchemas openAPIReferencedSchemas(const json::Value& doc, const json::Value& operation);
void addOpenAPIReferencedSchemas(json::Value& found, const json::Value& doc, const json::Value& operation);
// Every $ref text inside a value, depth first, an object's own $ref first.
std::vector<std::string> schemaReferences(const json::Value& v);
// The component name of "#/components/schemas/<name>", "" for any other.
std::string schemaNameFromRef(const std::string& ref);

json::Value openAPINotFound(const json::Value& doc, const std::string& id, const std::string& method,
                            const std::string& path, const Error& err);
json::Value openAPICandidates(const json::Value& doc, const std::string& id, const std::string& method,
                              const std::string& path, size_t limit);
// The query words: lower-case letter and digit runs of three or more.
std::vector<std::string> tokenSet(const std::string& text);

}  // namespace ks::mcp
