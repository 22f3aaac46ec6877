#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/checkout.h"
#include "base/link_walk.h"
#include "base/strings.h"
#include "clidocs/clidocs.h"
#include "clidocs/search.h"
#include "config/files.h"
#include "config/planted_file.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

namespace {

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

bool useEmbeddedDocs(const Env& env) { return clidocs::docsRootVariable(env).empty() && clidocs::Available(); }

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
  for (const std::string& dir : clidocs::foldersUpFrom(s)) {
    std::string c = config::joinPath(config::joinPath(dir, kWebAppDocs), clidocs::kDocsTreeName);
    if (usableDocsDir(c, foundIn(dir), warnings)) return c;
  }
  return std::nullopt;
}

clidocs::DocsSearch installerDocsSearch(const Env& env, const std::string& exeDir) {
  clidocs::DocsSearch search;
  if (std::string v = clidocs::docsRootVariable(env); !v.empty()) search.docsRoot = absoluteIn(env, v);
  search.exeDir = exeDir;
  if (Result<std::string> module = findModuleDir(env); module.ok()) search.module = *module;
  search.cwd = env.cwd();
  return search;
}

Result<std::string> findDocsDir(const Env& env, const std::string& exeDir, std::ostream& warnings) {
  // Each place is a start of findDocsDirFrom, the working folder the last,
  // and only that one walked (its docs confined to the folder of the walk).
  clidocs::DocsSearch search = installerDocsSearch(env, exeDir);
  search.working = clidocs::WorkingFolder::Itself;
  std::optional<std::string> found;
  clidocs::searchDocs(search, [&](const clidocs::DocsPlace& p) {
    found = findDocsDirFrom(p.path, p.origin == clidocs::DocsOrigin::WorkingFolder, warnings);
    return found.has_value();
  });
  if (found) return *found;
  return errorf("cannot locate ks-cli docs; set KS_CLI_DOCS_ROOT or run from the repo checkout");
}

bool docsLongformDirExists(const std::string& dir, std::string_view file) {
  struct stat st {};
  return ::stat(config::joinPath(dir, file).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::string> findPlaybookDir(const Env& env, const std::string& exeDir, std::ostream& warnings) {
  clidocs::DocsSearch search = installerDocsSearch(env, exeDir);
  search.inRoot = clidocs::kPlaybookDirName;
  auto hit = clidocs::searchDocs(search, [&](const clidocs::DocsPlace& p) {
    return docsLongformDirExists(p.path, clidocs::kPlaybookFileName) &&
           config::plantedFileUsable(config::joinPath(p.path, clidocs::kPlaybookFileName), p.confinedTo, warnings);
  });
  if (hit) return hit->path;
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

}  // namespace ks::mcplifecycle
