#include "cli/viewsource/package.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <utility>

#include "base/atomic_file.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "config/files.h"
#include "config/secret_files.h"
#include "config/user_reads.h"
#include "json/json.h"

namespace ks::cli {
namespace {

constexpr std::string_view kSDKPackage = "@kestrova-ai/view-sdk";
constexpr size_t kCopyChunk = 128 * 1024;
constexpr int64_t kMaxManifestBytes = 8 << 20;

using Fd = UniqueFd;

std::vector<std::string> components(std::string_view relPath) { return split(relPath, "/"); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same content as far as its status tells: an edit
// that keeps the size still moves the modification time, and setting that
// back moves the change time.
bool unchangedFile(const struct stat& a, const struct stat& b) {
  return sameFile(a, b) && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

Error changedWhilePackaging(const std::string& relPath) {
  return errorf(format("source file %s changed while packaging", {relPath}));
}

// The directory's names in byte order ("." and ".." left out).
Result<std::vector<std::string>> readNames(int dirFd, const std::string& absDir) {
  int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return config::fileError("open", absDir, errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    const int e = errno;
    Fd(dup).reset();
    return config::fileError("open", absDir, e);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return config::fileError("readdirent", absDir, e);
  std::sort(names.begin(), names.end());
  return names;
}

struct Walk {
  std::string absRoot;
  std::string absArchive;
  std::optional<struct stat> archiveInfo;  // the archive as it exists before packing
  // The root with its links resolved, for the credential files known by
  // their trailing components, which may begin above the root.
  std::string resolvedRoot;
  const config::WithheldFiles& withheld;
  std::vector<ViewSourceEntry> entries;
  std::vector<std::string> leftOut;                                  // credential files and folders, by relative path
  std::vector<std::string> profileLeftOut;                           // the profile file's names in the tree
  std::vector<std::pair<std::string, std::string>> profilesLeftOut;  // other profile files, and which

  bool isArchive(const std::string& abs, const struct stat& st) const {
    return abs == absArchive || (archiveInfo && sameFile(*archiveInfo, st));
  }

  // One folder of the walk: its names in byte order, the next one to visit,
  // and the folder itself, open while it is among the deepest few.
  struct Level {
    Fd dir;
    struct stat info {};
    std::string rel;
    std::vector<std::string> names;
    size_t next = 0;
  };
  // Folders kept open at once, below the descriptor limit however deep the
  // tree; one further up is opened again from its child when the walk gets
  // back to it.
  static constexpr size_t kOpenLevels = 32;

  // Depth first, each folder's names in byte order, as a recursive walk
  // would visit them, but with the folders on a stack of our own: a tree of
  // any depth costs heap, never the call stack. Walk faults are the file
  // system's; refusals of the tree's content are returned as they are.
  Error walk(Fd root, bool& walkFault) {
    std::vector<Level> stack;
    auto fault = [&](Error e) {
      walkFault = true;
      return e;
    };
    auto enter = [&](Fd dir, std::string rel) -> Error {
      const std::string absDir = rel.empty() ? absRoot : absRoot + "/" + rel;
      struct stat info {};
      if (::fstat(dir.get(), &info) != 0) return fault(config::fileError("stat", absDir, errno));
      auto names = readNames(dir.get(), absDir);
      if (!names) return fault(names.error());
      stack.push_back(Level{std::move(dir), info, std::move(rel), std::move(*names), 0});
      if (stack.size() > kOpenLevels) stack[stack.size() - 1 - kOpenLevels].dir.reset();
      return {};
    };
    if (Error e = enter(std::move(root), "")) return e;
    while (!stack.empty()) {
      if (stack.back().next == stack.back().names.size()) {
        Level done = std::move(stack.back());
        stack.pop_back();
        if (stack.empty() || stack.back().dir) continue;
        // The parent is reached through "..", which must still be the
        // folder the walk came down from.
        Level& parent = stack.back();
        const std::string absParent = parent.rel.empty() ? absRoot : absRoot + "/" + parent.rel;
        Fd up(::openat(done.dir.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat now {};
        if (!up) return fault(config::fileError("open", absParent, errno));
        if (::fstat(up.get(), &now) != 0) return fault(config::fileError("stat", absParent, errno));
        if (!sameFile(now, parent.info))
          return errorf(format("source folder %s changed while packaging", {parent.rel.empty() ? "." : parent.rel}));
        parent.dir = std::move(up);
        continue;
      }
      Level& top = stack.back();
      const std::string& name = top.names[top.next++];
      const int dirFd = top.dir.get();
      std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
      std::string abs = absRoot + "/" + rel;
      struct stat st {};
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fault(config::fileError("lstat", abs, errno));
      if (isArchive(abs, st)) continue;
      if (ignoredViewSourceName(name)) continue;
      const bool isDir = S_ISDIR(st.st_mode);
      if (auto bad = forbiddenViewSourcePath(name)) {
        if (isDir) continue;
        return errorf(format("source contains forbidden path %s (%s)", {rel, *bad}));
      }
      // What an MCP upload refuses never reaches the organisation in an
      // archive either; a folder goes with everything in it. The walk judges
      // each component as it enters it, so the name judged is the entry's.
      switch (config::Withheld w = withheld.judge(name, resolvedRoot + "/" + rel, st); w.kind) {
        case config::Withheld::Kind::None: break;
        case config::Withheld::Kind::CredentialName:
        case config::Withheld::Kind::ProcessEnvironment: leftOut.push_back(std::move(rel)); continue;
        case config::Withheld::Kind::ProfileInUse: profileLeftOut.push_back(std::move(rel)); continue;
        case config::Withheld::Kind::Profile: profilesLeftOut.emplace_back(std::move(rel), std::move(w.what)); continue;
      }
      if (S_ISLNK(st.st_mode)) return errorf(format("source contains symlink %s", {rel}));
      if (!isDir && !S_ISREG(st.st_mode)) return errorf(format("source contains unsupported file type %s", {rel}));
      entries.push_back(ViewSourceEntry{abs, rel, st});
      if (!isDir) continue;
      Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return fault(config::fileError("open", abs, errno));
      // `top` and `name` are not used past this point: the push may move them.
      if (Error e = enter(std::move(sub), std::move(rel))) return e;
    }
    return {};
  }
};

// Opens the entries' files beneath the root one component at a time, never
// through a link, keeping the last parent folder open for its neighbours.
class BeneathOpener {
 public:
  explicit BeneathOpener(int rootFd) : rootFd_(rootFd) {}

  // The file at relPath opened read-only (errno on failure).
  int open(const std::string& relPath) {
    const size_t slash = relPath.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relPath.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
    if (!parentFd_ || parent != parentRel_) {
      parentFd_.reset();
      int fd = ::fcntl(rootFd_, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return -1;
      Fd cur(fd);
      if (!parent.empty()) {
        for (const std::string& c : components(parent)) {
          Fd next(::openat(cur.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (!next) return -1;
          cur = std::move(next);
        }
      }
      parentFd_ = std::move(cur);
      parentRel_ = parent;
    }
    // Non-blocking for the open alone: a FIFO put in the file's place must
    // not hang the packing.
    int fd = ::openat(parentFd_.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
  }

 private:
  int rootFd_;
  Fd parentFd_;
  std::string parentRel_;
};

// The entry's file, checked to be the regular file the walk saw.
Result<Fd> openEntry(BeneathOpener& opener, const ViewSourceEntry& e, std::string_view errPrefix) {
  Fd fd(opener.open(e.relPath));
  if (!fd) return wrap(std::string(errPrefix), config::fileError("open", e.absPath, errno));
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return wrap(std::string(errPrefix), config::fileError("stat", e.absPath, errno));
  if (!S_ISREG(now.st_mode) || !unchangedFile(now, e.info)) return changedWhilePackaging(e.relPath);
  return fd;
}

// The root the walk goes beneath: the gate's descriptor when given (a
// second one of it), else the folder opened by name.
Result<Fd> openRoot(const std::string& absRoot, int rootFd = -1) {
  if (rootFd >= 0) {
    Fd root(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!root) return config::fileError("open", absRoot, errno);
    return root;
  }
  Fd root(::open(absRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return config::fileError("open", absRoot, errno);
  return root;
}

// What the archive file receives, hashed and counted on the way.
class DigestSink : public ByteSink {
 public:
  explicit DigestSink(AtomicFile& f) : f_(f) {}
  Error write(std::string_view data) override {
    if (Error e = f_.Write(data)) return e;
    hash_.update(data);
    return {};
  }
  std::string hex() { return hash_.hexDigest(); }

 private:
  AtomicFile& f_;
  SHA256 hash_;
};

Error sectionError(std::string_view name) {
  return errorf(format("root package.json is not valid JSON: %s must be an object", {name}));
}

}  // namespace

std::optional<std::string> forbiddenViewSourcePath(std::string_view relPath) {
  for (const std::string& c : components(relPath)) {
    if (c == "out" || c == ".git" || c == "dist" || c == "build" || c == "node_modules" || startsWith(c, ".env"))
      return c;
  }
  return std::nullopt;
}

bool ignoredViewSourceName(std::string_view name) {
  // View-source's own list, beside what never leaves (WithheldFiles, which
  // names these too): credential files that every project has, the
  // registry's and the repository profile file, go without a word.
  const std::string lower = toLower(name);
  return lower == ".npmrc" || lower == ".kestrova.json";
}

bool ignoredViewSourcePath(std::string_view relPath) {
  for (const std::string& c : components(relPath))
    if (ignoredViewSourceName(c)) return true;
  return false;
}

Result<std::vector<ViewSourceEntry>> collectViewSourceEntries(
    const std::string& absRoot, const std::string& absArchive, std::vector<std::string>* leftOut,
    const config::WithheldFiles& withheld, std::vector<std::string>* profileLeftOut,
    std::vector<std::pair<std::string, std::string>>* profilesLeftOut, int rootFd) {
  auto root = openRoot(absRoot, rootFd);
  if (!root) return wrap("walk source dir: ", root.error());
  const std::string resolvedRoot = rootFd >= 0 ? openFileName(rootFd, absRoot) : config::resolvedLocation(absRoot);
  Walk w{absRoot, absArchive, std::nullopt, resolvedRoot, withheld, {}, {}, {}, {}};
  struct stat st {};
  if (::lstat(absArchive.c_str(), &st) == 0) w.archiveInfo = st;
  bool walkFault = false;
  if (Error e = w.walk(std::move(*root), walkFault)) return walkFault ? wrap("walk source dir: ", e) : e;
  std::sort(w.entries.begin(), w.entries.end(),
            [](const ViewSourceEntry& a, const ViewSourceEntry& b) { return a.relPath < b.relPath; });
  if (leftOut) *leftOut = std::move(w.leftOut);
  if (profileLeftOut) *profileLeftOut = std::move(w.profileLeftOut);
  if (profilesLeftOut) *profilesLeftOut = std::move(w.profilesLeftOut);
  return std::move(w.entries);
}

Error validateViewProjectManifest(const std::string& absRoot, const std::vector<ViewSourceEntry>& entries, int rootFd) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [](const ViewSourceEntry& e) { return e.relPath == "package.json"; });
  if (it == entries.end())
    return errorf("source has no root package.json; it does not look like a Kestrova view project");
  // A folder by that name is there but cannot be read as the manifest.
  if (S_ISDIR(it->info.st_mode)) return wrap("read package.json: ", config::fileError("read", it->absPath, EISDIR));
  auto root = openRoot(absRoot, rootFd);
  if (!root) return wrap("read package.json: ", root.error());
  BeneathOpener opener(root->get());
  auto fd = openEntry(opener, *it, "read package.json: ");
  if (!fd) return fd.error();
  if (it->info.st_size > kMaxManifestBytes)
    return errorf(format("read package.json: file is larger than %d bytes", {kMaxManifestBytes}));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return wrap("read package.json: ", config::fileError("read", it->absPath, errno));
    if (n == 0) break;
    text.append(buf, size_t(n));
    if (static_cast<int64_t>(text.size()) > kMaxManifestBytes)
      return errorf(format("read package.json: file is larger than %d bytes", {kMaxManifestBytes}));
  }

  auto doc = json::parse(text);
  if (!doc) return wrap("root package.json is not valid JSON: ", doc.error());
  if (!doc->isNull() && !doc->isObject()) return errorf("root package.json is not valid JSON: not an object");
  bool declared = false;
  for (std::string_view section : {"dependencies", "devDependencies", "peerDependencies"}) {
    const json::Value* s = doc->isObject() ? doc->find(section) : nullptr;
    if (!s || s->isNull()) continue;
    if (!s->isObject()) return sectionError(section);
    if (s->has(kSDKPackage) || s->has("react")) declared = true;
  }
  if (declared) return {};
  return errorf(format(
      "root package.json must declare %s or react in its dependencies; it does not look like a Kestrova view project",
      {kSDKPackage}));
}

Error writeViewSourceTarEntries(TarWriter& tw, const std::string& absRoot, const std::vector<ViewSourceEntry>& entries,
                                int rootFd) {
  auto root = openRoot(absRoot, rootFd);
  if (!root) return wrap("open source dir: ", root.error());
  BeneathOpener opener(root->get());
  std::string buf(kCopyChunk, '\0');
  for (const ViewSourceEntry& e : entries) {
    const bool dir = S_ISDIR(e.info.st_mode);
    const int64_t size = dir ? 0 : static_cast<int64_t>(e.info.st_size);
    if (Error err =
            tw.writeHeader(e.relPath, dir ? TarEntryKind::Directory : TarEntryKind::File, size, dir ? 0755 : 0644))
      return wrap(format("write tar header %s: ", {e.relPath}), err);
    if (dir) continue;

    auto fd = openEntry(opener, e, format("open source file %s: ", {e.relPath}));
    if (!fd) return fd.error();
    // Exactly the size the header announced: a file that grew or shrank
    // since the walk would make the archive lie about its content.
    int64_t left = size;
    for (;;) {
      const size_t want = left > 0 ? std::min<size_t>(buf.size(), static_cast<size_t>(left)) : 1;
      ssize_t n = ::read(fd->get(), buf.data(), want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return wrap(format("write source file %s: ", {e.relPath}), config::fileError("read", e.absPath, errno));
      if (n == 0 && left > 0) return changedWhilePackaging(e.relPath);
      if (left == 0) {
        if (n > 0) return changedWhilePackaging(e.relPath);
        break;
      }
      if (Error err = tw.write(std::string_view(buf.data(), size_t(n))))
        return wrap(format("write source file %s: ", {e.relPath}), err);
      left -= n;
    }
    // An edit while the bytes were copied, of the same size, shows only in
    // the file's status now.
    struct stat after {};
    if (::fstat(fd->get(), &after) != 0)
      return wrap(format("write source file %s: ", {e.relPath}), config::fileError("stat", e.absPath, errno));
    if (!unchangedFile(after, e.info)) return changedWhilePackaging(e.relPath);
    if (fd->close() != 0)
      return wrap(format("close source file %s: ", {e.relPath}), config::fileError("close", e.absPath, errno));
  }
  return {};
}

Result<ViewSourceDigest> packageViewSource(const std::string& sourceDir, const std::string& archivePath,
                                           const std::string& cwd, const config::WithheldFiles& withheld,
                                           unsigned mode) {
  // The folder is the user's to name, not its links' to choose: judged as
  // every read of a user-named path is, and walked beneath the descriptor
  // that judgement opened, following no link below it.
  const std::string absRoot = config::absPath(sourceDir, cwd);
  auto held = config::UserReads(withheld, cwd).open(sourceDir);
  if (!held) {
    if (const FileReadError* r = fileReadError(held.error()); r && r->fault() == FileReadFault::Open)
      return wrap("stat source dir: ", config::fileError("stat", absRoot, r->code()));
    return held.error();
  }
  if (!S_ISDIR(held->st.st_mode)) return errorf(format("source path is not a directory: %s", {sourceDir}));
  const int rootFd = held->fd.get();

  const std::string absArchive = config::absPath(archivePath, cwd, PathForm::Joined);
  // A link as the archive's own name is replaced, as the rename replaces it;
  // the folders on the way are followed only where their checkout allows.
  const config::UserFileRule rule{.throughFinalLink = false};
  if (auto target = config::userFileTarget(absArchive, archivePath, mode, rule); !target)
    return wrap("create archive: ", target.error());
  if (Error e = config::mkdirUserFolder(config::folderAsGiven(absArchive), config::dirName(archivePath), rule))
    return wrap("create archive parent: ", e);

  std::vector<std::string> leftOut, profileLeftOut;
  std::vector<std::pair<std::string, std::string>> profilesLeftOut;
  auto entries =
      collectViewSourceEntries(absRoot, absArchive, &leftOut, withheld, &profileLeftOut, &profilesLeftOut, rootFd);
  if (!entries) return entries.error();
  if (Error e = validateViewProjectManifest(absRoot, *entries, rootFd)) return e;

  auto target = config::userFileTarget(absArchive, archivePath, mode, rule);
  if (!target) return wrap("create archive: ", target.error());
  AtomicFile file;
  if (Error e = config::openUserFile(file, *target)) return wrap("create archive: ", e);
  DigestSink sink(file);
  GzipWriter gz(sink);
  TarWriter tw(gz);
  Error entriesErr = writeViewSourceTarEntries(tw, absRoot, *entries, rootFd);
  Error tarErr = tw.close();
  Error gzErr = gz.close();
  if (entriesErr) return entriesErr;
  if (tarErr) return wrap("close tar archive: ", tarErr);
  if (gzErr) return wrap("close gzip archive: ", gzErr);
  const std::string digest = sink.hex();
  if (Error e = file.Commit()) return wrap("close archive: ", e);

  struct stat out {};
  if (::stat(absArchive.c_str(), &out) != 0)
    return wrap("stat archive: ", config::fileError("stat", absArchive, errno));
  return ViewSourceDigest{digest, static_cast<int64_t>(out.st_size), std::move(leftOut), std::move(profileLeftOut),
                          std::move(profilesLeftOut)};
}

void writeLeftOutWarnings(std::ostream& warnings, const std::vector<std::string>& leftOut,
                          const std::vector<std::string>& profileLeftOut,
                          const std::vector<std::pair<std::string, std::string>>& profilesLeftOut) {
  for (const std::string& rel : leftOut)
    warnings << escapeControls(format("warning: left out %s (named like a credential file)", {rel})) << "\n";
  for (const std::string& rel : profileLeftOut)
    warnings << escapeControls(format("warning: left out %s (the profile file in use; it holds a token)", {rel}))
             << "\n";
  for (const auto& [rel, file] : profilesLeftOut)
    warnings << escapeControls(format("warning: left out %s (the profile file %s; it holds a token)", {rel, file}))
             << "\n";
}

Result<ViewSourceDigest> fileSHA256AndSize(const std::string& path, const std::string& shown) {
  const std::string& named = shown.empty() ? path : shown;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return wrap("open archive: ", config::fileError("open", named, errno));
  return fileSHA256AndSizeOf(fd.get(), named);
}

Result<ViewSourceDigest> fileSHA256AndSizeOf(int fd, const std::string& named) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return wrap("open archive: ", config::fileError("stat", named, errno));
  if (S_ISDIR(st.st_mode)) return errorf(format("open archive: %s is a directory", {named}));
  if (!S_ISREG(st.st_mode)) return errorf(format("open archive: %s is not a regular file", {named}));
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  SHA256 h;
  std::string buf(kCopyChunk, '\0');
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return wrap("hash archive: ", config::fileError("read", named, errno));
    if (n == 0) break;
    h.update(buf.data(), size_t(n));
    total += n;
  }
  return ViewSourceDigest{h.hexDigest(), total};
}

}  // namespace ks::cli
