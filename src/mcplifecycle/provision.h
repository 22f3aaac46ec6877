// Laying the MCP server's files into one install folder: the executable, the
// docs tree, the OpenAPI copy and the manifest, plus the legacy user copy.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "mcplifecycle/lifecycle_options.h"

namespace ks::mcplifecycle {

struct ServerBinary {
  std::string Path;    // always <install folder>/ks
  std::string Source;  // "copied:<path>", or the source-build marker, ":" and the module folder
};

// The pieces an install put in place, and the earlier ones they replaced,
// kept aside in the install's staging folder (its name is a temporary that
// the next install or uninstall sweeps, should the run be killed) until the
// steps after the install are done: put back when one of them fails,
// deleted once they went through or when this goes out of scope.
class EarlierInstall {
 public:
  // One piece in its place; `aside` is where the piece it replaced went
  // (empty: there was none).
  struct Piece {
    std::string staged, target, aside;
  };
  // What putBack did, for the message of the failure that called for it.
  struct PutBack {
    // The pieces that are the earlier ones again, those that had none
    // before and were taken away again, and those that had none and stay, as
    // a message names them ("program", "docs", "manifest"), in that order.
    std::vector<std::string> restored, removed, kept;
    Error error;  // the first piece that could not be put back
  };

  EarlierInstall() = default;
  EarlierInstall(std::string stage, std::vector<Piece> placed, std::function<void(const std::string&)> done = {});
  EarlierInstall(EarlierInstall&& other) noexcept;
  EarlierInstall& operator=(EarlierInstall&& other) noexcept;
  EarlierInstall(const EarlierInstall&) = delete;
  EarlierInstall& operator=(const EarlierInstall&) = delete;
  ~EarlierInstall();

  // Every piece that replaced an earlier one exchanged back with it, the
  // program first and the manifest last; a piece that had none before goes
  // too unless `keepNew` (an agent file already names the new program).
  // Once only; signals are held back meanwhile.
  PutBack putBack(bool keepNew);
  // The earlier pieces deleted.
  void discard();

 private:
  std::string stage_;
  std::vector<Piece> placed_;
  std::function<void(const std::string&)> done_;
};

// What an install put in place.
struct InstalledFiles {
  ServerBinary Binary;
  std::string DocsRoot;     // <install folder>/docs
  std::string OpenAPIPath;  // the installed OpenAPI copy
  std::string ManifestPath;
  EarlierInstall Earlier;
};

// Options are already normalised (Home and InstallDir absolute and filled).
// The install folder's pieces, all or nothing: the executable, the docs
// tree, the OpenAPI copy and the manifest are each made in one staging
// folder of the install folder, then put in place, each by an exchange of
// names, so a server that an agent is running keeps its old file. A piece
// that cannot be had, or a signal that ends the run (held back from the
// staging folder's making until it is gone), leaves the earlier install as
// it was, and a first install nothing of its pieces. The replaced pieces
// stay aside in the result's Earlier until the caller's next steps are done.
// Docs passed over (see config::plantedFileUsable) are said on `warnings`.
Result<InstalledFiles> installServerFiles(const LifecycleOptions& opts, std::ostream& warnings);
// The manifest of an install in opts.InstallDir, written into `folder` (the
// install folder or its staging folder).
Error writeManifest(const LifecycleOptions& opts, const std::string& serverPath, const std::string& source,
                    const std::string& docsRoot, const std::string& openapiPath, const std::string& folder);
// The refreshed legacy copy's path, or "" when there is none to refresh.
Result<std::string> refreshLegacyUserBin(const LifecycleOptions& opts, const std::string& serverPath);
// Exists (links followed), is no folder and has an execute bit.
Error requireExecutable(const std::string& path);
// The folder's manifest.json names the server "kestrova": the files in it
// are ours to replace or remove. Install refuses a non-empty folder that is
// not ours; the temporaries of an interrupted run of ours do not count.
bool installDirIsOurs(const std::string& dir);
// Deletes what interrupted runs left in an install folder of ours (see
// isInstallTemporary), in it and in its docs folder. Only while the install
// folder is locked.
void removeInstallTemporaries(const std::string& installDir);

}  // namespace ks::mcplifecycle
