#include "mcp/docs/docs_roots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "base/strings.h"
#include "config/files.h"
#include "base/checkout.h"

namespace ks::mcp {
namespace {

using config::cleanPath;
using config::dirName;
using config::joinPath;

constexpr std::string_view kPlaybookPage = "_platform-playbook/platform-playbook.html";

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string docsRootVar(const Env& env) {
  return envWithFallback(env, "KS_CLI_DOCS_ROOT", "KS_DESIGN_TIME_AGENT_DOCS_ROOT");
}

std::string moduleVar(const Env& env) { return envWithFallback(env, "KS_CLI_MODULE", "KS_DESIGN_TIME_AGENT_MODULE"); }

// The working folder and each parent up to and including the root.
std::vector<std::string> upwardFrom(const std::string& cwd) {
  std::vector<std::string> out;
  if (cwd.empty()) return out;
  std::string dir = cleanPath(cwd);
  while (true) {
    out.push_back(dir);
    std::string parent = dirName(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return out;
}

}  // namespace

bool docsRootContains(const std::string& dir, std::string_view name) {
  return isFile(joinPath(joinPath(dir, "_ks-cli"), name));
}

bool coreDocsRootExists(const std::string& dir) {
  return docsRootContains(dir, "llms.txt") && docsRootContains(dir, "index.html") &&
         docsRootContains(dir, "manifest.json");
}

bool spogDocsRootExists(const std::string& dir) {
  return coreDocsRootExists(dir) && docsRootContains(dir, "spog-recipe.md");
}

std::string executableDir() {
  std::string exe = executablePath();
  return exe.empty() ? std::string() : dirName(exe);
}

Result<DocsRootHit> findDocsRootFrom(const Env& env, const std::string& exeDir, const DocsRootTest& test) {
  // Each candidate is tried as it comes, so that the search (which every
  // server start makes) stops at the first root it finds.
  std::optional<DocsRootHit> hit;
  auto found = [&](const std::string& path, DocsRootOrigin origin) {
    std::string clean = cleanPath(path);
    if (test(clean)) hit = DocsRootHit{std::move(clean), origin};
    return hit.has_value();
  };
  if (std::string v = docsRootVar(env); !v.empty() && found(v, DocsRootOrigin::Variable)) return *hit;
  if (!exeDir.empty() && found(joinPath(exeDir, "docs"), DocsRootOrigin::Executable)) return *hit;
  if (std::string m = moduleVar(env); !m.empty()) {
    if (found(joinPath(m, "docs"), DocsRootOrigin::Module)) return *hit;
    if (found(joinPath(joinPath(m, "../.."), kWebAppDocs), DocsRootOrigin::Module)) return *hit;
  }
  for (const auto& dir : upwardFrom(env.cwd())) {
    if (found(joinPath(joinPath(dir, kCheckoutModulePath), "docs"), DocsRootOrigin::WorkingFolder)) return *hit;
    if (found(joinPath(dir, "docs"), DocsRootOrigin::WorkingFolder)) return *hit;
    if (found(joinPath(dir, kWebAppDocs), DocsRootOrigin::WorkingFolder)) return *hit;
  }
  return errorf("Kestrova docs root not configured; set KS_CLI_DOCS_ROOT or run the CLI-installed MCP server");
}

Result<std::string> findDocsRoot(const Env& env, const DocsRootTest& test) {
  auto hit = findDocsRootFrom(env, executableDir(), test);
  if (!hit.ok()) return hit.error();
  return hit->path;
}

Result<std::string> docsRoot(const Env& env) { return findDocsRoot(env, coreDocsRootExists); }

Result<json::Value> readDocsResourceFrom(const Env& env, const std::string& exeDir) {
  auto hit = findDocsRootFrom(env, exeDir, coreDocsRootExists);
  if (!hit.ok()) return hit.error();
  const std::string docs = joinPath(hit->path, "_ks-cli");
  auto llms = config::readRegularFile(joinPath(docs, "llms.txt"), joinPath(docs, "llms.txt"));
  if (!llms.ok()) return wrap("read llms docs: ", llms.error());
  auto html = config::readRegularFile(joinPath(docs, "index.html"), joinPath(docs, "index.html"));
  if (!html.ok()) return wrap("read html docs: ", html.error());
  auto manifest = config::readRegularFile(joinPath(docs, "manifest.json"), joinPath(docs, "manifest.json"));
  if (!manifest.ok()) return wrap("read docs manifest: ", manifest.error());
  // Refused here rather than left to the answer's encoder, so a broken
  // manifest is a tool error and never a success whose text is an error.
  if (Error e = json::validate(*manifest)) return wrap("parse docs manifest: ", e);
  json::Value out = json::Value::object();
  out.set("root", hit->path);
  out.set("llms", *llms);
  out.set("index_text", htmlToReadableText(*html));
  out.set("manifest", json::Value::raw(*manifest));
  return out;
}

Result<json::Value> readDocsResource(const Env& env) { return readDocsResourceFrom(env, executableDir()); }

Result<std::string> repoFilePath(const Env& env, std::string_view rel) {
  std::vector<std::string> candidates;
  if (std::string m = moduleVar(env); !m.empty()) candidates.push_back(joinPath(joinPath(m, "../.."), rel));
  for (const auto& dir : upwardFrom(env.cwd())) candidates.push_back(joinPath(dir, rel));
  for (const auto& c : candidates) {
    std::string p = cleanPath(c);
    if (isFile(p)) return p;
  }
  return errorf(format("repo doc %s not found; run from the repo checkout or install the bundled MCP docs", {rel}));
}

Result<json::Value> readRepoDoc(const Env& env, std::string_view rel) {
  auto path = repoFilePath(env, rel);
  if (!path.ok()) return path.error();
  auto text = config::readRegularFile(*path, *path);
  if (!text.ok()) return wrap(format("read repo doc %s: ", {rel}), text.error());
  json::Value out = json::Value::object();
  out.set("path", *path);
  out.set("markdown", *text);
  return out;
}

Result<std::string> platformPlaybookPathFrom(const Env& env, const std::string& exeDir) {
  std::vector<std::string> candidates;
  if (std::string p = env.trimmed("KS_PLATFORM_PLAYBOOK_PATH"); !p.empty()) candidates.push_back(p);
  if (std::string v = docsRootVar(env); !v.empty()) candidates.push_back(joinPath(v, kPlaybookPage));
  if (!exeDir.empty()) candidates.push_back(joinPath(joinPath(exeDir, "docs"), kPlaybookPage));
  if (std::string m = moduleVar(env); !m.empty()) {
    candidates.push_back(joinPath(joinPath(m, "docs"), kPlaybookPage));
    candidates.push_back(joinPath(joinPath(joinPath(m, "../.."), kWebAppDocs), kPlaybookPage));
  }
  for (const auto& dir : upwardFrom(env.cwd())) {
    candidates.push_back(joinPath(joinPath(joinPath(dir, kCheckoutModulePath), "docs"), kPlaybookPage));
    candidates.push_back(joinPath(joinPath(dir, kWebAppDocs), kPlaybookPage));
  }
  for (const auto& c : candidates) {
    std::string p = cleanPath(c);
    if (isFile(p)) return p;
  }
  return errorf("Kestrova platform playbook not found; set KS_PLATFORM_PLAYBOOK_PATH or run from the repo checkout");
}

Result<std::string> platformPlaybookPath(const Env& env) { return platformPlaybookPathFrom(env, executableDir()); }

}  // namespace ks::mcp
