// Which local files an agent may have the server upload. A file must be a
// real regular file (not a symbolic link) below one of the upload roots --
// the temporary folder and the working folder when each is a project folder,
// and the folders named in KS_MCP_UPLOAD_ROOTS -- that is nothing that never
// leaves (config::WithheldFiles: no credentials-like component below its
// root, none of the home folder's credential files, no profile file of the
// user's), within fixed size limits. Files are only
// examined here, never opened or read: the client opens them when it sends,
// confined to the root and checked to be the same file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "config/profile.h"
#include "platform/client.h"

namespace ks::mcp {

inline constexpr int64_t kMCPUploadFileLimit = int64_t(50) << 20;
inline constexpr int64_t kMCPUploadRequestLimit = int64_t(100) << 20;

// One accepted upload file.
struct ValidatedMCPUploadPath {
  std::string path;          // fully resolved
  std::string root;          // the upload root that holds it
  std::string relativePath;  // below that root
  struct stat info {};       // as examined at validation

  // The client's record of the file, sent under the form field `fieldName`.
  platform::MultipartFile multipartFile(const std::string& fieldName) const;
};

// The accepted files in order, duplicates (by resolved path) once; or the
// first refusal, naming the path as the caller gave it. The store's
// environment gives the roots, and its profile files are refused.
Result<std::vector<ValidatedMCPUploadPath>> validateMCPUploadPaths(const config::Store& store,
                                                                   const std::vector<std::string>& paths);

// The upload roots in candidate order, resolved and cleaned; roots that
// hold a sensitive component are dropped.
Result<std::vector<std::string>> mcpUploadRoots(const Env& env);

struct UploadRootMatch {
  std::string relativePath;
  std::string root;
};
// The first root that holds the resolved path, with the path below it.
std::optional<UploadRootMatch> relativeToUploadRoot(const std::string& resolved, const std::vector<std::string>& roots);

// Whether the working folder or the temporary folder may serve as an upload
// root: a project folder beside or below the home folder, never the home
// folder, one of its ancestors, the file-system root, or any folder when the
// home is unknown.
bool safeImplicitRoot(const std::string& folder, const std::string& home);

}  // namespace ks::mcp
