#include "mcp/stepchange/upload_roots.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "base/link_walk.h"
#include "base/nul_path.h"
#include "base/path.h"
#include "base/strings.h"
#include "config/files.h"
#include "config/secret_files.h"

namespace ks::mcp {
namespace {

constexpr std::string_view kRootsVariable = "KS_MCP_UPLOAD_ROOTS";

// Where `abs` leads with every link followed: the one link walk, which the
// gate of every other path a user names walks too.
Result<std::string> resolveSymlinks(const std::string& abs) {
  LinkWalk walk = walkLinks(abs, "/", [](const LinkWalkEntry&) { return true; });
  if (walk.end == LinkWalk::End::Resolved) return walk.path;
  return config::fileError("lstat", abs, walk.error);
}

// The path from base to target when target is base itself or below it
// (both absolute and clean).
std::optional<std::string> below(const std::string& base, const std::string& target) {
  if (!atOrBelow(target, base)) return std::nullopt;
  if (target == base) return std::string(".");
  return target.substr(base == "/" ? 1 : base.size() + 1);
}

// Resolved where it exists, as written otherwise, so that a link cannot make
// the home folder look like a project folder.
std::string resolvedOrLexical(const Env& env, const std::string& p) {
  const std::string abs = absPath(p, env.cwd());
  auto res = resolveSymlinks(abs);
  return res ? *res : abs;
}

std::string tmpDirOf(const Env& env) {
  std::string t = env.get("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

// Whether the working or temporary folder `folder` is an upload root. HOME
// itself, not the password file's answer: a blank or unset HOME means the
// home is unknown, and then neither folder is trusted.
bool implicitRoot(const Env& env, const std::string& folder) {
  std::string home = env.get("HOME");
  std::string homeResolved = isBlank(home) ? std::string() : resolvedOrLexical(env, home);
  return safeImplicitRoot(resolvedOrLexical(env, folder), homeResolved);
}

}  // namespace

platform::MultipartFile ValidatedMCPUploadPath::multipartFile(const std::string& fieldName) const {
  platform::MultipartFile f;
  f.FieldName = fieldName;
  f.Path = path;
  f.Root = root;
  f.RelativePath = relativePath;
  f.ExpectedInfo = info;
  f.MaxBytes = kMCPUploadFileLimit;
  return f;
}

bool safeImplicitRoot(const std::string& folder, const std::string& home) {
  if (isBlank(folder) || folder.front() != '/') return false;
  std::string c = cleanPath(folder);
  if (c == "/") return false;
  // Without a known home there is no telling a project folder from the home
  // folder itself.
  if (isBlank(home) || home.front() != '/') return false;
  return !below(c, cleanPath(home)).has_value();
}

Result<std::vector<std::string>> mcpUploadRoots(const Env& env) {
  std::vector<std::string> candidates;
  // Every path below is made absolute against it (absPath), never against
  // wherever the process happens to be.
  if (env.cwd().empty() || env.cwd().front() != '/')
    return errorf("resolve MCP working directory: getwd: working folder unknown");
  // TMPDIR is the environment's to set: "/" or the home folder would make
  // every file of the user a root, so it takes the working folder's rule.
  if (const std::string tmp = tmpDirOf(env); implicitRoot(env, tmp)) candidates.push_back(tmp);
  if (implicitRoot(env, env.cwd())) candidates.push_back(env.cwd());
  std::string configured = trim(env.get(kRootsVariable));
  if (!configured.empty())
    for (auto& entry : split(configured, ":")) candidates.push_back(trim(entry));

  std::vector<std::string> roots;
  for (const auto& c : candidates) {
    if (isBlank(c)) continue;
    auto resolved = resolveSymlinks(absPath(c, env.cwd()));
    if (!resolved) return wrap("resolve MCP upload root " + c + ": ", resolved.error());
    if (!config::secretPathComponent(*resolved).empty()) continue;
    roots.push_back(std::move(*resolved));
  }
  return roots;
}

std::optional<UploadRootMatch> relativeToUploadRoot(const std::string& resolved,
                                                    const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    auto rel = below(root, resolved);
    // The root itself is no file below it.
    if (rel && *rel != ".") return UploadRootMatch{*rel, root};
  }
  return std::nullopt;
}

Result<std::vector<ValidatedMCPUploadPath>> validateMCPUploadPaths(const config::Store& store,
                                                                   const std::vector<std::string>& paths) {
  for (const auto& given : paths)
    if (Error e = refuseNulInPath("upload path", given)) return e;
  const Env& env = store.env();
  auto roots = mcpUploadRoots(env);
  if (!roots) return roots.error();
  const config::WithheldFiles withheld(store);
  std::vector<ValidatedMCPUploadPath> accepted;
  std::set<std::string> seen;
  int64_t total = 0;
  for (const auto& given : paths) {
    const std::string abs = absPath(given, env.cwd());
    struct stat own {};
    if (::lstat(abs.c_str(), &own) != 0)
      return wrap("stat upload path " + given + ": ", config::fileError("lstat", abs, errno));
    if (S_ISLNK(own.st_mode)) return errorf(format("upload path must not be a symlink: %s", {given}));
    // Only the parent folders are resolved: the file itself stays the entry
    // examined above, so a link swapped in meanwhile is seen as one.
    size_t slash = abs.rfind('/');
    std::string parent = slash == 0 ? "/" : abs.substr(0, slash);
    auto parentResolved = resolveSymlinks(parent);
    if (!parentResolved) return wrap("resolve upload path symlinks " + given + ": ", parentResolved.error());
    std::string resolved = cleanPath(*parentResolved + "/" + abs.substr(slash + 1));
    if (seen.count(resolved)) continue;
    struct stat info {};
    if (::lstat(resolved.c_str(), &info) != 0)
      return wrap("stat resolved upload path " + given + ": ", config::fileError("lstat", resolved, errno));
    if (!S_ISREG(info.st_mode)) return errorf(format("upload path must be a regular file: %s", {given}));
    auto match = relativeToUploadRoot(resolved, *roots);
    if (!match) {
      if (!implicitRoot(env, tmpDirOf(env)))
        return errorf(
            format("upload path %s is outside the MCP upload roots; use the current workspace or configure %s",
                   {given, kRootsVariable}));
      return errorf(
          format("upload path %s is outside the MCP upload roots; use the current workspace, %s, or configure %s",
                 {given, tmpDirOf(env), kRootsVariable}));
    }
    switch (const config::Withheld w = withheld.judge(match->relativePath, resolved, info); w.kind) {
      case config::Withheld::Kind::None: break;
      case config::Withheld::Kind::CredentialName:
        return errorf(format("upload path %s contains forbidden sensitive component %q", {given, w.what}));
      // The profile in use holds a token under any name, a hard link's too,
      // and so does every other profile of the user's.
      case config::Withheld::Kind::ProfileInUse:
        return errorf(format("upload path %s is the profile file in use (%s); it holds a token", {given, w.what}));
      case config::Withheld::Kind::Profile:
        return errorf(format("upload path %s is the profile file %s; it holds a token", {given, w.what}));
      case config::Withheld::Kind::ProcessEnvironment:
        return errorf(format("upload path %s is %s", {given, config::withheldReason(w)}));
    }
    if (info.st_size > kMCPUploadFileLimit)
      return errorf(format("upload file %s exceeds the %d MiB MCP limit", {given, kMCPUploadFileLimit >> 20}));
    total += info.st_size;
    if (total > kMCPUploadRequestLimit)
      return errorf(format("upload files exceed the %d MiB MCP request limit", {kMCPUploadRequestLimit >> 20}));
    seen.insert(resolved);
    accepted.push_back(ValidatedMCPUploadPath{resolved, match->root, match->relativePath, info});
  }
  return accepted;
}

}  // namespace ks::mcp
