#include "mcp/stepchange/upload_roots.h"

#include <fcntl.h>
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


// The roots, and whether the temporary folder is among them (and so may be
// offered to an agent whose file lay outside every root).
struct UploadRoots {
  std::vector<std::string> roots;
  bool temporary = false;
};

// A candidate made a root: resolved, and passed over (nullopt) when it holds
// only what never leaves, whatever it is called.
Result<std::optional<std::string>> rootOf(const Env& env, const config::WithheldFiles& withheld,
                                          const std::string& candidate) {
  auto resolved = resolveSymlinks(absPath(candidate, env.cwd()));
  if (!resolved) return wrap("resolve MCP upload root " + candidate + ": ", resolved.error());
  if (withheld.withholdsFolder(*resolved)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*resolved));
}

Result<UploadRoots> uploadRoots(const Env& env, const config::WithheldFiles& withheld) {
  // Every path below is made absolute against it (absPath), never against
  // wherever the process happens to be.
  if (env.cwd().empty() || env.cwd().front() != '/')
    return errorf("resolve MCP working directory: getwd: working folder unknown");
  struct Candidate {
    std::string path;
    bool temporary = false;
  };
  std::vector<Candidate> candidates;
  // TMPDIR is the environment's to set: "/" or the home folder would make
  // every file of the user a root, so it takes the working folder's rule.
  if (const std::string tmp = tmpDirOf(env); implicitRoot(env, tmp)) candidates.push_back({tmp, true});
  if (implicitRoot(env, env.cwd())) candidates.push_back({env.cwd()});
  std::string configured = trim(env.get(kRootsVariable));
  if (!configured.empty())
    for (auto& entry : split(configured, ":")) candidates.push_back({trim(entry)});

  UploadRoots out;
  for (const auto& c : candidates) {
    if (isBlank(c.path)) continue;
    auto root = rootOf(env, withheld, c.path);
    if (!root) return root.error();
    if (!*root) continue;
    out.roots.push_back(std::move(**root));
    out.temporary = out.temporary || c.temporary;
  }
  return out;
}

// How the walk of one upload path ended, beyond what the walk itself says.
struct UploadWalk {
  LinkWalk walk;
  // The upload root the walk entered (the outermost of those holding the
  // first folder of the walk inside one), "" while it entered none.
  std::string root;
  // A step out of `root` was met, and the walk stopped there.
  bool leftRoot = false;
  // The path's own final entry is a link, and the walk stopped there.
  bool finalLink = false;
  // The first entry met inside the root that is named like credentials.
  std::string secretName;
};

// The outermost of the roots that hold `path`, "" for none.
std::string outermostRootOf(const std::string& path, const std::vector<std::string>& roots) {
  std::string out;
  for (const auto& r : roots)
    if (atOrBelow(path, r) && (out.empty() || r.size() < out.size())) out = r;
  return out;
}

// Walks the absolute `abs` as the system does when it opens it: every step
// opened from the folder reached before it, ".." from where a link led. From
// the first step inside an upload root on, every step stays in that root: a
// ".." above it, or a link leading out of it, stops the walk. A link's
// absolute target goes back to the top as the system takes it, and so passes
// the root's own ancestors: it is walked from there as the path's own
// beginning is, and must land in the root again.
UploadWalk walkUploadPath(const std::string& abs, const std::vector<std::string>& roots) {
  UploadWalk out;
  bool confined = false;
  // The last link met, and the one whose absolute target the walk is on.
  std::string lastLink, awayThrough;
  auto enterRootOf = [&](const std::string& path) {
    if (!out.root.empty()) return;
    out.root = outermostRootOf(path, roots);
    confined = !out.root.empty();
  };
  auto visit = [&](const LinkWalkEntry& e) {
    if (e.fromTop && confined) {
      confined = false;
      awayThrough = lastLink;
    }
    if (!confined && !out.root.empty() && atOrBelow(e.folder, out.root)) confined = true;
    enterRootOf(e.folder);
    if (confined && !atOrBelow(e.folder, out.root)) {
      out.leftRoot = true;
      return false;
    }
    const bool isLink = S_ISLNK(e.stat.st_mode);
    if (e.last && isLink && !e.throughFinalLink) {
      out.finalLink = true;
      return false;
    }
    if (isLink) {
      lastLink = e.path;
    } else {
      enterRootOf(e.path);
    }
    if (confined && out.secretName.empty() && atOrBelow(e.path, out.root) && e.path != out.root)
      if (std::string name = config::baseName(e.path); config::isSecretName(name)) out.secretName = std::move(name);
    return true;
  };
  auto landed = [&](const LinkLanding& l) {
    if (!awayThrough.empty() && l.link == awayThrough) {
      awayThrough.clear();
      confined = true;
    }
    enterRootOf(l.at);
    if (confined && !atOrBelow(l.at, out.root)) {
      out.leftRoot = true;
      return false;
    }
    return true;
  };
  out.walk = walkLinks(abs, "/", visit, landed);
  // A missing entry looked for outside the root is outside it, whatever it
  // would have been.
  if (out.walk.end == LinkWalk::End::Missing && confined && !out.walk.path.empty() &&
      !atOrBelow(out.walk.path, out.root))
    out.leftRoot = true;
  return out;
}

