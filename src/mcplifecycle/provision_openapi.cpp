#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/checkout.h"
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

std::string checkoutOpenAPI(const std::string& top) {
  return config::joinPath(config::joinPath(top, kServicesFolder), kServiceOpenAPI);
}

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
  // Each candidate, and for one met walking up from the working folder the
  // folder of the walk it must stay in. The copy is what the server reads to
  // the agent later, so each is judged as the server judges its own reads.
  std::vector<std::pair<std::string, std::string>> candidates;
  if (std::string v = env.trimmed("KS_WORKFLOW_SERVICE_OPENAPI"); !v.empty())
    candidates.emplace_back(absoluteIn(env, v), "");
  if (!exeDir.empty())
    candidates.emplace_back(
        config::joinPath(config::joinPath(exeDir, clidocs::kDocsDirName), clidocs::kWorkflowOpenAPIFileName), "");
  if (Result<std::string> module = findModuleDir(env); module.ok()) {
    candidates.emplace_back(
        config::joinPath(config::joinPath(*module, clidocs::kDocsDirName), clidocs::kWorkflowOpenAPIFileName), "");
    candidates.emplace_back(checkoutOpenAPI(config::cleanPath(*module + "/../..")), "");
  }
  if (!env.cwd().empty()) {
    for (std::string dir = config::cleanPath(env.cwd());;) {
      candidates.emplace_back(checkoutOpenAPI(dir), dir);
      std::string parent = config::dirName(dir);
      if (parent == dir) break;
      dir = parent;
    }
  }
  for (const auto& [c, foundIn] : candidates) {
    if (openAPIFileExists(c) && config::plantedFileUsable(c, foundIn, warnings)) return c;
  }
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
  const std::string target = config::joinPath(docs, clidocs::kWorkflowOpenAPIFileName);
  if (env.trimmed("KS_WORKFLOW_SERVICE_OPENAPI").empty() && useEmbeddedDocs(env)) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
      if (Result<std::string> r = extractEmbeddedDocs(config::dirName(docs)); !r.ok()) return r.error();
    }
    return {};
  }
  Result<std::string> found = findOpenAPIPath(env, exeDir, warnings);
  if (!found.ok()) return found.error();
  if (Error e = config::mkdirAll(docs, 0700)) return wrap("create MCP docs dir: ", e);
  return copyFile(*found, target, 0600);
}

Result<std::string> ensureOpenAPIFrom(const LifecycleOptions& opts, const std::string& exeDir, std::ostream& warnings) {
  const std::string docs = config::joinPath(opts.InstallDir, clidocs::kDocsDirName);
  if (Error e = stageOpenAPI(opts, exeDir, docs, warnings)) return e;
  return config::joinPath(docs, clidocs::kWorkflowOpenAPIFileName);
}

}  // namespace ks::mcplifecycle
