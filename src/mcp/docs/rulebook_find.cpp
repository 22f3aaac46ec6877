// Finding the rulebook: an installed bundle is verified at every start, as
// it may have been edited since; the built-in one was verified by the build
// and is served from the table generated then.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "base/sha256.h"
#include "base/strings.h"
#include "clidocs/clidocs.h"
#include "clidocs/layout.h"
#include "config/files.h"
#include "mcp/docs/docs_roots.h"
#include "mcp/docs/rulebook.h"

namespace ks::mcp {

namespace {

// Every file of the bundle below `dir` (links are the load's to refuse) as
// plantedFileUsable judges a docs file: what another user could change is
// not the user's choice of rulebook, named or installed though its root is.
bool bundleFilesUsable(const std::string& dir, std::ostream& warnings) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return true;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = config::joinPath(dir, n);
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode) ? !bundleFilesUsable(path, warnings) : !plantedFileUsable(path, "", warnings)) return false;
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<const RulebookCorpus>> loadInstalledRulebookFrom(const Env& env, const std::string& exeDir,
                                                                        std::ostream& warnings) {
  auto root = findUsableDocsRootFrom(env, exeDir, coreDocsRootExists, warnings);
  if (!root.ok()) return std::shared_ptr<const RulebookCorpus>();
  std::string dir = config::joinPath(root->path, clidocs::kRulebookPath);
  // A root named by the user, or installed, is theirs: any fault of its
  // rulebook stops the server. Files another user could change are set
  // aside first, as the root's docs files would be.
  if (root->origin != DocsRootOrigin::WorkingFolder) {
    if (!bundleFilesUsable(dir, warnings)) return std::shared_ptr<const RulebookCorpus>();
    return loadRulebookDir(dir);
  }
  // A root met only on the way up from the working folder may belong to
  // the repository an agent works in: its rulebook is served only when it
  // is the one this build carries, and a copy that is not (a clone's edit,
  // a line-end conversion) must not keep the server down either.
  std::string why;
  auto manifest = config::readRegularFile(config::joinPath(dir, "manifest.json"), "");
  if (manifest.ok() && sha256Hex(*manifest) == clidocs::RulebookManifestSHA256()) {
    auto corpus = loadRulebookDir(dir);
    if (corpus.ok()) return corpus;
    why = " (" + corpus.error().message() + ")";
  }
  warnings << "ks-cli: warning: ignoring the rulebook of docs root " << escapeControls(root->path)
           << ": found above the working folder and not the built-in rulebook" << escapeControls(why)
           << "; serving the built-in rulebook\n";
  return std::shared_ptr<const RulebookCorpus>();
}

Result<std::shared_ptr<const RulebookCorpus>> loadInstalledRulebook(const Env& env, std::ostream& warnings) {
  return loadInstalledRulebookFrom(env, executableDir(), warnings);
}

Result<std::shared_ptr<const RulebookCorpus>> loadRulebookFrom(const Env& env, const std::string& exeDir,
                                                               std::ostream& warnings) {
  auto installed = loadInstalledRulebookFrom(env, exeDir, warnings);
  if (!installed.ok() || *installed) return installed;
  return builtinRulebookCorpus();
}

Result<std::shared_ptr<const RulebookCorpus>> loadRulebook(const Env& env, std::ostream& warnings) {
  return loadRulebookFrom(env, executableDir(), warnings);
}

}  // namespace ks::mcp
