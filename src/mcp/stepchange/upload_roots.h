// Which local files an agent may have the server upload. A file must be a
// real regular file (not a symbolic link) below one of the upload roots --
// the temporary folder and the working folder when each is a project folder,
// and the folders named in KS_MCP_UPLOAD_ROOTS, none of them a folder whose
// files never leave (~/.ssh, the profiles folder) -- that is nothing that never
// leaves (config::WithheldFiles: no credentials-like component below its
// root, none of the home folder's credential files, no profile file of the
// user's), within fixed size limits. The path is walked as the system walks
// it when it is opened (base/link_walk: ".." from where a link led, nothing
// of the agent's words cleaned as text), and once the walk is in a root it
// may not step out of it; what never leaves is judged on what that walk
// reached, and the file is opened from it and held: the client sends from
// that descriptor, never opening the path by name again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "config/profile.h"
#include "config/secret_files.h"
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
  // The file judged, opened read-only from the walk that judged it.
  std::shared_ptr<UniqueFd> held;

  // The client's record of the file, sent under the form field `fieldName`.
  platform::MultipartFile multipartFile(const std::string& fieldName) const;
};

// The accepted files in order, duplicates (by resolved path) once, each
// held open; or the first refusal, naming the path as the caller gave it. The store's
// environment gives the roots, and its profile files are refused.
Result<std::vector<ValidatedMCPUploadPath>> validateMCPUploadPaths(const config::Store& store,
                                                                   const std::vector<std::string>& paths);

// The upload roots in candidate order, resolved and cleaned; a candidate
// whose files never leave (withheld.withholdsFolder: a sensitive component,
// or a folder of the home's credentials or profiles wherever a link put it)
// is passed over. The default `withheld` knows names only.
Result<std::vector<std::string>> mcpUploadRoots(const Env& env,
                                                const config::WithheldFiles& withheld = config::WithheldFiles());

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
