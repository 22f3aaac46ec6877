// Writing a profile file: backend checks, the git guard, and the atomic
// replacement through a private temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/strings.h"
#include "config/base_url.h"
#include "config/files.h"
#include "config/git_guard.h"
#include "config/profile.h"
#include "config/settings.h"

namespace ks::config {
namespace {

Error osError(const std::string& prefix, const std::string& op, const std::string& path, int err) {
  return wrap(prefix, fileError(op, path, err));
}

// Removes the temporary file on every way out unless it was renamed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    closeFd();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Error create(const std::string& folder) {
    std::string tmpl = joinPath(folder, ".kestrova-XXXXXX.tmp");
    fd_ = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (fd_ < 0) return osError("create temp profile: ", "open", joinPath(folder, ".kestrova-*.tmp"), errno);
    path_ = tmpl;
    return {};
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int closeFd() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void renamed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

Error writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorf(errnoText(errno));
    if (n == 0) return errorf(errnoText(EIO));
    done += size_t(n);
  }
  return {};
}

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Error Store::ValidateBackend(const std::string& baseURL, const std::string& hint) const {
  std::string normalized = NormalizeBaseURL(baseURL);
  const std::string production(settings::ProductionAddress);
  if (!normalized.empty()) {
    if (env().trimmed("KS_CONFIG").empty() && Name() == "prod" && normalized != production)
      return errorf(format("profile %q always targets %s; use --profile <name> for %s",
                           {"prod", production, RedactURL(normalized)}));
    return {};
  }
  std::string why = isBlank(hint) ? "pass --base-url when configuring it for the first time" : hint;
  return errorf(format("profile %q is not configured; %s", {Name(), why}));
}

Error Store::guardWrite(const std::string& shownPath, const std::string& target) const {
  if (!insideCheckout(dirName(target))) return {};
  if (Error e = EnsureIgnored(target, env())) return wrap(format("refusing to write credentials to %s: ", {shownPath}), e);
  return {};
}

Result<std::string> Store::Preflight() const {
  auto path = Path();
  if (!path) return path.error();
  if (Error e = guardWrite(*path, resolvedLocation(absolute(*path)))) return e;
  return path;
}

Result<std::string> Store::Save(const Profile& p) const {
  auto path = Path();
  if (!path) return path.error();
  Profile copy = p;
  copy.profileName = Name();
  if (Error e = ValidateBackend(copy.BaseURL, "")) return e;
  if (Error e = SaveTo(*path, copy)) return e;
  return path;
}

Error Store::SaveTo(const std::string& path, const Profile& profile) const {
  Profile p = profile;
  p.BaseURL = isBlank(p.BaseURL) ? std::string(settings::ProductionAddress) : NormalizeBaseURL(p.BaseURL);
  if (Error e = p.Validate()) return e;

  // The guard checks where the bytes really land: a relative path is taken
  // from the Env's working folder and symbolic links are followed.
  const std::string abs = absolute(path);
  if (Error e = guardWrite(path, resolvedLocation(abs))) return e;

  if (Error e = mkdirAll(dirName(abs), 0700)) return wrap("create config directory: ", e);
  auto bytes = json::encode(p.toJSON());
  if (!bytes) return wrap("encode profile: ", bytes.error());

  // A symbolic link to a profile file stays a link; its target is replaced.
  const std::string target = resolvedLocation(abs);
  TempFile tmp;
  if (Error e = tmp.create(dirName(target))) return e;
  if (::fchmod(tmp.fd(), 0600) != 0) return osError("secure temp profile: ", "chmod", tmp.path(), errno);
  if (Error e = writeAll(tmp.fd(), *bytes)) return wrap("write profile: ", wrap("write " + tmp.path() + ": ", e));
  // Flushed before the rename, so a crash cannot leave an empty file in
  // place of the old one.
  if (::fsync(tmp.fd()) != 0) return osError("sync profile: ", "sync", tmp.path(), errno);
  if (tmp.closeFd() != 0) return osError("close profile: ", "close", tmp.path(), errno);
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) {
    int e = errno;
    return wrap("replace profile: ", errorf("rename " + tmp.path() + " " + target + ": " + errnoText(e)));
  }
  tmp.renamed();
  if (writes_) ++*writes_;
  syncFolder(dirName(target));
  return {};
}

}  // namespace ks::config
