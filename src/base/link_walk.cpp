#include "base/link_walk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string_view>

#include "base/path.h"

namespace ks {

namespace {

// As many links as the system follows for one path.
constexpr int kMaxLinks = 40;

// The parts of `path` pushed so that the first is taken next.
void pushParts(std::vector<std::string>& todo, std::string_view path) {
  const size_t before = todo.size();
  size_t at = 0;
  while (at < path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) todo.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  std::reverse(todo.begin() + std::ptrdiff_t(before), todo.end());
}

std::string parentOf(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

LinkWalk walkLinks(const std::string& path, const std::string& from,
                   const std::function<bool(const LinkWalkEntry&)>& visit) {
  std::vector<std::string> todo;
  pushParts(todo, path);
  LinkWalk walk;
  std::string folder = path.starts_with('/') ? "/" : from;
  struct stat folderStat {};
  // The folder in hand, once it is a new one: what cannot be looked at ends
  // the walk there, the parts left after it.
  auto enter = [&](std::string to) {
    folder = std::move(to);
    if (::lstat(folder.c_str(), &folderStat) == 0) return true;
    walk.end = LinkWalk::End::Missing;
    walk.error = errno;
    walk.path = folder;
    walk.rest.assign(todo.rbegin(), todo.rend());
    return false;
  };
  if (!enter(std::move(folder))) return walk;
  bool throughFinalLink = false;
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (!enter(parentOf(folder))) return walk;
      continue;
    }
    std::string entry = folder;
    if (entry != "/") entry += '/';
    entry += part;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
      walk.end = LinkWalk::End::Missing;
      walk.error = errno;
      walk.path = std::move(entry);
      walk.rest.assign(todo.rbegin(), todo.rend());
      return walk;
    }
    const bool isLink = S_ISLNK(st.st_mode);
    const LinkWalkEntry met{
        folder, folderStat, entry, st, todo.empty(), throughFinalLink, isLink && links >= kMaxLinks};
    if (!visit(met)) {
      walk.end = LinkWalk::End::Stopped;
      walk.path = std::move(entry);
      return walk;
    }
    if (!isLink) {
      folder = std::move(entry);
      folderStat = st;
      continue;
    }
    walk.end = LinkWalk::End::Failed;
    if (++links > kMaxLinks) {
      walk.error = ELOOP;
      return walk;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(entry.c_str(), target, sizeof target);
    if (n <= 0 || size_t(n) == sizeof target) {
      walk.error = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
      return walk;
    }
    walk.end = LinkWalk::End::Resolved;
    if (todo.empty()) throughFinalLink = true;
    pushParts(todo, std::string_view(target, size_t(n)));
    if (target[0] == '/' && !enter("/")) return walk;
  }
  walk.path = std::move(folder);
  return walk;
}

std::string LinkWalk::location() const {
  std::string out = path;
  for (const std::string& part : rest) out += "/" + part;
  return cleanPath(out);
}

}  // namespace ks
