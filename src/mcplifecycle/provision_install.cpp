#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/deferred_signals.h"
#include "config/files.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace {

// One staged piece and its place; `aside` is where the piece it replaced
// went (empty: there was none).
struct Placement {
  std::string staged, target, aside;
};

Error renameError(const std::string& from, const std::string& to, int err) {
  return config::fileError("rename", from + " " + to, err);
}

bool exchangeNames(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The piece goes in by one exchange of names, so its place is never
// without one; the old piece is then at the staged name. Where the file
// system cannot exchange names, the old piece is moved aside within the
// staging folder first.
Error putInPlace(Placement& p) {
  struct stat st {};
  if (::lstat(p.target.c_str(), &st) != 0) {
    if (::rename(p.staged.c_str(), p.target.c_str()) == 0) return {};
    return renameError(p.staged, p.target, errno);
  }
  if (exchangeNames(p.staged, p.target)) {
    p.aside = p.staged;
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return renameError(p.staged, p.target, errno);
  const std::string aside = p.staged + ".old";
  if (::rename(p.target.c_str(), aside.c_str()) != 0) return renameError(p.target, aside, errno);
  if (::rename(p.staged.c_str(), p.target.c_str()) != 0) {
    const int e = errno;
    ::rename(aside.c_str(), p.target.c_str());
    return renameError(p.staged, p.target, e);
  }
  p.aside = aside;
  return {};
}

// The old piece back in its place (or, where there was none, the new one
// back in the staging folder, which goes with it).
void takeBack(const Placement& p) {
  if (p.aside == p.staged) {
    exchangeNames(p.staged, p.target);
    return;
  }
  ::rename(p.target.c_str(), p.staged.c_str());
  if (!p.aside.empty()) ::rename(p.aside.c_str(), p.target.c_str());
}

}  // namespace

Error placeStaged(const std::string& stage, const std::string& dir, const InstallSteps& steps) {
  std::vector<Placement> placed;
  for (std::string_view name : {kManifestFileName, clidocs::kDocsDirName, std::string_view("ks")}) {
    Placement p{config::joinPath(stage, name), config::joinPath(dir, name), ""};
    struct stat st {};
    if (::lstat(p.staged.c_str(), &st) != 0) continue;
    if (Error e = putInPlace(p)) {
      for (auto it = placed.rbegin(); it != placed.rend(); ++it) takeBack(*it);
      return wrap("put MCP install in place: ", e);
    }
    placed.push_back(p);
    if (steps.done) steps.done("placed " + std::string(name));
  }
  return {};
}

Result<InstalledFiles> installServerFilesFrom(const LifecycleOptions& opts, const std::string& exe,
                                              std::ostream& warnings, const InstallSteps& steps) {
  const std::string& dir = opts.InstallDir;
  if (Error e = prepareInstallDir(dir)) return e;
  const std::string exeDir = exe.empty() ? exe : config::dirName(exe);
  InstalledFiles out;
  out.DocsRoot = config::joinPath(dir, clidocs::kDocsDirName);
  out.OpenAPIPath = config::joinPath(out.DocsRoot, clidocs::kWorkflowOpenAPIFileName);
  out.ManifestPath = config::joinPath(dir, kManifestFileName);
  // From before the staging folder is made until it is gone: a signal that
  // ends the run ends the staging at the next step, or waits for the pieces
  // to be in place, and never leaves a piece in the install folder.
  DeferredSignals staging;
  Result<std::string> made = makeStagingDir(config::joinPath(dir, kInstallStagingName));
  if (!made.ok()) return wrap("create MCP install staging dir: ", made.error());
  const std::string stage = *made;
  auto stepDone = [&](const std::string& step) -> Error {
    if (steps.done) steps.done(step);
    if (DeferredSignals::signalledWithin(0))
      return errorf("install of the MCP server interrupted by a signal; the earlier install is left as it was");
    return {};
  };
  const Error err = [&]() -> Error {
    Result<ServerBinary> binary = stageServerBinary(opts, exe, stage);
    if (!binary.ok()) return binary.error();
    out.Binary = *binary;
    if (Error e = stepDone("program")) return e;
    const std::string docs = config::joinPath(stage, clidocs::kDocsDirName);
    if (::mkdir(docs.c_str(), 0700) != 0) return wrap("create MCP docs dir: ", config::fileError("mkdir", docs, errno));
    if (Error e = stageDocs(opts, exeDir, docs, warnings)) return e;
    if (Error e = stepDone("docs")) return e;
    if (Error e = stageOpenAPI(opts, exeDir, docs, warnings)) return e;
    if (Error e = stepDone("openapi")) return e;
    if (Error e = writeManifest(opts, out.Binary.Path, out.Binary.Source, out.DocsRoot, out.OpenAPIPath, stage))
      return e;
    if (Error e = stepDone("manifest")) return e;
    return placeStaged(stage, dir, steps);
  }();
  // The staging folder holds what the pieces replaced, or what was staged.
  removeTree(stage);
  if (err) return err;
  return out;
}

Result<InstalledFiles> installServerFiles(const LifecycleOptions& opts, std::ostream& warnings) {
  return installServerFilesFrom(opts, executablePath(), warnings);
}

}  // namespace ks::mcplifecycle
