// Writing a profile file: backend checks, the git guard, and the atomic
// replacement through a private temporary file.
#include <fcntl.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/folder_lock.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "config/base_url.h"
#include "config/files.h"
#include "config/git_guard.h"
#include "config/profile.h"
#include "config/settings.h"

namespace ks::config {
namespace {

Error osError(const std::string& prefix, const std::string& op, const std::string& path, int err) {
  return wrap(prefix, fileError(op, path, err));
}

// A failed replacement told the way profile saves tell it: the step, the
// temporary it failed on (the pattern when none was made), and errno.
Error saveError(const Error& e, const std::string& target) {
  const auto* f = e.as<AtomicFileError>();
  if (!f) return e;
  const std::string& tmp = f->tempPath();
  switch (f->step()) {
    case AtomicFileError::Step::Create:
      return osError("create temp profile: ", "open", joinPath(dirName(target), kTempPattern), f->code());
    case AtomicFileError::Step::Secure: return osError("secure temp profile: ", "chmod", tmp, f->code());
    case AtomicFileError::Step::Write:
      return wrap("write profile: ", wrap("write " + tmp + ": ", errorf(errnoText(f->code()))));
    case AtomicFileError::Step::Sync: return osError("sync profile: ", "sync", tmp, f->code());
    case AtomicFileError::Step::Close: return osError("close profile: ", "close", tmp, f->code());
    case AtomicFileError::Step::Rename:
      return wrap("replace profile: ", errorf("rename " + tmp + " " + target + ": " + errnoText(f->code())));
    case AtomicFileError::Step::KeepOwner: break;
  }
  return e;
}

// Takes this user's lock of the saves into `folder`: a lock file of the
// user's own, never the folder itself, which any user who may open the
// folder (a shared one) could hold. It is made in a home that exists, never
// with the home itself; its folder tells git to ignore what it holds (a home
// may be a checkout).
Error lockSaves(FolderLocks& lock, const Result<std::string>& home, const std::string& folder) {
  if (!home) return home.error();
  struct stat st {};
  if (::stat(home->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return errorf("no home folder for the save lock");
  const std::string path = saveLockPathForHome(*home, folder);
  const std::string locks = dirName(path);
  if (Error e = mkdirAll(locks, 0700)) return e;
  if (const std::string ignore = joinPath(locks, ".gitignore"); ::lstat(ignore.c_str(), &st) != 0)
    (void)writeFileAtomic(ignore, "*\n", 0600);
  return lock.AcquireFile(path);
}

// The profile's missing folders (0700), made beneath the folder the walk
// held. Where it held none nothing is made by name: a file on the way fails
// as mkdir -p fails on it, and the rest fail at the temporary's create.
Error makeFolders(TrustedLocation& at) {
  if (!at.folder) return at.notAFolder.empty() ? Error{} : fileError("mkdir", at.notAFolder, ENOTDIR);
  return makeTrustedFolders(at, 0700);
}

}  // namespace

std::string saveLockPathForHome(const std::string& home, const std::string& folder) {
  return joinPath(home, ".kestrova/ks/locks/save-" + sha256Hex(folder) + ".lock");
}

Error Store::ValidateBackend(const std::string& baseURL, const std::string& hint) const {
  std::string normalized = NormalizeBaseURL(baseURL);
  const std::string production(settings::kProductionAddress);
  if (!normalized.empty()) {
    if (env().trimmed("KS_CONFIG").empty() && Name() == "prod" && normalized != production)
      return errorf(format("profile %q always targets %s; use --profile <name> for %s",
                           {"prod", production, RedactURL(normalized)}));
    return {};
  }
  std::string why = isBlank(hint) ? "pass --base-url when configuring it for the first time" : hint;
  return errorf(format("profile %q is not configured; %s", {Name(), why}));
}

// A save replaces the whole file: one that is not a profile (another
// program's, named by KS_CONFIG or reached through a link by mistake) is
// never wiped by it. What lies at the profiles' own place, the profiles
// folder of the home in use, reached without a link, is a profile whatever it
// holds, so that a save repairs a damaged one. A file that cannot be read
// (a descriptor or permission short) is left to the steps after, which fail
// on it or replace it as before; a folder too, which the rename cannot
// replace.
Error Store::refuseNonProfile(const std::string& shownPath, const std::string& abs,
                              const TrustedLocation& location) const {
  const std::string& target = location.path;
  if (auto home = Home();
      home && target == cleanPath(abs) && dirName(abs) == dirName(absolute(NamedProfilePathForHome(*home, "prod"))))
    return {};
  auto held = location.folder && location.missing.empty()
                  ? readRegularFileIn(location.folder.get(), location.name, shownPath)
                  : readRegularFile(target, shownPath);
  std::optional<std::string> why;
  if (held) {
    why = Profile::notAProfile(*held);
  } else if (!held.error().as<FileError>()) {
    // "read <path>: not a regular file": the path is said once, before.
    std::string text = held.error().message();
    if (size_t at = text.find(shownPath + ": "); at != std::string::npos) text.erase(0, at + shownPath.size() + 2);
    why = std::move(text);
  }
  if (!why) return {};
  const std::string leads = target == cleanPath(abs) ? "" : ", which leads to " + target + ",";
  return errorf("profile file " + shownPath + leads + " is not a profile (" + *why +
                "): refusing to replace it; nothing was written");
}

Result<TrustedLocation> Store::writeTarget(const std::string& shownPath, const std::string& abs) const {
  // One walk judges the way by both rules: who could have placed each link
  // (the way's owner rule) and a checkout's (a link below its root that
  // leads out of it, ".." after one, or into its .git, refused as every
  // writer's path is), and holds the folder the save writes beneath.
  auto location = resolveTrustedLocation(abs, shownPath, true);
  if (!location) return location.error();
  const std::string& target = location->path;
  // What is there is looked at beneath the folder held, never by its name.
  const bool held = location->folder && location->missing.empty();
  struct stat st {};
  const bool there = held ? ::fstatat(location->folder.get(), location->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                          : ::lstat(target.c_str(), &st) == 0;
  if (there) {
    if (Error e = refuseForeignOwner(shownPath, abs, target, st.st_uid)) return e;
    if (Error e = refuseNonProfile(shownPath, abs, *location)) return e;
  }
  if (!insideCheckout(dirName(target))) return location;
  // git answers only in a folder that exists, so the first save in a home
  // inside a checkout makes the profile folders (as the save itself would)
  // before git is asked about the file.
  if (Error e = makeFolders(*location)) return wrap("create config directory: ", e);
  if (Error e = EnsureIgnored(target, env()))
    return wrap(format("refusing to write credentials to %s: ", {shownPath}), e);
  return location;
}

Result<std::string> Store::Preflight() const {
  auto path = Path();
  if (!path) return path.error();
  if (auto target = writeTarget(*path, absolute(*path)); !target) return target.error();
  return path;
}

Result<std::string> Store::Save(const Profile& p) const {
  auto path = Path();
  if (!path) return path.error();
  Profile copy = p;
  copy.profileName = Name();
  if (Error e = ValidateBackend(copy.BaseURL, "")) return e;
  if (Error e = SaveTo(*path, copy)) return e;
  return path;
}

Error Store::SaveTo(const std::string& path, const Profile& profile) const {
  Profile p = profile;
  p.BaseURL = isBlank(p.BaseURL) ? std::string(settings::kProductionAddress) : NormalizeBaseURL(p.BaseURL);
  if (Error e = p.Validate()) return e;

  // The checks and the guard look at where the bytes really land: a
  // relative path is taken from the Env's working folder and symbolic links
  // are followed. A link to a profile file stays a link; its target is
  // replaced.
  const std::string abs = absolute(path);
  auto resolved = writeTarget(path, abs);
  if (!resolved) return resolved.error();
  const std::string target = resolved->path;

  if (Error e = makeFolders(*resolved)) return wrap("create config directory: ", e);
  auto bytes = json::encode(p.toJSON());
  if (!bytes) return wrap("encode profile: ", bytes.error());

  // A save killed half-way leaves its temporary, token and all; the next
  // save removes what such runs left. This user's saves into one folder take
  // turns, so none removes the temporary another is still writing; where the
  // lock cannot be had the save goes on as before, leaving them.
  FolderLocks lock;
  if (!lockSaves(lock, Home(), dirName(target)) && lock.size() == 1)
    removeTemporariesNamed(dirName(target), kTempTemplate);
  // The bytes land beneath the folder the judged walk held, the folders the
  // save made first made and opened beneath it, and nowhere else: a way
  // the walk could not hold is never looked up by its name again.
  if (!resolved->folder) return saveError(atomicCreateError(target, resolved->folderError, kTempTemplate), target);
  AtomicFile tmp;
  Error e = tmp.OpenIn(resolved->folder.get(), resolved->name, target, 0600, kTempTemplate);
  if (!e) e = tmp.Write(*bytes);
  if (!e) e = tmp.Commit();
  if (e) return saveError(e, target);
  if (writes_) ++*writes_;
  return {};
}

}  // namespace ks::config
