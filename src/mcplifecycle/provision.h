// Laying the MCP server's files into one install folder: the executable, the
// docs tree, the OpenAPI copy and the manifest, plus the legacy user copy.
#pragma once

#include <iosfwd>
#include <string>

#include "base/error.h"
#include "mcplifecycle/lifecycle_options.h"

namespace ks::mcplifecycle {

struct ServerBinary {
  std::string Path;    // always <install folder>/ks
  std::string Source;  // "copied:<path>", or the source-build marker, ":" and the module folder
};

// What an install put in place.
struct InstalledFiles {
  ServerBinary Binary;
  std::string DocsRoot;     // <install folder>/docs
  std::string OpenAPIPath;  // the installed OpenAPI copy
  std::string ManifestPath;
};

// Options are already normalised (Home and InstallDir absolute and filled).
// The install folder's pieces, all or nothing: the executable, the docs
// tree, the OpenAPI copy and the manifest are each made in one staging
// folder of the install folder, then put in place, each by an exchange of
// names, so a server that an agent is running keeps its old file. A piece
// that cannot be had, or a signal that ends the run (held back from the
// staging folder's making until it is gone), leaves the earlier install as
// it was, and a first install nothing of its pieces. Docs passed over (see
// config::plantedFileUsable) are said on `warnings`.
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
