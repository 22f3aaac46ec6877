// The credential-file git guard: before a profile file is written inside a
// git checkout, git must not track it and must ignore it and the save's
// temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "base/subprocess.h"
#include "base/unique_fd.h"
#include "config/files.h"
#include "config/git_guard.h"

namespace ks::config {
namespace {

Result<ProgramResult> git(const std::string& folder, std::vector<std::string> args, const Env& env,
                          bool captureOutput = false) {
  Invocation invocation;
  invocation.program = "git";
  // The repository's configuration may name programs for git to start
  // (an fsmonitor runs on every ls-files); none of them may run for a
  // guard that the user never asked to run repository code. Hooks are off
  // too, should a later git start one from these commands.
  invocation.args = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  invocation.args.insert(invocation.args.end(), std::make_move_iterator(args.begin()),
                         std::make_move_iterator(args.end()));
  invocation.dir = folder;
  invocation.captureStdout = captureOutput;
  return RunProgram(invocation, env);
}

// One line of `git rev-parse` output run in the folder.
Result<std::string> revParse(const std::string& folder, const std::string& what, const Env& env) {
  auto r = git(folder, {"rev-parse", what}, env, true);
  Error cause;
  if (!r) {
    cause = r.error();
  } else if (!r->success()) {
    cause = errorf(r->describe());
  } else {
    std::string out = r->stdoutText;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  return wrapText(
      format("%s is not inside a git repository, so the profile cannot be git-ignored: %w", {folder, cause.message()}),
      cause);
}

// What the exclude file may hold before a block is added, as the bounded
// read of a profile file allows.
constexpr size_t kMaxExcludeBytes = size_t(1) << 20;

// "<op> <path>: <reason>" with the reason as the wrapped cause.
Error opError(const std::string& op, const std::string& path, int err) {
  Error cause = errorf(errnoText(err));
  return wrapText(op + " " + path + ": " + cause.message(), cause);
}

Error linkRefused(const std::string& path) {
  return errorf(
      format("%s is a symbolic link; refusing to follow it to add the credential file's git ignore rule", {path}));
}

Error appendBlock(const std::string& infoDir, const std::string& filePattern, const std::string& tempPattern) {
  // A link in place of the exclude file, or of the info folder that holds
  // it, could lead anywhere the user may write (a shell's start-up file,
  // say): it is refused, not followed. The git folder itself is where git
  // says it is.
  UniqueFd dir(::open(infoDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir && (errno == ELOOP || errno == ENOTDIR)) {
    struct stat st {};
    if (::lstat(infoDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return linkRefused(infoDir);
  }
  if (!dir) return opError("open", infoDir, errno);
  const std::string excludePath = joinPath(infoDir, "exclude");
  UniqueFd fd(::openat(dir.get(), "exclude", O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd && errno == ELOOP) return linkRefused(excludePath);
  if (!fd) return opError("open", excludePath, errno);
  struct stat st {};
  if (!fd.stat(st)) return opError("stat", excludePath, errno);
  if (!S_ISREG(st.st_mode)) return errorf(format("%s is not a regular file", {excludePath}));
  std::string existing;
  char buf[8192];
  for (;;) {
    ssize_t n = ::pread(fd.get(), buf, sizeof buf, off_t(existing.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return opError("read", excludePath, errno);
    if (n == 0) break;
    existing.append(buf, size_t(n));
    if (existing.size() > kMaxExcludeBytes)
      return errorf(format("%s is larger than %s", {excludePath, byteSize(kMaxExcludeBytes)}));
  }
  std::string block = excludeBlock(existing, filePattern, tempPattern);
  // One write, so that two runs appending at once do not interleave lines.
  ssize_t n;
  do {
    n = ::write(fd.get(), block.data(), block.size());
  } while (n < 0 && errno == EINTR);
  if (n != ssize_t(block.size())) return opError("write", excludePath, n < 0 ? errno : EIO);
  if (fd.close() != 0) return opError("close", excludePath, errno);
  return {};
}

}  // namespace

Result<bool> tracked(const std::string& folder, const std::string& name, const Env& env) {
  // Literal pathspecs: a name holding "*" or "?" must not match other files.
  auto r = git(folder, {"--literal-pathspecs", "ls-files", "--error-unmatch", "--", name}, env);
  Error cause;
  if (!r) {
    cause = r.error();
  } else if (r->exitCode == 0) {
    return true;
  } else if (r->exitCode == 1) {
    return false;
  } else {
    cause = errorf(r->describe());
  }
  return wrapText(format("determine whether %s is tracked by git: %w", {name, cause.message()}), cause);
}

bool ignored(const std::string& folder, const std::string& name, const Env& env) {
  // "--": a name beginning with "-" is a path, not an option.
  // "--no-index": otherwise check-ignore matches the name as a glob against
  // the index (it refuses --literal-pathspecs), so "p[1].json" would count
  // as not ignored because a tracked "p1.json" exists. Whether the file
  // itself is tracked is asked literally by `tracked`.
  // A leading ":" would still be read as pathspec magic (":(top)x" asks
  // about x at the work-tree root); "./" keeps the name a plain path.
  const std::string path = startsWith(name, ":") ? "./" + name : name;
  auto r = git(folder, {"check-ignore", "-q", "--no-index", "--", path}, env);
  return r && r->exitCode == 0;
}

Result<std::string> resolveGitDir(const std::string& folder, const Env& env) {
  auto dir = revParse(folder, "--git-common-dir", env);
  if (!dir) return dir.error();
  // git names it from the folder it ran in unless it is elsewhere.
  return absPath(trim(*dir), folder, PathForm::AbsoluteAsGiven);
}

std::string anchoredPattern(std::string_view relPath, size_t literalUpTo) {
  std::string out = "/";
  for (size_t i = 0; i < relPath.size(); ++i) {
    char c = relPath[i];
    if (i < literalUpTo && (c == '\\' || c == '*' || c == '?' || c == '[' || c == ' ')) out += '\\';
    out += c;
  }
  return out;
}

std::string excludeBlock(std::string_view existing, std::string_view filePattern, std::string_view tempPattern) {
  std::string block;
  if (!existing.empty() && existing.back() != '\n') block += '\n';
  block += '\n';
  block += kExcludeComment;
  block += '\n';
  block += filePattern;
  block += '\n';
  block += tempPattern;
  block += '\n';
  return block;
}

Error EnsureIgnored(const std::string& profilePath, const Env& env) {
  std::string folder = dirName(profilePath);
  std::string name = baseName(profilePath);

  if (auto found = LookPath("git", env); !found)
    return wrapText(format("%s is inside a git checkout but the git binary is unavailable, so %s cannot be verified "
                           "as ignored; refusing to store credentials there: %w",
                           {folder, name, found.error().message()}),
                    found.error());

  auto isTracked = tracked(folder, name, env);
  if (!isTracked) return isTracked.error();
  if (*isTracked)
    return errorf(format("%s is tracked by git; remove it from the index before it can hold credentials", {name}));

  if (ignored(folder, name, env) && ignored(folder, std::string(kProbeName), env)) return {};

  auto gitDir = resolveGitDir(folder, env);
  if (!gitDir) return gitDir.error();
  // Exclude patterns are read relative to the work-tree root.
  auto prefix = revParse(folder, "--show-prefix", env);
  if (!prefix) return prefix.error();
  std::string rel = *prefix + name;
  if (rel.find_first_of("\n\r") != std::string::npos)
    return errorf(
        format("%s cannot be named in a git exclude file (its path holds a line break); refusing to "
               "store credentials there",
               {name}));
  std::string tempRel = *prefix + std::string(kTempPattern);

  std::string infoDir = joinPath(*gitDir, "info");
  if (Error e = mkdirAll(infoDir, 0755)) return wrapText("create " + infoDir + ": " + e.message(), e);
  std::string excludePath = joinPath(infoDir, "exclude");
  if (Error e = appendBlock(infoDir, anchoredPattern(rel), anchoredPattern(tempRel, prefix->size()))) return e;

  if (!ignored(folder, name, env) || !ignored(folder, std::string(kProbeName), env))
    return errorf(
        format("%s is still not ignored by git after writing %s (a .gitignore rule outranks it); refusing "
               "to store credentials there",
               {name, excludePath}));
  return {};
}

}  // namespace ks::config
