// Laying the MCP server's files into one install folder: the executable, the
// docs tree, the OpenAPI copy and the manifest, plus the legacy user copy.
#pragma once

#include <string>

#include "base/error.h"
#include "mcplifecycle/lifecycle_options.h"

namespace ks::mcplifecycle {

struct ServerBinary {
  std::string Path;    // always <install folder>/ks
  std::string Source;  // "copied:<path>", or the source-build marker, ":" and the module folder
};

// Options are already normalised (Home and InstallDir absolute and filled).
// Creates the install folder; the executable is replaced atomically, so a
// server that an agent is running keeps its old file.
Result<ServerBinary> ensureServerBinary(const LifecycleOptions& opts);
// The docs root: <install folder>/docs.
Result<std::string> ensureDocs(const LifecycleOptions& opts);
// The path of the installed OpenAPI copy.
Result<std::string> ensureOpenAPI(const LifecycleOptions& opts);
Error writeManifest(const LifecycleOptions& opts, const std::string& serverPath, const std::string& source,
                    const std::string& docsRoot, const std::string& openapiPath);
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
