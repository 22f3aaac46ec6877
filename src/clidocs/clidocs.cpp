/*
 * Serves and unpacks a documentation tree compiled into the program as one flat table of files.
 * The table has no folder entries, so folders are inferred from the "/" in file paths, both to
 * explain a failed read and to create them on disk. Reading returns a copy of the bytes, while
 * listing returns views into the table. No state is kept between calls, so they may come in any
 * order.
 */
#include "clidocs/clidocs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/atomic_file.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "clidocs/tree_data.h"

namespace ks::clidocs {
namespace {

constexpr std::string_view kRoot = "assets";

bool validTreePath(std::string_view p) {
  if (p.empty() || p == "." || !utf8::valid(p)) return false;
  if (p.front() == '/' || p.back() == '/') return false;
  for (const auto& elem : split(p, "/")) {
    if (elem.empty() || elem == "." || elem == "..") return false;
  }
  return true;
}

const data::TreeFile* findFile(std::string_view p) {
  for (std::size_t i = 0; i < data::kFileCount; i++) {
    if (p == data::kFiles[i].path) return &data::kFiles[i];
  }
  return nullptr;
}

// A path counts as a folder when some file lies strictly below it: with "a/b.json" in the table,
// "a" is one. The first test keeps a file from counting as its own folder.
bool isFolder(std::string_view p) {
  for (std::size_t i = 0; i < data::kFileCount; i++) {
    std::string_view f = data::kFiles[i].path;
    if (f != p && atOrBelow(f, p)) return true;
  }
  return false;
}

// The folders of the tree are private to the user who unpacks it.
Error makeDir(const std::string& path) {
  if (std::optional<FolderFault> f = makeFolders(path, 0700))
    return errorf(f->op + " " + f->path + ": " + errnoText(f->error));
  return {};
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

bool Available() { return data::kFileCount > 0; }

Result<std::string> ReadFile(std::string_view path) {
  if (!validTreePath(path)) {
    return errorf(format("invalid embedded docs path %q: %w", {path, "invalid argument"}));
  }
  // The stored size sets the length, so content holding zero bytes is copied whole.
  if (const auto* f = findFile(path)) return std::string(f->bytes, f->size);
  std::string full = std::string(kRoot) + "/" + std::string(path);
  // Both outcomes are failures; the folder test only picks the wording of the cause.
  std::string cause = isFolder(path) ? "read " + full + ": is a directory" : "open " + full + ": file does not exist";
  return errorf(format("read embedded docs asset %q: %w", {path, cause}));
}

Error ExtractTo(const std::string& dest) {
  if (!Available()) return errorf("no embedded docs in this build");
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0) {
    return errorf("destination root must exist: stat " + dest + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return errorf(format("destination root %q is not a directory", {dest}));

  // Folders first, in lexical order, each before its contents, as a walk of
  // the tree would meet them.
  std::set<std::string> folders;
  for (std::size_t i = 0; i < data::kFileCount; i++) {
    std::string_view p = data::kFiles[i].path;
    // Each "/" ends one ancestor, so "a/b/c.json" adds "a" and then "a/b". The set drops repeats
    // from files that share folders.
    for (auto slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
      folders.insert(std::string(p.substr(0, slash)));
    }
  }
  std::vector<std::pair<std::string, const data::TreeFile*>> entries;
  for (const auto& f : folders) entries.emplace_back(f, nullptr);
  for (std::size_t i = 0; i < data::kFileCount; i++) entries.emplace_back(data::kFiles[i].path, &data::kFiles[i]);
  // A folder's path is a proper prefix of the paths below it and so sorts before them: "a", then
  // "a/b.json".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [rel, file] : entries) {
    std::string target = dest + "/" + rel;
    if (!file) {
      if (Error e = makeDir(target)) return e;
      continue;
    }
    // For a file at the top the parent is the destination itself; deeper parents had their own
    // entry earlier in the loop.
    if (Error e = makeDir(parentOf(target))) return e;
    if (Error e = writeFileAtomic(target, std::string_view(file->bytes, file->size), 0644)) {
      return wrap("write " + target + ": ", e);
    }
  }
  return {};
}

std::vector<File> Files() {
  std::vector<File> out;
  out.reserve(data::kFileCount);
  for (std::size_t i = 0; i < data::kFileCount; i++) {
    out.push_back({data::kFiles[i].path, std::string_view(data::kFiles[i].bytes, data::kFiles[i].size)});
  }
  return out;
}

std::string_view RulebookManifestSHA256() { return data::kRulebookManifestSHA256; }

}  // namespace ks::clidocs
