// Finding the enclosing checkout and the repository-scoped legacy profile.
#include <sys/stat.h>
#include <unistd.h>

#include "base/secure_path.h"
#include "config/files.h"
#include "config/git_guard.h"

namespace ks::config {

bool isCheckoutRoot(const std::string& folder) {
  struct stat st;
  return ::stat(joinPath(folder, ".git").c_str(), &st) == 0;
}

std::optional<std::string> findCheckoutRoot(const std::string& folder) {
  std::string cur = cleanPath(folder);
  for (;;) {
    if (isCheckoutRoot(cur)) return cur;
    std::string parent = dirName(cur);
    if (parent == cur) return std::nullopt;
    cur = parent;
  }
}

bool insideCheckout(const std::string& folder) { return findCheckoutRoot(folder).has_value(); }

namespace {

// A repository's profile chooses where a token goes: taken only when it is
// a regular file that no one but this user and root could have put or
// changed there, through any folder or link on the way.
bool trustedRepoConfig(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !securePathFault(path);
}

}  // namespace

std::optional<std::string> DiscoverRepoConfig(const std::string& start) {
  if (start.empty() || start[0] != '/') return std::nullopt;
  std::string cur = cleanPath(start);
  auto root = findCheckoutRoot(cur);
  if (!root) return std::nullopt;
  for (;;) {
    std::string candidate = joinPath(cur, kRepoConfigName);
    if (trustedRepoConfig(candidate)) return candidate;
    if (cur == *root) return std::nullopt;
    std::string parent = dirName(cur);
    if (parent == cur) return std::nullopt;
    cur = parent;
  }
}

}  // namespace ks::config
