#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "base/atomic_file.h"
#include "base/checkout.h"
#include "clidocs/search.h"
#include "config/files.h"
#include "config/planted_file.h"
#include "json/json.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace {

// The workflow service's document in a checkout, below the services folder.
constexpr std::string_view kServiceOpenAPI = "workflow_service/docs/openapi.json";
// Larger than any service description; a bigger file is not one.
constexpr size_t kMaxOpenAPIBytes = 64u << 20;

}  // namespace

bool openAPIFileExists(const std::string& path) {
  Result<UniqueFd> fd = openSource(path);
  if (!fd.ok()) return false;
  std::string text;
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (text.size() + size_t(n) > kMaxOpenAPIBytes) {
      ok = false;
      break;
    }
    text.append(buf, size_t(n));
  }
  fd->reset();
  if (!ok) return false;
  Result<json::Value> doc = json::parse(text);
  if (!doc.ok() || !doc->isObject()) return false;
  const json::Value* paths = doc->find("paths");
  return paths && paths->isObject();
}

Result<std::string> findOpenAPIPath(const Env& env, const std::string& exeDir, std::ostream& warnings) {
  // The copy is what the server reads to the agent later, so each candidate
  // is judged as the server judges its own reads (one met walking up from
  // the working folder confined to the folder of the walk). The docs-root
  // variable's folder holds no OpenAPI document this search takes.
  clidocs::DocsSearch search = installerDocsSearch(env, exeDir);
  search.docsRoot.clear();
  if (std::string v = env.trimmed("KS_WORKFLOW_SERVICE_OPENAPI"); !v.empty()) search.named = absoluteIn(env, v);
  search.walk.moduleDocs = false;
  search.inRoot = clidocs::kWorkflowOpenAPIFileName;
  search.inCheckout = config::joinPath(kServicesFolder, kServiceOpenAPI);
  auto hit = clidocs::searchDocs(search, [&](const clidocs::DocsPlace& p) {
    return openAPIFileExists(p.path) && config::plantedFileUsable(p.path, p.confinedTo, warnings);
  });
  if (hit) return hit->path;
  return errorf("cannot locate " + config::joinPath(kServicesFolder, kServiceOpenAPI));
}

Error copyFile(const std::string& source, const std::string& target, unsigned mode) {
  if (sameFile(source, target)) return {};
  Result<UniqueFd> in = openSource(source);
  if (!in.ok()) return wrap("open source file: ", in.error());
  AtomicFile out;
  Error err = out.Open(target, mode);
  if (err) {
    err = wrap("create target file: ", err);
  } else if (Error e = copyBytes(in->get(), out.fd())) {
    err = wrap("copy file: ", e);
  } else {
    err = out.Commit();
  }
  return err;
}

Error stageOpenAPI(const LifecycleOptions& opts, const std::string& exeDir, const std::string& docs,
                   std::ostream& warnings) {
  const Env& env = opts.Environment;
  if (env.trimmed("KS_WORKFLOW_SERVICE_OPENAPI").empty() && useEmbeddedDocs(env)) return {};
  Result<std::string> found = findOpenAPIPath(env, exeDir, warnings);
  if (!found.ok()) return found.error();
  if (Error e = config::mkdirAll(docs, 0700)) return wrap("create MCP docs dir: ", e);
  return copyFile(*found, config::joinPath(docs, clidocs::kWorkflowOpenAPIFileName), 0600);
}

}  // namespace ks::mcplifecycle
