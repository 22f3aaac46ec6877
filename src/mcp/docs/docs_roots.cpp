#include "mcp/docs/docs_roots.h"

#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <vector>

#include "base/strings.h"
#include "clidocs/layout.h"
#include "config/files.h"
#include "base/checkout.h"

namespace ks::mcp {
namespace {

using config::cleanPath;
using config::dirName;
using config::joinPath;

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
  return isFile(joinPath(joinPath(dir, clidocs::kDocsTreeName), name));
}

bool coreDocsRootExists(const std::string& dir) {
  return docsRootContains(dir, "llms.txt") && docsRootContains(dir, "index.html") &&
         docsRootContains(dir, "manifest.json");
}

std::string executableDir() {
  std::string exe = executablePath();
  return exe.empty() ? std::string() : dirName(exe);
}

namespace {

// One place a search looks: the file, and the folder it counts as found in
// when the search is one a repository may have planted (empty otherwise).
struct Candidate {
  std::string path;
  std::string confinedTo;
};

std::optional<std::string> firstFile(const std::vector<Candidate>& candidates, std::ostream& warnings) {
  for (const auto& c : candidates) {
    std::string p = cleanPath(c.path);
    if (!isFile(p)) continue;
    if (!plantedFileUsable(p, c.confinedTo.empty() ? c.confinedTo : cleanPath(c.confinedTo), warnings)) continue;
    return p;
  }
  return std::nullopt;
}

// The core docs files of a root, each judged, and confined to `foundIn` when
// the root was met walking up.
bool usableDocsRoot(const std::string& dir, const std::string& foundIn, std::ostream& warnings) {
  const std::string docs = joinPath(dir, clidocs::kDocsTreeName);
  for (const char* name : {"llms.txt", "index.html", "manifest.json"})
    if (!plantedFileUsable(joinPath(docs, name), foundIn, warnings)) return false;
  return true;
}

// A candidate root, and for one met on the way up the folder of the walk it
// was found in (empty for the others).
using CandidateTest = std::function<bool(const std::string& dir, const std::string& foundIn)>;

Result<DocsRootHit> searchDocsRoots(const Env& env, const std::string& exeDir, const CandidateTest& test) {
  // Each candidate is tried as it comes, so that the search (which every
  // server start makes) stops at the first root it finds.
  std::optional<DocsRootHit> hit;
  auto found = [&](const std::string& path, DocsRootOrigin origin, const std::string& foundIn = {}) {
    std::string clean = cleanPath(path);
    if (test(clean, foundIn)) hit = DocsRootHit{std::move(clean), origin};
    return hit.has_value();
  };
  if (std::string v = docsRootVar(env); !v.empty() && found(v, DocsRootOrigin::Variable)) return *hit;
  if (!exeDir.empty() && found(joinPath(exeDir, clidocs::kDocsDirName), DocsRootOrigin::Executable)) return *hit;
  if (std::string m = moduleVar(env); !m.empty()) {
    if (found(joinPath(m, clidocs::kDocsDirName), DocsRootOrigin::Module)) return *hit;
    if (found(joinPath(joinPath(m, "../.."), kWebAppDocs), DocsRootOrigin::Module)) return *hit;
  }
  for (const auto& dir : upwardFrom(env.cwd())) {
    if (found(joinPath(joinPath(dir, kCheckoutModulePath), clidocs::kDocsDirName), DocsRootOrigin::WorkingFolder, dir))
      return *hit;
    if (found(joinPath(dir, clidocs::kDocsDirName), DocsRootOrigin::WorkingFolder, dir)) return *hit;
    if (found(joinPath(dir, kWebAppDocs), DocsRootOrigin::WorkingFolder, dir)) return *hit;
  }
  return errorf("Kestrova docs root not configured; set KS_CLI_DOCS_ROOT or run the CLI-installed MCP server");
}

}  // namespace

Result<DocsRootHit> findDocsRootFrom(const Env& env, const std::string& exeDir, const DocsRootTest& test) {
  return searchDocsRoots(env, exeDir, [&](const std::string& dir, const std::string&) { return test(dir); });
}

namespace {

// The docs-root variable naming the docs folder itself (the `_ks-cli` the
// installer accepts there) rather than the root that holds it: passed over
// like any folder that fails the test, but said, since what is served then
// (another root, or the built-in rulebook) is not what the user named.
void warnDocsFolderNamed(const Env& env, const DocsRootTest& test, std::ostream& warnings) {
  const std::string v = docsRootVar(env);
  if (v.empty() || test(cleanPath(v))) return;
  for (const char* name : {"llms.txt", "index.html", "manifest.json"})
    if (!isFile(joinPath(v, name))) return;
  const char* var = env.trimmed("KS_CLI_DOCS_ROOT").empty() ? "KS_DESIGN_TIME_AGENT_DOCS_ROOT" : "KS_CLI_DOCS_ROOT";
  const std::string clean = cleanPath(v);
  warnings << "ks-cli: warning: " << var << " names the docs folder " << escapeControls(clean)
           << " itself, not a docs root that holds it as " << clidocs::kDocsTreeName << "; passed over";
  if (config::baseName(clean) == clidocs::kDocsTreeName) warnings << ": set it to " << escapeControls(dirName(clean));
  warnings << "\n";
  warnings.flush();
}

}  // namespace

Result<DocsRootHit> findUsableDocsRootFrom(const Env& env, const std::string& exeDir, const DocsRootTest& test,
                                           std::ostream& warnings) {
  warnDocsFolderNamed(env, test, warnings);
  return searchDocsRoots(env, exeDir, [&](const std::string& dir, const std::string& foundIn) {
    return test(dir) && usableDocsRoot(dir, foundIn, warnings);
  });
}

Result<json::Value> readDocsResourceFrom(const Env& env, const std::string& exeDir, std::ostream& warnings) {
  auto hit = findUsableDocsRootFrom(env, exeDir, coreDocsRootExists, warnings);
  if (!hit.ok()) return hit.error();
  const std::string docs = joinPath(hit->path, clidocs::kDocsTreeName);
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

Result<json::Value> readDocsResource(const Env& env, std::ostream& warnings) {
  return readDocsResourceFrom(env, executableDir(), warnings);
}

Result<std::string> repoFilePath(const Env& env, std::string_view rel, std::ostream& warnings) {
  // Every repository document is confined to the checkout it was found in,
  // the module's as well as one met on the way up.
  std::vector<Candidate> candidates;
  if (std::string m = moduleVar(env); !m.empty()) {
    const std::string checkout = joinPath(m, "../..");
    candidates.push_back({joinPath(checkout, rel), checkout});
  }
  for (const auto& dir : upwardFrom(env.cwd())) candidates.push_back({joinPath(dir, rel), dir});
  if (auto p = firstFile(candidates, warnings)) return *p;
  return errorf(format("repo doc %s not found; run from the repo checkout or install the bundled MCP docs", {rel}));
}

Result<json::Value> readRepoDoc(const Env& env, std::string_view rel, std::ostream& warnings) {
  auto path = repoFilePath(env, rel, warnings);
  if (!path.ok()) return path.error();
  auto text = config::readRegularFile(*path, *path);
  if (!text.ok()) return wrap(format("read repo doc %s: ", {rel}), text.error());
  json::Value out = json::Value::object();
  out.set("path", *path);
  out.set("markdown", *text);
  return out;
}

Result<std::string> platformPlaybookPathFrom(const Env& env, const std::string& exeDir, std::ostream& warnings) {
  std::vector<Candidate> candidates;
  if (std::string p = env.trimmed("KS_PLATFORM_PLAYBOOK_PATH"); !p.empty()) candidates.push_back({p, ""});
  if (std::string v = docsRootVar(env); !v.empty()) candidates.push_back({joinPath(v, clidocs::kPlaybookPath), ""});
  if (!exeDir.empty())
    candidates.push_back({joinPath(joinPath(exeDir, clidocs::kDocsDirName), clidocs::kPlaybookPath), ""});
  if (std::string m = moduleVar(env); !m.empty()) {
    candidates.push_back({joinPath(joinPath(m, clidocs::kDocsDirName), clidocs::kPlaybookPath), ""});
    candidates.push_back({joinPath(joinPath(joinPath(m, "../.."), kWebAppDocs), clidocs::kPlaybookPath), ""});
  }
  // A page met on the way up is confined to the folder it was found in.
  for (const auto& dir : upwardFrom(env.cwd())) {
    candidates.push_back(
        {joinPath(joinPath(joinPath(dir, kCheckoutModulePath), clidocs::kDocsDirName), clidocs::kPlaybookPath), dir});
    candidates.push_back({joinPath(joinPath(dir, kWebAppDocs), clidocs::kPlaybookPath), dir});
  }
  if (auto p = firstFile(candidates, warnings)) return *p;
  return errorf("Kestrova platform playbook not found; set KS_PLATFORM_PLAYBOOK_PATH or run from the repo checkout");
}

Result<std::string> platformPlaybookPath(const Env& env, std::ostream& warnings) {
  return platformPlaybookPathFrom(env, executableDir(), warnings);
}

}  // namespace ks::mcp
