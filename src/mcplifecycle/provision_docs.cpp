#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/checkout.h"
#include "base/link_walk.h"
#include "base/strings.h"
#include "clidocs/clidocs.h"
#include "config/files.h"
#include "config/planted_file.h"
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

// `path` is `folder` or lies below it, links followed; a path not made yet
// lies where the nearest folder above it that is there does.
bool liesWithin(std::string path, const std::string& folder) {
  for (;;) {
    Result<config::ResolvedPath> r = config::resolveWithin(path, folder);
    if (r) return r->inside;
    const auto* f = r.error().as<config::FileError>();
    if (!f || f->code() != ENOENT || config::dirName(path) == path) return false;
    path = config::dirName(path);
  }
}

// Copying a folder into itself (the variable naming the installed docs) or
// into a folder below itself (the install folder inside the docs source)
// cannot end well: one destroys the source, the other never ends.
Error refuseOverlap(const std::string& source, const std::string& docs) {
  if (liesWithin(source, docs)) {
    return errorf(
        format("docs source %s lies inside the installed docs %s; point KS_CLI_DOCS_ROOT elsewhere", {source, docs}));
  }
  if (liesWithin(docs, source)) {
    return errorf(
        format("installed docs %s would lie inside the docs source %s; choose another install folder", {docs, source}));
  }
  return {};
}

Error renameError(const std::string& from, const std::string& to, int err) {
  return config::fileError("rename", from + " " + to, err);
}

Error copyOneFile(const std::string& from, const std::string& to, unsigned perms) {
  Result<UniqueFd> in = openSource(from, true);
  if (!in.ok()) return wrap("open docs source: ", in.error());
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perms));
  if (!out) return wrap("create docs target: ", config::fileError("open", to, errno));
  Error copied = copyBytes(in->get(), out.get());
  int srcRC = in->close(), srcErr = errno;
  int dstRC = out.close(), dstErr = errno;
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

Error copyDir(const std::string& source, const std::string& target, std::ostream* judged) {
  const LinkWalk walk = walkLinks(source, "/", [](const LinkWalkEntry&) { return true; });
  if (walk.end != LinkWalk::End::Resolved)
    return errorf("open docs source: stat " + source + ": " + std::system_category().message(walk.error));
  const std::string rootText = walk.path;
  const fs::path root(rootText);
  std::error_code ec;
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
    // The server takes the copy as the user's own, whatever the source was.
    if (judged && !config::plantedFileUsable(shown, "", *judged))
      return errorf(format("docs source entry %s is one another user could change", {shown}));
    if (Error e = copyOneFile(from, dest, st.st_mode & 0777)) return e;
  }
  if (ec) return errorf("walk " + rootText + ": " + ec.message());
  return {};
}

bool docsDirExists(const std::string& dir) {
  return exists(config::joinPath(dir, "llms.txt")) && exists(config::joinPath(dir, "index.html")) &&
         exists(config::joinPath(dir, "manifest.json"));
}

namespace {

// A docs folder whose three files are there and may each be read to an
// agent (plantedFileUsable, confined to `foundIn` for a folder met walking
// up from the working folder): the installed copy is what the server reads.
bool usableDocsDir(const std::string& dir, const std::string& foundIn, std::ostream& warnings) {
  if (!docsDirExists(dir)) return false;
  for (const char* name : {"llms.txt", "index.html", "manifest.json"})
    if (!config::plantedFileUsable(config::joinPath(dir, name), foundIn, warnings)) return false;
  return true;
}

}  // namespace

