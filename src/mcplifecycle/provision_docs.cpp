#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/checkout.h"
#include "base/strings.h"
#include "clidocs/clidocs.h"
#include "config/files.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

namespace {

std::string docsRootVar(const Env& env) {
  return envWithFallback(env, "KS_CLI_DOCS_ROOT", "KS_DESIGN_TIME_AGENT_DOCS_ROOT");
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool within(const std::string& path, const std::string& root) {
  return path == root || startsWith(path, root == "/" ? root : root + "/");
}

std::string canonicalOr(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(path, ec);
  return ec ? config::cleanPath(path) : c.string();
}

// Copying a folder into itself (the variable naming the installed docs) or
// into a folder below itself (the install folder inside the docs source)
// cannot end well: one destroys the source, the other never ends.
Error refuseOverlap(const std::string& source, const std::string& docs) {
  std::string src = canonicalOr(source), dst = canonicalOr(docs);
  if (within(src, dst)) {
    return errorf(
        format("docs source %s lies inside the installed docs %s; point KS_CLI_DOCS_ROOT elsewhere", {source, docs}));
  }
  if (within(dst, src)) {
    return errorf(
        format("installed docs %s would lie inside the docs source %s; choose another install folder", {docs, source}));
  }
  return {};
}

// The copied tree goes to a staging folder first and then replaces the old
// one whole, so a failed copy leaves the installed docs as they were.
Error installTree(const std::string& source, const std::string& target, std::string_view clearPrefix) {
  Result<std::string> made = makeStagingDir(target);
  if (!made.ok()) return wrap(clearPrefix, made.error());
  const std::string staging = *made;
  if (Error e = copyDir(source, staging)) {
    removeTree(staging);
    return e;
  }
  if (Error e = swapIntoPlace(staging, target)) return wrap(clearPrefix, e);
  return {};
}

Error renameError(const std::string& from, const std::string& to, int err) {
  return config::fileError("rename", from + " " + to, err);
}

Error copyOneFile(const std::string& from, const std::string& to, unsigned perms) {
  Result<int> in = openSource(from, true);
  if (!in.ok()) return wrap("open docs source: ", in.error());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perms);
  if (out < 0) {
    int e = errno;
    ::close(*in);
    return wrap("create docs target: ", config::fileError("open", to, e));
  }
  Error copied = copyBytes(*in, out);
  int srcRC = ::close(*in), srcErr = errno;
  int dstRC = ::close(out), dstErr = errno;
  if (copied) return wrap("copy docs file: ", copied);
  if (srcRC != 0) return wrap("close docs source: ", config::fileError("close", from, srcErr));
  if (dstRC != 0) return wrap("close docs target: ", config::fileError("close", to, dstErr));
  return {};
}

}  // namespace

bool useEmbeddedDocs(const Env& env) { return docsRootVar(env).empty() && clidocs::Available(); }

Error moveIntoPlace(const std::string& staging, const std::string& target) {
  // The old folder goes over a fresh empty one (a rename may replace an
  // empty folder), so no other run's set-aside copy is ever in the way.
  Result<std::string> made = makeStagingDir(target, "old");
  if (!made.ok()) {
    removeTree(staging);
    return made.error();
  }
  const std::string aside = *made;
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    int e = errno;
    ::rmdir(aside.c_str());
    if (e != ENOENT) {
      removeTree(staging);
      return renameError(target, aside, e);
    }
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::rename(aside.c_str(), target.c_str());
    removeTree(staging);
    return renameError(staging, target, e);
  }
  removeTree(aside);
  return {};
}

Error swapIntoPlace(const std::string& staging, const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (::rename(staging.c_str(), target.c_str()) == 0) return {};
    int e = errno;
    removeTree(staging);
    return renameError(staging, target, e);
  }
  // Exchanging the two names leaves no moment without the folder.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    removeTree(staging);
    return {};
  }
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return moveIntoPlace(staging, target);
  int e = errno;
  removeTree(staging);
  return renameError(staging, target, e);
}

Result<std::string> extractEmbeddedDocs(const std::string& installDir) {
  const std::string docs = config::joinPath(installDir, clidocs::kDocsDirName);
  Result<std::string> made = makeStagingDir(docs);
  if (!made.ok()) return wrap("create staging docs dir: ", made.error());
  const std::string staging = *made;
  if (Error e = clidocs::ExtractTo(staging)) {
    removeTree(staging);
    return wrap("extract embedded docs: ", e);
  }
  if (Error e = swapIntoPlace(staging, docs)) return wrap("swap docs dir into place: ", e);
  return docs;
}

Error copyDir(const std::string& source, const std::string& target) {
  std::error_code ec;
  const fs::path root = fs::canonical(source, ec);
  if (ec) return errorf("open docs source: stat " + source + ": " + ec.message());
  const std::string rootText = root.string();
  if (Error e = config::mkdirAll(target, 0700)) return e;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string dest = config::joinPath(target, entry.lexically_relative(root).string());
    const std::string shown = entry.string();
    struct stat st {};
    if (::lstat(shown.c_str(), &st) != 0) return config::fileError("lstat", shown, errno);
    std::string from = shown;
    if (S_ISLNK(st.st_mode)) {
      auto real = config::resolveWithin(shown, rootText);
      if (!real) {
        const auto* f = real.error().as<config::FileError>();
        return errorf("open docs source: stat " + shown + ": " + std::system_category().message(f ? f->code() : EIO));
      }
      from = real->path;
      if (!real->inside) {
        return errorf(format("docs source entry %s links outside the docs folder %s", {shown, rootText}));
      }
      if (::stat(from.c_str(), &st) != 0) return config::fileError("stat", shown, errno);
      if (S_ISDIR(st.st_mode)) return errorf(format("docs source entry %s links to a folder", {shown}));
    }
    if (S_ISDIR(st.st_mode)) {
      if (Error e = config::mkdirAll(dest, 0700)) return e;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return errorf(format("docs source entry %s is not a regular file", {shown}));
    if (Error e = copyOneFile(from, dest, st.st_mode & 0777)) return e;
  }
  if (ec) return errorf("walk " + rootText + ": " + ec.message());
  return {};
}

