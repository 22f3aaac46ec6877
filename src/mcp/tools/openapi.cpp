/*
 * Finds one operation in a service's OpenAPI document and returns it with the schemas it refers
 * to. A lookup loads the document from the first usable place on disk, or from the embedded copy
 * when none is found, and notes its source in the document itself. It then searches by operationId
 * or by method and path. A miss is answered with ranked candidates instead of an error, while a
 * document that cannot be loaded or parsed is an error. The document is read anew for each lookup;
 * nothing is cached between calls.
 */
#include "mcp/tools/openapi.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <set>

#include "base/checkout.h"
#include "base/file_read.h"
#include "base/strings.h"
#include "clidocs/clidocs.h"
#include "clidocs/layout.h"
#include "clidocs/search.h"
#include "config/files.h"
#include "mcp/core/args.h"
#include "mcp/docs/docs_roots.h"

namespace ks::mcp {
namespace {

using json::Value;

// One service whose description can be looked up: `name` is what callers pass, `file` names the
// document both on disk and in the embedded set, and `stem` is the service's folder in a checkout.
struct OpenAPIService {
  std::string_view name;
  std::string_view file;
  std::string_view stem;
};

constexpr OpenAPIService kServices[] = {
    {"workflow", clidocs::kWorkflowOpenAPIFileName, "workflow_service"},
    {"trace", "trace_service_openapi.json", "trace_service"},
    {"feedback", "feedback_service_openapi.json", "feedback_service"},
};

// The methods that forEachOperation visits, in this order. Lower case, as OpenAPI writes them;
// other methods such as head are not visited.
constexpr std::string_view kMethods[] = {"get", "post", "put", "patch", "delete"};
constexpr size_t kSchemaLimit = 64;
constexpr size_t kCandidateLimit = 10;
// Far above any real API description; keeps one read bounded.
constexpr size_t kMaxDocumentBytes = size_t(256) << 20;

// Exact, case-sensitive match; null for an unknown name. The pointer is into the static table, so
// it stays valid.
const OpenAPIService* findService(const std::string& name) {
  for (const auto& s : kServices)
    if (s.name == name) return &s;
  return nullptr;
}

// Follows symbolic links and accepts anything that is not a directory, special files included;
// openAPIPath tests for those separately.
bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::string> readDocument(const std::string& path) {
  auto r = readFileBounded(path, kMaxDocumentBytes);
  if (r) return std::move(r->Data);
  const FileReadError* f = fileReadError(r.error());
  // System-call failures keep the call and error code through config::fileError; the other faults
  // have no such code and get a plain message naming the path.
  switch (f->fault()) {
    case FileReadFault::Open:
    case FileReadFault::Stat:
    case FileReadFault::Read: return config::fileError(std::string(f->call()), path, f->code());
    case FileReadFault::Directory: return errorf("read " + path + ": not a regular file");
    case FileReadFault::TooLarge:
    case FileReadFault::GrewPastBound: return errorf("read " + path + ": file too large");
    default: return errorf(f->describe(path));
  }
}

// Null when `v` is not an object, the key is absent or its value is not an object, so callers can
// walk a malformed document without further type checks.
const Value* objectMember(const Value& v, std::string_view key) {
  if (!v.isObject()) return nullptr;
  const Value* m = v.find(key);
  return m && m->isObject() ? m : nullptr;
}

// The keys of an object, each once, in ascending byte order.
std::vector<std::string> sortedKeys(const Value& obj) {
  std::vector<std::string> keys;
  for (const auto& m : obj.members()) keys.push_back(m.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The source path comes from the member readOpenAPI stores in the document, so `doc` should have
// been loaded through it.
Value foundAnswer(const Value& doc, const std::string& method, const std::string& path, const Value& op) {
  Value found = Value::object()
                    .set("source_path", doc.getString("_source_path"))
                    .set("method", toUpper(method))
                    .set("path", path)
                    .set("operation", op);
  addOpenAPIReferencedSchemas(found, doc, op);
  return found;
}

// Walks depth first and also looks inside an object that holds a $ref. Repeats are kept;
// openAPIReferencedSchemas drops them.
void collectRefs(const Value& v, std::vector<std::string>& out) {
  if (v.isObject()) {
    if (const Value* r = v.find("$ref"); r && r->isString()) out.push_back(r->str());
    for (const auto& m : v.members()) collectRefs(m.value, out);
  } else if (v.isArray()) {
    for (const auto& item : v.items()) collectRefs(item, out);
  }
}

}  // namespace

std::vector<std::string> schemaReferences(const Value& v) {
  std::vector<std::string> refs;
  collectRefs(v, refs);
  return refs;
}

// Returns the component name, or "" for any other reference: "#/components/schemas/Order" gives
// "Order", while "#/components/schemas/Order/properties/id" and "#/components/parameters/Page"
// give "".
std::string schemaNameFromRef(const std::string& ref) {
  constexpr std::string_view kSchemaRefPrefix = "#/components/schemas/";
  if (!startsWith(ref, kSchemaRefPrefix)) return "";
  std::string name = ref.substr(kSchemaRefPrefix.size());
  if (name.empty() || name.find('/') != std::string::npos) return "";
  return name;
}

// Collects the schemas an operation needs, directly or through other schemas, breadth first.
// Nearer schemas are therefore taken before deeper ones when the limit cuts the list short.
ReferencedSchemas openAPIReferencedSchemas(const Value& doc, const Value& operation) {
  ReferencedSchemas out;
  const Value* components = objectMember(doc, "components");
  const Value* schemas = components ? objectMember(*components, "schemas") : nullptr;
  std::deque<std::string> queue;
  for (auto& r : schemaReferences(operation)) queue.push_back(std::move(r));
  std::set<std::string> taken;
  while (!queue.empty()) {
    std::string ref = std::move(queue.front());
    queue.pop_front();
    // Each reference is handled once. This is what ends the loop for schemas that refer to
    // themselves or to each other, such as A to B and back to A.
    if (!taken.insert(ref).second) continue;
    std::string name = schemaNameFromRef(ref);
    // References that do not name a component schema are skipped and are not reported as
    // unresolved.
    if (name.empty()) continue;
    // Tested before the lookup, so the flag is set only when a further schema reference is
    // waiting: exactly 64 schemas with nothing left to follow do not set it.
    if (out.schemas.size() >= kSchemaLimit) {
      out.limitReached = true;
      break;
    }
    const Value* schema = schemas ? schemas->find(name) : nullptr;
    if (!schema) {
      out.unresolved.push_back(ref);
      continue;
    }
    out.schemas.set(name, *schema);
    for (auto& r : schemaReferences(*schema)) queue.push_back(std::move(r));
  }
  return out;
}

// Adds only the members that have something to say; an answer without the unresolved list or the
// limit flag has its full set of component schemas.
void addOpenAPIReferencedSchemas(Value& found, const Value& doc, const Value& operation) {
  ReferencedSchemas r = openAPIReferencedSchemas(doc, operation);
  if (!r.schemas.empty()) found.set("referenced_schemas", std::move(r.schemas));
  if (!r.unresolved.empty()) {
    Value list = Value::array();
    for (auto& u : r.unresolved) list.push(std::move(u));
    found.set("unresolved_schema_refs", std::move(list));
  }
  if (r.limitReached) found.set("schema_reference_limit_reached", true);
}

Result<std::string> openAPIPath(const Env& env, const std::string& name, std::ostream& warnings) {
  const OpenAPIService* svc = findService(name);
  if (!svc) return errorf(format("unknown OpenAPI service %q; want one of workflow, trace, feedback", {name}));
  // Each candidate, and for one met walking up from the working folder the
  // folder of the walk it must stay in (whatever lies there may have been
  // planted by the repository or another user). Every one is judged as a
  // docs file is: a variable or the module may name another user's folder,
  // and the document's descriptions are read to the agent as the platform's.
  clidocs::DocsSearch search;
  // Only the workflow service can be pointed at a file by variable; trace and feedback rely on the
  // remaining places.
  if (svc->name == "workflow") search.named = env.trimmed("KS_WORKFLOW_SERVICE_OPENAPI");
  search.exeDir = executableDir();
  search.module = clidocs::moduleVariable(env);
  search.cwd = env.cwd();
  search.inRoot = svc->file;
  // For trace this is trace_service/docs/openapi.public.json below the services folder.
  search.inCheckout = std::string(kServicesFolder) + "/" + std::string(svc->stem) + "/docs/openapi.public.json";
  auto hit = clidocs::searchDocs(search, [&](const clidocs::DocsPlace& p) {
    // Missing paths and directories are passed over here, before plantedFileUsable is asked.
    if (!isFile(p.path)) return false;
    // A special file named outright is the read's to refuse, by name.
    struct stat st {};
    if (p.confinedTo.empty() && ::stat(p.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
    return plantedFileUsable(p.path, p.confinedTo, warnings);
  });
  if (hit) return hit->path;
  return errorf(format(
      "Kestrova OpenAPI spec not found for service %q; set KS_WORKFLOW_SERVICE_OPENAPI or run the CLI-installed MCP server",
      {name}));
}

// Falls back to the embedded copy only when no file was found. A file that was found but cannot be
// read or parsed is an error, so a broken override is not hidden by the built-in document.
Result<Value> readOpenAPI(const Env& env, const std::string& name, std::ostream& warnings) {
  std::string data, source;
  auto path = openAPIPath(env, name, warnings);
  if (path) {
    auto read = readDocument(*path);
    if (!read) return wrap("read OpenAPI spec: ", read.error());
    data = std::move(*read);
    source = *path;
  } else {
    // An unknown service name also lands here; it has no embedded document, so the path error is
    // returned as it is.
    const OpenAPIService* svc = findService(name);
    if (!svc) return path.error();
    auto embedded = clidocs::ReadFile(svc->file);
    // Both failures are put in the message, with the search error first.
    if (!embedded)
      return wrapText(path.error().message() + "; read embedded OpenAPI spec: " + embedded.error().message(),
                      path.error());
    data = std::move(*embedded);
    source = "embedded:" + std::string(svc->file);
  }
  auto doc = json::parse(data);
  if (!doc) return wrap(format("parse OpenAPI spec %s: ", {source}), doc.error());
  if (!objectMember(*doc, "paths")) return errorf(format("OpenAPI spec %s is missing paths", {source}));
  // Stored in the document so that foundAnswer can report the source without an extra parameter.
  doc->set("_source_path", source);
  return doc;
}

// The path must equal the document's key, template included: "/v1/runs/{id}" matches,
// "/v1/runs/42" does not. The method is lowered to match the keys and is not limited to kMethods,
// so head is found here if the document has it.
Result<Value> findOpenAPIOperation(const Value& doc, const std::string& method, const std::string& path) {
  std::string p = trim(path);
  const Value* paths = objectMember(doc, "paths");
  const Value* item = paths ? objectMember(*paths, p) : nullptr;
  if (!item) return errorf(format("OpenAPI path not found: %s", {p}));
  std::string m = toLower(trim(method));
  const Value* op = objectMember(*item, m);
  if (!op) return errorf(format("OpenAPI operation not found: %s %s", {toUpper(m), p}));
  return foundAnswer(doc, m, p, *op);
}

// Every operation of the document, its paths in ascending byte order and each
// path's methods in the order of kMethods, until `visit` returns true.
template <class Visit>
void forEachOperation(const Value& doc, Visit visit) {
  const Value* paths = objectMember(doc, "paths");
  if (!paths) return;
  for (const auto& p : sortedKeys(*paths)) {
    const Value* item = objectMember(*paths, p);
    if (!item) continue;
    // Asking for known methods by name keeps other members of a path item, such as parameters or
    // summary, from being taken for operations.
    for (std::string_view m : kMethods) {
      const Value* op = objectMember(*item, m);
      if (op && visit(p, m, *op)) return;
    }
  }
}

// The operation's operationId, "" when it has none.
std::string operationID(const Value& op) {
  const Value* opID = op.find("operationId");
  return opID && opID->isString() ? std::string(opID->str()) : std::string();
}

// The ID must match exactly, case included. If several operations share it, the first in
// forEachOperation's order is returned.
Result<Value> findOpenAPIOperationByID(const Value& doc, const std::string& id) {
  std::optional<Value> found;
  forEachOperation(doc, [&](const std::string& p, std::string_view m, const Value& op) {
    const Value* opID = op.find("operationId");
    if (!opID || !opID->isString() || opID->str() != id) return false;
    found = foundAnswer(doc, std::string(m), p, op);
    return true;
  });
  if (found) return std::move(*found);
  return errorf(format("OpenAPI operationId not found: %s", {id}));
}

// Splits into distinct runs of a-z and 0-9 of at least three characters, in ascending order. Text
// must be lowered first, as capitals act as separators: "get /v1/runs/{id}" gives "get" and
// "runs", with "v1" and "id" too short to count.
std::vector<std::string> tokenSet(const std::string& text) {
  std::set<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= 3) words.insert(cur);
    cur.clear();
  };
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      cur.push_back(c);
    else
      flush();
  }
  flush();
  return {words.begin(), words.end()};
}

// Ranks the operations by likeness to what was asked. With method GET and path "/v1/run", an
// operation GET /v1/runs named listRuns scores 4 for the method, 8 for the path and 1 each for the
// words "get" and "run", 14 in all.
Value openAPICandidates(const Value& doc, const std::string& id, const std::string& method, const std::string& path,
                        size_t limit) {
  std::vector<std::string> words = tokenSet(toLower(id + " " + method + " " + path));
  std::string askedMethod = toLower(trim(method));
  std::string askedID = toLower(id);
  struct ScoredOperation {
    int score;
    std::string id, method, path;
  };
  std::vector<ScoredOperation> all;
  forEachOperation(doc, [&](const std::string& p, std::string_view m, const Value& op) {
    std::string cid = operationID(op);
    std::string hay = toLower(std::string(m) + " " + p + " " + cid);
    int score = 0;
    if (!askedMethod.empty() && askedMethod == m) score += 4;
    // The empty checks matter: an empty string is contained in any text and would give every
    // operation these points.
    if (!path.empty() && contains(p, path)) score += 8;
    if (!askedID.empty() && contains(toLower(cid), askedID)) score += 10;
    for (const auto& w : words)
      if (contains(hay, w)) score += 1;
    if (score > 0) all.push_back({score, cid, toUpper(m), p});
    return false;
  });
  // Highest score first, then by operation ID. The stable sort leaves operations that tie on both,
  // such as those without an ID, in path order.
  std::stable_sort(all.begin(), all.end(), [](const ScoredOperation& a, const ScoredOperation& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
  });
  Value list = Value::array();
  // The limit is applied after sorting, so the best matches are the ones kept.
  for (size_t i = 0; i < all.size() && i < limit; ++i)
    list.push(Value::object().set("operation_id", all[i].id).set("method", all[i].method).set("path", all[i].path));
  return list;
}

// Builds an ordinary answer, not an error, so the agent receives the candidates together with the
// reason for the miss. The trimmed inputs are both echoed and used for the ranking.
Value openAPINotFound(const Value& doc, const std::string& id, const std::string& method, const std::string& path,
                      const Error& err) {
  std::string tid = trim(id), tmethod = toUpper(trim(method)), tpath = trim(path);
  return Value::object()
      .set("status", "not_found")
      .set("error", err.message())
      .set("operation_id", tid)
      .set("method", tmethod)
      .set("path", tpath)
      .set("did_you_mean", openAPICandidates(doc, tid, tmethod, tpath, kCandidateLimit))
      .set("next",
           "Choose one candidate and call kestrova.openapi.lookup again with its operation_id, or use "
           "kestrova.workflow.next_operations for builder-step operations.");
}

Result<Value> openAPILookup(const Env& env, const Value& args, std::ostream& warnings) {
  std::string svc = "workflow";
  // An absent, non-string or blank service means workflow. Other text is used untrimmed and must
  // equal a service name.
  if (const Value* s = args.find("service"); s && s->isString() && !isBlank(s->str())) svc = s->str();
  auto doc = readOpenAPI(env, svc, warnings);
  if (!doc) return doc.error();
  // A non-blank operation_id takes precedence, and method and path are then ignored, even when the
  // ID is not found.
  if (const Value* id = args.find("operation_id"); id && id->isString() && !isBlank(id->str())) {
    std::string tid = trim(id->str());
    auto found = findOpenAPIOperationByID(*doc, tid);
    if (!found) return openAPINotFound(*doc, tid, "", "", found.error());
    return found;
  }
  // Without an operation_id both method and path are needed; a missing one is an error, as there
  // is too little to search with.
  auto method = requiredString(args, "method");
  if (!method) return method.error();
  auto path = requiredString(args, "path");
  if (!path) return path.error();
  auto found = findOpenAPIOperation(*doc, *method, *path);
  if (!found) return openAPINotFound(*doc, "", *method, *path, found.error());
  return found;
}

}  // namespace ks::mcp
