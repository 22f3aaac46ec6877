// Finding the rulebook: an installed bundle is verified at every start, as
// it may have been edited since; the built-in one was verified by the build
// and is served from the table generated then.
#include <ostream>

#include "base/sha256.h"
#include "clidocs/clidocs.h"
#include "clidocs/layout.h"
#include "config/files.h"
#include "mcp/docs/docs_roots.h"
#include "mcp/docs/rulebook.h"

namespace ks::mcp {
namespace {}  // namespace

Result<std::shared_ptr<const RulebookCorpus>> loadInstalledRulebookFrom(const Env& env, const std::string& exeDir,
                                                                        std::ostream& warnings) {
  auto root = findDocsRootFrom(env, exeDir, coreDocsRootExists);
  if (root.ok()) {
    std::string dir = config::joinPath(root->path, clidocs::kRulebookPath);
    if (root->origin != DocsRootOrigin::WorkingFolder) return loadRulebookDir(dir);
    // A root met only on the way up from the working folder may belong to
    // the repository an agent works in: its rulebook is served only when it
    // is the one this build carries.
    auto manifest = config::readRegularFile(config::joinPath(dir, "manifest.json"), "");
    if (manifest.ok() && sha256Hex(*manifest) == clidocs::RulebookManifestSHA256()) return loadRulebookDir(dir);
    warnings << "ks-cli: warning: ignoring the rulebook of docs root " << root->path
             << ": found above the working folder and not the built-in rulebook; serving the built-in rulebook\n";
  }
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