bool docsDirExists(const std::string& dir) {
  return exists(config::joinPath(dir, "llms.txt")) && exists(config::joinPath(dir, "index.html")) &&
         exists(config::joinPath(dir, "manifest.json"));
}

std::optional<std::string> findDocsDirFrom(const std::string& start) {
  const std::string s = config::cleanPath(start);
  if (docsDirExists(s)) return s;
  if (std::string inner = config::joinPath(s, clidocs::kDocsTreeName); docsDirExists(inner)) return inner;
  for (std::string dir = s;;) {
    std::string c = config::joinPath(config::joinPath(dir, kWebAppDocs), clidocs::kDocsTreeName);
    if (docsDirExists(c)) return c;
    std::string parent = config::dirName(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

Result<std::string> findDocsDir(const Env& env, const std::string& exeDir) {
  std::vector<std::string> starts;
  if (std::string v = docsRootVar(env); !v.empty()) starts.push_back(absoluteIn(env, v));
  if (!exeDir.empty()) starts.push_back(config::joinPath(exeDir, clidocs::kDocsDirName));
  if (Result<std::string> module = findModuleDir(env); module.ok()) {
    starts.push_back(config::joinPath(*module, clidocs::kDocsDirName));
    starts.push_back(config::joinPath(config::joinPath(*module, "../.."), kWebAppDocs));
  }
  if (!env.cwd().empty()) starts.push_back(env.cwd());
  for (const auto& start : starts) {
    if (auto found = findDocsDirFrom(start)) return *found;
  }
  return errorf("cannot locate ks-cli docs; set KS_CLI_DOCS_ROOT or run from the repo checkout");
}

bool docsLongformDirExists(const std::string& dir, std::string_view file) {
  struct stat st {};
  return ::stat(config::joinPath(dir, file).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::string> findPlaybookDir(const Env& env, const std::string& exeDir) {
  std::vector<std::string> candidates;
  if (std::string v = docsRootVar(env); !v.empty()) {
    candidates.push_back(config::joinPath(absoluteIn(env, v), clidocs::kPlaybookDirName));
  }
  if (!exeDir.empty())
    candidates.push_back(config::joinPath(config::joinPath(exeDir, clidocs::kDocsDirName), clidocs::kPlaybookDirName));
  if (Result<std::string> module = findModuleDir(env); module.ok()) {
    candidates.push_back(config::joinPath(config::joinPath(*module, clidocs::kDocsDirName), clidocs::kPlaybookDirName));
    candidates.push_back(
        config::joinPath(config::joinPath(config::joinPath(*module, "../.."), kWebAppDocs), clidocs::kPlaybookDirName));
  }
  for (const auto& c : candidates) {
    if (docsLongformDirExists(c, clidocs::kPlaybookFileName)) return c;
  }
  if (env.cwd().empty()) return std::nullopt;
  for (std::string dir = config::cleanPath(env.cwd());;) {
    for (const std::string& c :
         {config::joinPath(config::joinPath(config::joinPath(dir, kCheckoutModulePath), clidocs::kDocsDirName),
                           clidocs::kPlaybookDirName),
          config::joinPath(config::joinPath(dir, kWebAppDocs), clidocs::kPlaybookDirName)}) {
      if (docsLongformDirExists(c, clidocs::kPlaybookFileName)) return c;
    }
    std::string parent = config::dirName(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

Result<std::string> ensureDocsFrom(const LifecycleOptions& opts, const std::string& exeDir) {
  const Env& env = opts.Environment;
  if (useEmbeddedDocs(env)) return extractEmbeddedDocs(opts.InstallDir);
  Result<std::string> found = findDocsDir(env, exeDir);
  if (!found.ok()) return found.error();
  const std::string docs = config::joinPath(opts.InstallDir, clidocs::kDocsDirName);
  if (Error e = refuseOverlap(*found, docs)) return e;
  std::optional<std::string> playbook = findPlaybookDir(env, exeDir);
  // The playbook found may be the copy an earlier install left (the one
  // beside the running program): it stays as it is.
  if (playbook && refuseOverlap(*playbook, docs)) playbook.reset();
  if (Error e = config::mkdirAll(docs, 0700)) return wrap("create MCP docs dir: ", e);
  if (Error e = installTree(*found, config::joinPath(docs, clidocs::kDocsTreeName), "clear MCP docs dir: ")) return e;
  if (playbook) {
    if (Error e = installTree(*playbook, config::joinPath(docs, clidocs::kPlaybookDirName),
                              "clear MCP platform playbook dir: ")) {
      return e;
    }
  }
  return docs;
}

Result<std::string> ensureDocs(const LifecycleOptions& opts) {
  std::string exe = executablePath();
  return ensureDocsFrom(opts, exe.empty() ? exe : config::dirName(exe));
}

}  // namespace ks::mcplifecycle
