#include "mcp/docs/docs_roots.h"

#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <vector>

#include "base/strings.h"
#include "clidocs/layout.h"
#include "clidocs/search.h"
#include "config/files.h"

namespace ks::mcp {
namespace {

using config::cleanPath;
using config::dirName;
using config::joinPath;

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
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

// A file there (links followed) that is no folder and that an agent may
// be read, confined to `confinedTo` when that is not empty.
bool usableFile(const std::string& path, const std::string& confinedTo, std::ostream& warnings) {
  return isFile(path) && plantedFileUsable(path, confinedTo.empty() ? confinedTo : cleanPath(confinedTo), warnings);
}

std::optional<std::string> firstFile(const std::vector<Candidate>& candidates, std::ostream& warnings) {
  for (const auto& c : candidates) {
    std::string p = cleanPath(c.path);
    if (usableFile(p, c.confinedTo, warnings)) return p;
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
  clidocs::DocsSearch search;
  search.docsRoot = clidocs::docsRootVariable(env);
  search.exeDir = exeDir;
  search.module = clidocs::moduleVariable(env);
  search.cwd = env.cwd();
  search.walk.docs = true;
  auto hit = clidocs::searchDocs(search, [&](const clidocs::DocsPlace& p) { return test(p.path, p.confinedTo); });
  if (hit) return DocsRootHit{std::move(hit->path), hit->origin};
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
  const std::string v = clidocs::docsRootVariable(env);
  if (v.empty() || test(cleanPath(v))) return;
  for (const char* name : {"llms.txt", "index.html", "manifest.json"})
    if (!isFile(joinPath(v, name))) return;
  const std::string_view var =
      env.trimmed(clidocs::kDocsRootVariable).empty() ? clidocs::kDocsRootFallback : clidocs::kDocsRootVariable;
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
  if (std::string m = clidocs::moduleVariable(env); !m.empty()) {
    const std::string checkout = joinPath(m, "../..");
    candidates.push_back({joinPath(checkout, rel), checkout});
  }
  for (const auto& dir : clidocs::foldersUpFrom(env.cwd())) candidates.push_back({joinPath(dir, rel), dir});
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
  clidocs::DocsSearch search;
  search.named = env.trimmed("KS_PLATFORM_PLAYBOOK_PATH");
  search.docsRoot = clidocs::docsRootVariable(env);
  search.exeDir = exeDir;
  search.module = clidocs::moduleVariable(env);
  search.cwd = env.cwd();
  search.inRoot = clidocs::kPlaybookPath;
  // A page met on the way up is confined to the folder it was found in.
  auto hit = clidocs::searchDocs(
      search, [&](const clidocs::DocsPlace& p) { return usableFile(p.path, p.confinedTo, warnings); });
  if (hit) return hit->path;
  return errorf("Kestrova platform playbook not found; set KS_PLATFORM_PLAYBOOK_PATH or run from the repo checkout");
}

Result<std::string> platformPlaybookPath(const Env& env, std::ostream& warnings) {
  return platformPlaybookPathFrom(env, executableDir(), warnings);
}

}  // namespace ks::mcp
