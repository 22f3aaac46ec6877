#include "base/secure_path.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace ks {

namespace {

// As many links as the system follows itself; a longer chain fails to
// open, so there is nothing to start and nothing to judge.
constexpr int kMaxLinks = 40;

bool writableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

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

std::optional<EntryFault> entryFault(const struct stat& st, bool stickyFolderOk) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return EntryFault::ForeignOwner;
  if (S_ISLNK(st.st_mode) || !writableByOthers(st)) return std::nullopt;
  if (stickyFolderOk && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  return EntryFault::Writable;
}

std::string PathFault::reason() const {
  const std::string what = fault == EntryFault::ForeignOwner
                               ? format("owned by another user (uid %d)", {int64_t(owner)})
                               : std::string("writable by group or others");
  switch (role) {
    case Role::Itself: return format("it is %s", {what});
    case Role::Target: return format("it is %s at %s, where it leads", {what, at});
    case Role::Folder:
      return format("the folder %s on its path is %s%s",
                    {at, what, fault == EntryFault::Writable ? " and not sticky" : ""});
    case Role::Link: return format("the link %s on its path, in a folder others may write, is %s", {at, what});
  }
  return what;
}

std::optional<PathFault> securePathFault(const std::string& path) {
  std::vector<std::string> todo;
  pushParts(todo, path);
  std::string folder = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) return std::nullopt;
  auto faultOf = [&](const std::string& at, PathFault::Role role, bool stickyOk) -> std::optional<PathFault> {
    std::optional<EntryFault> f = entryFault(st, stickyOk);
    if (!f) return std::nullopt;
    return PathFault{*f, role, at, st.st_uid};
  };
  if (auto f = faultOf("/", todo.empty() ? PathFault::Role::Itself : PathFault::Role::Folder, !todo.empty())) return f;
  // Others may add entries to the folder in hand (it is sticky): only an
  // entry of this user's or root's stays where it is.
  bool shared = writableByOthers(st);
  bool throughFinalLink = false;
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // The folder in hand was reached by resolving every link, so its
      // parent is the folder above it, which was judged on the way down.
      folder = parentOf(folder);
      if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
      shared = writableByOthers(st);
      continue;
    }
    std::string entry = folder;
    if (entry != "/") entry += '/';
    entry += part;
    if (::lstat(entry.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      if (shared && st.st_uid != ::geteuid() && st.st_uid != 0)
        return PathFault{EntryFault::ForeignOwner, PathFault::Role::Link, entry, st.st_uid};
      if (++links > kMaxLinks) return std::nullopt;
      std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
      if (n <= 0 || size_t(n) >= target.size()) return std::nullopt;
      target.resize(size_t(n));
      if (todo.empty()) throughFinalLink = true;
      // A relative target is read from the link's own folder.
      if (target.front() == '/') {
        folder.assign(1, '/');
        if (::lstat("/", &st) != 0) return std::nullopt;
        shared = writableByOthers(st);
      }
      pushParts(todo, target);
      continue;
    }
    const bool last = todo.empty();
    if (!last && !S_ISDIR(st.st_mode)) return std::nullopt;
    const PathFault::Role role = !last              ? PathFault::Role::Folder
                                 : throughFinalLink ? PathFault::Role::Target
                                                    : PathFault::Role::Itself;
    if (auto f = faultOf(entry, role, !last)) return f;
    folder = entry;
    shared = writableByOthers(st);
  }
  return std::nullopt;
}

}  // namespace ks