// The path's last part as written asks for a folder ("x/", "x/.", "x/..").
bool asksForFolder(const std::string& abs) { return abs.ends_with('/') || abs.ends_with("/.") || abs.ends_with("/.."); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

platform::MultipartFile ValidatedMCPUploadPath::multipartFile(const std::string& fieldName) const {
  platform::MultipartFile f;
  f.FieldName = fieldName;
  f.Path = path;
  f.ExpectedInfo = info;
  f.Held = held;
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

Result<std::vector<std::string>> mcpUploadRoots(const Env& env, const config::WithheldFiles& withheld) {
  auto roots = uploadRoots(env, withheld);
  if (!roots) return roots.error();
  return std::move(roots->roots);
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
  const config::WithheldFiles withheld(store);
  auto found = uploadRoots(env, withheld);
  if (!found) return found.error();
  const std::vector<std::string>* roots = &found->roots;
  std::vector<ValidatedMCPUploadPath> accepted;
  std::set<std::string> seen;
  int64_t total = 0;
  // The temporary folder is offered only where it is a root: never the home
  // folder, nor a folder whose files never leave (TMPDIR=~/.ssh).
  auto outside = [&](const std::string& given) {
    if (!found->temporary)
      return errorf(format("upload path %s is outside the MCP upload roots; use the current workspace or configure %s",
                           {given, kRootsVariable}));
    return errorf(
        format("upload path %s is outside the MCP upload roots; use the current workspace, %s, or configure %s",
               {given, tmpDirOf(env), kRootsVariable}));
  };
  for (const auto& given : paths) {
    // Nothing of the path is cleaned as text: ".." after a link is taken
    // where the system takes it, from where the link led.
    const std::string abs = absPath(given, env.cwd(), PathForm::Joined);
    UploadWalk walked = walkUploadPath(abs, *roots);
    if (walked.leftRoot) return outside(given);
    if (walked.finalLink) return errorf(format("upload path must not be a symlink: %s", {given}));
    LinkWalk& walk = walked.walk;
    if (walk.end == LinkWalk::End::Missing)
      return wrap("stat upload path " + given + ": ", config::fileError("lstat", abs, walk.error));
    if (walk.end != LinkWalk::End::Resolved)
      return wrap("resolve upload path symlinks " + given + ": ", config::fileError("lstat", abs, walk.error));
    struct stat info {};
    if (!walk.at.stat(info))
      return wrap("stat resolved upload path " + given + ": ", config::fileError("lstat", walk.path, errno));
    if (asksForFolder(abs) && !S_ISDIR(info.st_mode))
      return wrap("stat upload path " + given + ": ", config::fileError("lstat", abs, ENOTDIR));
    // The name the system knows the walked file by, from the walk's own
    // descriptor: what the root and the names are judged on.
    const std::string resolved = openFileName(walk.at.get(), walk.path);
    if (seen.count(resolved)) continue;
    if (!S_ISREG(info.st_mode)) return errorf(format("upload path must be a regular file: %s", {given}));
    auto match = relativeToUploadRoot(resolved, *roots);
    if (!match || walked.root.empty() || !atOrBelow(resolved, walked.root) || resolved == walked.root)
      return outside(given);
    // Judged on what the walk reached: its path below the root, its name
    // and the file itself, then every entry the walk met inside the root
    // by its name (a folder passed through on the way, a link's target).
    config::Withheld w = withheld.judge(match->relativePath, resolved, info);
    if (!w && !walked.secretName.empty()) w = {config::Withheld::Kind::CredentialName, walked.secretName};
    switch (w.kind) {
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
    // Opened from the folder the walk holds, by the name it met there, no
    // link followed and without waiting (a FIFO put under the name cannot
    // hang the call), and held only when it is still the file judged.
    UniqueFd fd;
    do {
      fd.reset(
          ::openat(walk.folder.get(), walk.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    } while (!fd && errno == EINTR);
    if (!fd && errno == ELOOP) return errorf(format("upload path must not be a symlink: %s", {given}));
    if (!fd) return wrap("open upload file " + given + ": ", config::fileError("open", resolved, errno));
    struct stat opened {};
    if (!fd.stat(opened))
      return wrap("stat opened upload file " + given + ": ", config::fileError("stat", resolved, errno));
    if (!S_ISREG(opened.st_mode)) return errorf(format("upload path must be a regular file: %s", {given}));
    if (!sameFile(opened, info)) return errorf(format("upload file changed after validation: %s", {given}));
    seen.insert(resolved);
    accepted.push_back(ValidatedMCPUploadPath{resolved, match->root, match->relativePath, info,
                                              std::make_shared<UniqueFd>(std::move(fd))});
  }
  return accepted;
}

}  // namespace ks::mcp
