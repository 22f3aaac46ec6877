#include "config/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/file_read.h"

namespace ks::config {

namespace {
constexpr size_t kMaxProfileBytes = 1u << 20;
}

std::string FileError::message() const { return op_ + " " + path_ + ": " + errnoText(errno_); }

Error fileError(std::string op, std::string path, int err) {
  return makeError<FileError>(std::move(op), std::move(path), err);
}

bool isNotExist(const Error& e) {
  const auto* f = e.as<FileError>();
  return f && f->code() == ENOENT;
}

std::string dirName(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(p.substr(0, slash + 1));
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos && p.size() > 1) p = p.substr(slash + 1);
  return std::string(p.empty() ? "." : p);
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

Result<std::string> readRegularFile(const std::string& path, const std::string& shownPath) {
  auto r = readFileBounded(path, kMaxProfileBytes);
  if (r) return std::move(r->Data);
  const FileReadError* f = fileReadError(r.error());
  if (f->code() != 0) return fileError(f->fault() == FileReadFault::Open ? "open" : "read", shownPath, f->code());
  return errorf(f->describe(shownPath));
}

std::string resolvedLocation(const std::string& abs) {
  std::string rest;
  std::string cur = abs;
  for (int depth = 0; depth < 4096; ++depth) {
    char buf[PATH_MAX];
    if (::realpath(cur.c_str(), buf)) {
      std::string out = buf;
      return rest.empty() ? out : joinPath(out, rest);
    }
    std::string parent = dirName(cur);
    if (parent == cur) break;
    rest = rest.empty() ? baseName(cur) : baseName(cur) + "/" + rest;
    cur = parent;
  }
  return abs;
}

Result<ResolvedPath> resolveWithin(const std::string& path, const std::string& folder) {
  char buf[PATH_MAX];
  if (!::realpath(folder.c_str(), buf)) return fileError("resolve", folder, errno);
  const std::string root = buf;
  if (!::realpath(path.c_str(), buf)) return fileError("resolve", path, errno);
  ResolvedPath r{buf, false};
  const std::string below = root == "/" ? root : root + "/";
  r.inside = r.path == root || r.path.compare(0, below.size(), below) == 0;
  return r;
}

}  // namespace ks::config

namespace ks::config {

Error mkdirAll(const std::string& abs, unsigned mode) {
  struct stat st;
  if (::stat(abs.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fileError("mkdir", abs, ENOTDIR);
  }
  std::string parent = dirName(abs);
  if (parent != abs) {
    if (Error e = mkdirAll(parent, mode)) return e;
  }
  if (::mkdir(abs.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fileError("mkdir", abs, e);
  }
  if (::chmod(abs.c_str(), mode) != 0) return fileError("chmod", abs, errno);
  return {};
}

}  // namespace ks::config
