// Packing a view project into its source archive: a gzip-compressed tar of
// every directory and regular file, in byte order of their paths, with
// fixed modes, times and owners, so the same tree always gives the same
// bytes, digest and size.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/viewsource/tar_gz.h"
#include "config/secret_files.h"

namespace ks::cli {

inline constexpr std::string_view kViewSourceFormat = "TAR_GZ";
inline constexpr std::string_view kViewSourceContentType = "application/gzip";

struct ViewSourceEntry {
  std::string absPath;
  std::string relPath;  // "/" between components
  struct stat info {};
};

struct ViewSourceDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  int64_t size = 0;
  // The credential files and folders left out (config/secret_files.h), by
  // relative path; the silent ones (ignoredViewSourceName) are not named.
  std::vector<std::string> leftOut = {};
  // The profile file in use, under each name it has in the tree, left out.
  std::vector<std::string> profileLeftOut = {};
  // The user's other profile files left out, by relative path, each with
  // the file it is (WithheldFiles).
  std::vector<std::pair<std::string, std::string>> profilesLeftOut = {};
};

// Packs `sourceDir` into `archivePath` (both made absolute against `cwd`),
// leaving out what never leaves (`withheld`). The archive is a user-named
// file (config::userFileTarget: a link as its name replaced, the folders on
// the way followed where their checkout allows) that replaces any file of
// that name only once it is complete; it gets `mode` less the umask, or an
// existing file's mode narrowed to that (the entries inside keep their fixed
// modes).
Result<ViewSourceDigest> packageViewSource(const std::string& sourceDir, const std::string& archivePath,
                                           const std::string& cwd, const config::WithheldFiles& withheld,
                                           unsigned mode = 0666);

// The folder walked is `rootFd` when given (a descriptor of the folder the
// gate opened: the tree is walked beneath it and `absRoot` only names it),
// else `absRoot` opened.
// The project's entries, sorted by relative path. Symbolic links are never
// followed; `absArchive` (when it lies in the tree) is left out, and so is
// every file or folder that never leaves (`withheld`): one named like
// credentials, which `leftOut` receives, the profile file in use under any
// name, which `profileLeftOut` receives, and another profile file, which
// `profilesLeftOut` receives with the file it is.
Result<std::vector<ViewSourceEntry>> collectViewSourceEntries(
    const std::string& absRoot, const std::string& absArchive, std::vector<std::string>* leftOut = nullptr,
    const config::WithheldFiles& withheld = {}, std::vector<std::string>* profileLeftOut = nullptr,
    std::vector<std::pair<std::string, std::string>>* profilesLeftOut = nullptr, int rootFd = -1);
// Refuses a tree whose root package.json does not declare the view SDK or react.
Error validateViewProjectManifest(const std::string& absRoot, const std::vector<ViewSourceEntry>& entries,
                                  int rootFd = -1);
// Headers and contents of every entry. Files are opened beneath the root
// without following links and must still be the file the walk saw.
Error writeViewSourceTarEntries(TarWriter& tw, const std::string& absRoot, const std::vector<ViewSourceEntry>& entries,
                                int rootFd = -1);

// One line on `warnings` for each credential file or folder left out:
// "warning: left out <path> (named like a credential file)", then one for
// each name of the profile file left out: "warning: left out <path> (the
// profile file in use; it holds a token)", then one for each other profile
// file: "warning: left out <path> (the profile file <file>; it holds a
// token)".
void writeLeftOutWarnings(std::ostream& warnings, const std::vector<std::string>& leftOut,
                          const std::vector<std::string>& profileLeftOut = {},
                          const std::vector<std::pair<std::string, std::string>>& profilesLeftOut = {});

// The SHA-256 and byte count of a file's content; its errors name the file
// as `shown` ("" for `path`), the name the user gave a file held open.
Result<ViewSourceDigest> fileSHA256AndSize(const std::string& path, const std::string& shown = "");
// The same of the file open at `fd`, read from its start ("open archive:
// <shown> is not a regular file" and the like).
Result<ViewSourceDigest> fileSHA256AndSizeOf(int fd, const std::string& shown);

// The first component that keeps a path out of the archive, if any.
std::optional<std::string> forbiddenViewSourcePath(std::string_view relPath);
// View-source's own ignore list, beside what never leaves
// (config::WithheldFiles, which names both too): left out silently wherever
// they are, since every project has them: `.npmrc` and `.kestrova.json`, in
// any case.
bool ignoredViewSourceName(std::string_view name);
bool ignoredViewSourcePath(std::string_view relPath);

}  // namespace ks::cli