std::optional<std::string> findDocsDirFrom(const std::string& start, bool walked, std::ostream& warnings) {
  const std::string s = config::cleanPath(start);
  auto foundIn = [&](const std::string& dir) { return walked ? dir : std::string(); };
  if (usableDocsDir(s, foundIn(s), warnings)) return s;
  if (std::string inner = config::joinPath(s, clidocs::kDocsTreeName); usableDocsDir(inner, foundIn(s), warnings))
    return inner;
  for (std::string dir = s;;) {
    std::string c = config::joinPath(config::joinPath(dir, kWebAppDocs), clidocs::kDocsTreeName);
    if (usableDocsDir(c, foundIn(dir), warnings)) return c;
    std::string parent = config::dirName(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

Result<std::string> findDocsDir(const Env& env, const std::string& exeDir, std::ostream& warnings) {
  std::vector<std::string> starts;
  if (std::string v = docsRootVar(env); !v.empty()) starts.push_back(absoluteIn(env, v));
  if (!exeDir.empty()) starts.push_back(config::joinPath(exeDir, clidocs::kDocsDirName));
  if (Result<std::string> module = findModuleDir(env); module.ok()) {
    starts.push_back(config::joinPath(*module, clidocs::kDocsDirName));
    starts.push_back(config::joinPath(config::joinPath(*module, "../.."), kWebAppDocs));
  }
  for (const auto& start : starts) {
    if (auto found = findDocsDirFrom(start, false, warnings)) return *found;
  }
  if (!env.cwd().empty()) {
    if (auto found = findDocsDirFrom(env.cwd(), true, warnings)) return *found;
  }
  return errorf("cannot locate ks-cli docs; set KS_CLI_DOCS_ROOT or run from the repo checkout");
}

bool docsLongformDirExists(const std::string& dir, std::string_view file) {
  struct stat st {};
  return ::stat(config::joinPath(dir, file).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::string> findPlaybookDir(const Env& env, const std::string& exeDir, std::ostream& warnings) {
  // Each candidate, and for one met walking up the folder of the walk.
  std::vector<std::pair<std::string, std::string>> candidates;
  if (std::string v = docsRootVar(env); !v.empty()) {
    candidates.emplace_back(config::joinPath(absoluteIn(env, v), clidocs::kPlaybookDirName), "");
  }
  if (!exeDir.empty())
    candidates.emplace_back(
        config::joinPath(config::joinPath(exeDir, clidocs::kDocsDirName), clidocs::kPlaybookDirName), "");
  if (Result<std::string> module = findModuleDir(env); module.ok()) {
    candidates.emplace_back(
        config::joinPath(config::joinPath(*module, clidocs::kDocsDirName), clidocs::kPlaybookDirName), "");
    candidates.emplace_back(
        config::joinPath(config::joinPath(config::joinPath(*module, "../.."), kWebAppDocs), clidocs::kPlaybookDirName),
        "");
  }
  if (!env.cwd().empty()) {
    for (std::string dir = config::cleanPath(env.cwd());;) {
      candidates.emplace_back(
          config::joinPath(config::joinPath(config::joinPath(dir, kCheckoutModulePath), clidocs::kDocsDirName),
                           clidocs::kPlaybookDirName),
          dir);
      candidates.emplace_back(config::joinPath(config::joinPath(dir, kWebAppDocs), clidocs::kPlaybookDirName), dir);
      std::string parent = config::dirName(dir);
      if (parent == dir) break;
      dir = parent;
    }
  }
  for (const auto& [c, foundIn] : candidates) {
    if (docsLongformDirExists(c, clidocs::kPlaybookFileName) &&
        config::plantedFileUsable(config::joinPath(c, clidocs::kPlaybookFileName), foundIn, warnings))
      return c;
  }
  return std::nullopt;
}

Error stageDocs(const LifecycleOptions& opts, const std::string& exeDir, const std::string& into,
                std::ostream& warnings) {
  const Env& env = opts.Environment;
  if (useEmbeddedDocs(env)) {
    if (Error e = clidocs::ExtractTo(into)) return wrap("extract embedded docs: ", e);
    return {};
  }
  Result<std::string> found = findDocsDir(env, exeDir, warnings);
  if (!found.ok()) return found.error();
  const std::string docs = config::joinPath(opts.InstallDir, clidocs::kDocsDirName);
  if (Error e = refuseOverlap(*found, docs)) return e;
  std::optional<std::string> playbook = findPlaybookDir(env, exeDir, warnings);
  // The playbook found may be the copy an earlier install left (the one
  // beside the running program): it stays as it is, with whatever else of
  // the installed docs this install brings nothing for (the OpenAPI copies,
  // which come next).
  if (playbook && refuseOverlap(*playbook, docs)) playbook.reset();
  std::error_code ec;
  for (fs::directory_iterator it(docs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == clidocs::kDocsTreeName || (playbook && name == clidocs::kPlaybookDirName) ||
        isInstallTemporary(name, true))
      continue;
    const std::string from = it->path().string(), to = config::joinPath(into, name);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return config::fileError("lstat", from, errno);
    if (Error e = S_ISDIR(st.st_mode) ? copyDir(from, to) : copyOneFile(from, to, st.st_mode & 0777)) return e;
  }
  if (Error e = copyDir(*found, config::joinPath(into, clidocs::kDocsTreeName), &warnings)) return e;
  if (playbook) return copyDir(*playbook, config::joinPath(into, clidocs::kPlaybookDirName), &warnings);
  return {};
}

Result<std::string> ensureDocsFrom(const LifecycleOptions& opts, const std::string& exeDir, std::ostream& warnings) {
  const std::string docs = config::joinPath(opts.InstallDir, clidocs::kDocsDirName);
  if (Error e = config::mkdirAll(opts.InstallDir, 0700)) return wrap("create MCP docs dir: ", e);
  Result<std::string> made = makeStagingDir(docs);
  if (!made.ok()) return wrap("create staging docs dir: ", made.error());
  const std::string staging = *made;
  if (Error e = stageDocs(opts, exeDir, staging, warnings)) {
    removeTree(staging);
    return e;
  }
  if (Error e = swapIntoPlace(staging, docs)) return wrap("swap docs dir into place: ", e);
  return docs;
}


}  // namespace ks::mcplifecycle
