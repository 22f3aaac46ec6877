#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/deferred_signals.h"
#include "config/files.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace {

using Piece = EarlierInstall::Piece;

Error renameError(const std::string& from, const std::string& to, int err) {
  return config::fileError("rename", from + " " + to, err);
}

bool exchangeNames(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Whether the tests' seam lets the move of names `move` of the piece
// `name` be made; where it does not, errno holds the failure it gives.
bool moveAllowed(const InstallSteps& steps, std::string_view move, const std::string& name) {
  if (!steps.moveFails) return true;
  const int e = steps.moveFails(std::string(move) + " " + name);
  if (e == 0) return true;
  errno = e;
  return false;
}

// The piece goes in by one exchange of names, so its place is never
// without one; the old piece is then at the staged name. Where the file
// system cannot exchange names, the old piece is moved aside within the
// staging folder first, and back if the new one cannot go in.
Error putInPlace(Piece& p, const InstallSteps& steps) {
  const std::string name = config::baseName(p.target);
  struct stat st {};
  if (::lstat(p.target.c_str(), &st) != 0) {
    if (moveAllowed(steps, "in", name) && ::rename(p.staged.c_str(), p.target.c_str()) == 0) return {};
    return renameError(p.staged, p.target, errno);
  }
  if (moveAllowed(steps, "exchange", name) && exchangeNames(p.staged, p.target)) {
    p.aside = p.staged;
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return renameError(p.staged, p.target, errno);
  const std::string aside = p.staged + ".old";
  if (!moveAllowed(steps, "aside", name) || ::rename(p.target.c_str(), aside.c_str()) != 0)
    return renameError(p.target, aside, errno);
  if (!moveAllowed(steps, "in", name) || ::rename(p.staged.c_str(), p.target.c_str()) != 0) {
    const int e = errno;
    ::rename(aside.c_str(), p.target.c_str());
    return renameError(p.staged, p.target, e);
  }
  p.aside = aside;
  return {};
}

// The old piece back in its place by one exchange of names (or, where there
// was none, the new one back in the staging folder, which goes with it).
Error takeBack(const Piece& p) {
  if (p.aside.empty()) {
    if (::rename(p.target.c_str(), p.staged.c_str()) == 0) return {};
    return renameError(p.target, p.staged, errno);
  }
  if (p.aside == p.staged) {
    if (exchangeNames(p.staged, p.target)) return {};
    return renameError(p.staged, p.target, errno);
  }
  if (::rename(p.target.c_str(), p.staged.c_str()) != 0) return renameError(p.target, p.staged, errno);
  if (::rename(p.aside.c_str(), p.target.c_str()) != 0) {
    const int e = errno;
    ::rename(p.staged.c_str(), p.target.c_str());
    return renameError(p.aside, p.target, e);
  }
  return {};
}

// A piece as a message names it.
std::string pieceName(const Piece& p) {
  const std::string name = config::baseName(p.target);
  if (name == kManifestFileName) return "manifest";
  if (name == clidocs::kDocsDirName) return "docs";
  return "program";
}

}  // namespace

EarlierInstall::EarlierInstall(std::string stage, std::vector<Piece> placed,
                               std::function<void(const std::string&)> done)
    : stage_(std::move(stage)), placed_(std::move(placed)), done_(std::move(done)) {}

EarlierInstall::EarlierInstall(EarlierInstall&& other) noexcept
    : stage_(std::exchange(other.stage_, {})),
      placed_(std::exchange(other.placed_, {})),
      done_(std::exchange(other.done_, {})) {}

EarlierInstall& EarlierInstall::operator=(EarlierInstall&& other) noexcept {
  if (this != &other) {
    discard();
    stage_ = std::exchange(other.stage_, {});
    placed_ = std::exchange(other.placed_, {});
    done_ = std::exchange(other.done_, {});
  }
  return *this;
}

EarlierInstall::~EarlierInstall() { discard(); }

void EarlierInstall::discard() {
  if (!stage_.empty()) removeTree(stage_);
  stage_.clear();
  placed_.clear();
}

EarlierInstall::PutBack EarlierInstall::putBack(bool keepNew) {
  PutBack out;
  {
    // Each piece is whole at every moment (one exchange of names); held
    // back, a signal does not end the run between two of them.
    DeferredSignals puttingBack;
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
      if (it->aside.empty() && keepNew) {
        out.kept.push_back(pieceName(*it));
        continue;
      }
      if (Error e = takeBack(*it)) {
        if (!out.error) out.error = e;
        continue;
      }
      (it->aside.empty() ? out.removed : out.restored).push_back(pieceName(*it));
      if (done_) done_("put back " + config::baseName(it->target));
    }
  }
  discard();
  return out;
}

Result<std::vector<Piece>> placeStaged(const std::string& stage, const std::string& dir, const InstallSteps& steps) {
  std::vector<Piece> placed;
  for (std::string_view name : {kManifestFileName, clidocs::kDocsDirName, std::string_view("ks")}) {
    Piece p{config::joinPath(stage, name), config::joinPath(dir, name), ""};
    struct stat st {};
    if (::lstat(p.staged.c_str(), &st) != 0) continue;
    if (Error e = putInPlace(p, steps)) {
      for (auto it = placed.rbegin(); it != placed.rend(); ++it) static_cast<void>(takeBack(*it));
      return wrap("put MCP install in place: ", e);
    }
    placed.push_back(p);
    if (steps.done) steps.done("placed " + std::string(name));
  }
  return placed;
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
    Result<std::vector<Piece>> placed = placeStaged(stage, dir, steps);
    if (!placed) return placed.error();
    out.Earlier = EarlierInstall(stage, std::move(*placed), steps.done);
    return {};
  }();
  // The staging folder holds what was staged; or, once the pieces are in,
  // what they replaced, kept aside for the caller. A signal held back
  // meanwhile ends the run as this scope ends, with the new install whole:
  // nothing of the earlier one is kept for it.
  if (err || DeferredSignals::signalledWithin(0)) out.Earlier.discard();
  if (err) {
    removeTree(stage);
    return err;
  }
  return out;
}

Result<InstalledFiles> installServerFiles(const LifecycleOptions& opts, std::ostream& warnings) {
  return installServerFilesFrom(opts, executablePath(), warnings);
}

}  // namespace ks::mcplifecycle
