#include "config/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/atomic_file.h"
#include "base/env.h"
#include "base/file_read.h"
#include "base/link_walk.h"
#include "base/secure_path.h"
#include "base/strings.h"
#include "config/git_guard.h"

namespace ks::config {

namespace {
constexpr size_t kMaxProfileBytes = 1u << 20;

// The refusal of a profile path another user could change on the way to the
// file: where they choose the file, they choose where this user's token is
// read from or written to.
Error refuseUnsafeWay(const PathFault& f, const std::string& shown) {
  const std::string prefix = "profile file " + shown + ": ";
  if (f.role == PathFault::Role::Link)
    return errorf(prefix + anotherUsersLink(f.at, f.owner, dirName(f.at)) + ": refusing to follow it");
  const std::string what = f.fault == EntryFault::ForeignOwner
                               ? "is owned by user " + userName(f.owner) + ", not by you"
                               : std::string("is writable by group or others and not sticky");
  const std::string fix = f.fault == EntryFault::Writable ? "; run chmod go-w " + f.at : "";
  return errorf(prefix + "the folder " + f.at + " on its path " + what + ": refusing to use it" + fix);
}

}  // namespace

std::string FileError::message() const { return op_ + " " + path_ + ": " + errnoText(errno_); }

Error fileError(std::string op, std::string path, int err) {
  return makeError<FileError>(std::move(op), std::move(path), err);
}

bool isNotExist(const Error& e) {
  const auto* f = e.as<FileError>();
  return f && f->code() == ENOENT;
}

std::string dirName(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(p.substr(0, slash + 1));
}

std::string baseName(std::string_view given) {
  const std::string trimmed = trimTrailingSlashes(given, SlashTrim::KeepRoot);
  std::string_view p = trimmed;
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos && p.size() > 1) p = p.substr(slash + 1);
  return std::string(p.empty() ? "." : p);
}

std::string folderAsGiven(std::string_view given) {
  const std::string trimmed = trimTrailingSlashes(given, SlashTrim::KeepRoot);
  std::string_view p = trimmed;
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(p.substr(0, slash));
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

Result<std::string> readRegularFile(const std::string& path, const std::string& shownPath, uid_t* owner) {
  auto r = readFileBounded(path, kMaxProfileBytes);
  if (r) {
    if (owner) *owner = r->Owner;
    return std::move(r->Data);
  }
  const FileReadError* f = fileReadError(r.error());
  if (f->code() != 0) return fileError(f->fault() == FileReadFault::Open ? "open" : "read", shownPath, f->code());
  return errorf(f->describe(shownPath));
}

Result<std::string> readRegularFileIn(int folder, const std::string& name, const std::string& shownPath) {
  UniqueFd d;
  do {
    d.reset(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  } while (!d && errno == EINTR);
  if (!d) {
    const int err = errno;
    // A socket cannot be opened at all: one more thing that is not a file.
    struct stat st {};
    if (err == ENXIO && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
      return errorf("read " + shownPath + ": not a regular file");
    return fileError("open", shownPath, err);
  }
  auto r = readOpenFile(d.get(), kMaxProfileBytes);
  if (r) return std::move(r->Data);
  const FileReadError* f = fileReadError(r.error());
  if (f->code() != 0) return fileError(f->fault() == FileReadFault::Open ? "open" : "read", shownPath, f->code());
  return errorf(f->describe(shownPath));
}

std::string resolvedLocation(const std::string& abs) {
  LinkWalk walk = walkLinks(abs, "/", [](const LinkWalkEntry&) { return true; });
  if (walk.end == LinkWalk::End::Failed) return abs;
  return walk.location();
}

Result<std::string> resolveTrustedLinks(const std::string& abs, const std::string& shown) {
  auto location = resolveTrustedLocation(abs, shown);
  if (!location) return location.error();
  return std::move(location->path);
}

Error refuseForeignOwner(const std::string& shown, const std::string& abs, const std::string& real, uid_t owner) {
  if (!ownedByAnother(owner)) return {};
  const std::string leads = real == cleanPath(abs) ? "" : ", which leads to " + real + ",";
  return errorf("profile file " + shown + leads + " is owned by user " + userName(owner) +
                ", not by you: refusing to use it");
}

namespace {

// Where the existing `path` leads with every link resolved (the one link
// walk; a relative path from the process's working folder), failing as the
// system's resolution of it fails: "resolve <path>: <reason>".
Result<std::string> resolvedExisting(const std::string& path) {
  if (path.empty()) return fileError("resolve", path, ENOENT);
  std::string from = "/";
  if (!path.starts_with('/')) {
    from = Env::processCwd();
    if (from.empty()) return fileError("resolve", path, errno);
  }
  bool pastAFile = false;
  LinkWalk walk = walkLinks(path, from, [&](const LinkWalkEntry& e) {
    // Nothing lies past a file, not even its "." or "..".
    pastAFile = !e.last && !S_ISDIR(e.stat.st_mode) && !S_ISLNK(e.stat.st_mode);
    return !pastAFile;
  });
  if (pastAFile) return fileError("resolve", path, ENOTDIR);
  if (walk.end != LinkWalk::End::Resolved) return fileError("resolve", path, walk.error);
  // A final "/" asks for a folder.
  struct stat st {};
  if (path.ends_with('/') && (::stat(walk.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return fileError("resolve", path, ENOTDIR);
  return std::move(walk.path);
}

}  // namespace

Result<ResolvedPath> resolveWithin(const std::string& path, const std::string& folder) {
  Result<std::string> root = resolvedExisting(folder);
  if (!root) return root.error();
  Result<std::string> real = resolvedExisting(path);
  if (!real) return real.error();
  ResolvedPath r{std::move(*real), false};
  r.inside = atOrBelow(r.path, *root);
  return r;
}

}  // namespace ks::config

namespace ks::config {

Error mkdirAll(const std::string& abs, unsigned mode) {
  if (std::optional<FolderFault> f = makeFolders(abs, mode)) return fileError(f->op, f->path, f->error);
  return {};
}

}  // namespace ks::config

namespace ks::config {

namespace {

// The `.git` folder of the checkout that holds the absolute, resolved
// `location`, when the location is that folder or lies below it (any case
// of the name, as git refuses them all in a work tree); none else.
std::optional<std::string> gitFolderHolding(const std::string& location) {
  const std::optional<std::string> root = findCheckoutRoot(dirName(location));
  if (!root) return std::nullopt;
  std::string at = *root == "/" ? "" : *root;
  for (const std::string& part : split(std::string_view(location).substr(at.size()), "/")) {
    if (part.empty()) continue;
    at += "/" + part;
    if (toLower(part) == ".git") return at;
  }
  return std::nullopt;
}

// The refusal of a path whose links, `lastLink` the last followed, end in a
// checkout's own .git folder: git never reads or writes its folder through
// the work tree's links, and a hook or the config written there runs
// programs. A path named into .git without a link is the user's own choice.
std::optional<std::string> gitFault(const std::string& lastLink, const std::string& location) {
  if (lastLink.empty()) return std::nullopt;
  const std::optional<std::string> git = gitFolderHolding(location);
  if (!git) return std::nullopt;
  return "the symbolic link " + lastLink + " leads into the checkout's .git folder " + *git;
}

// The judgement of the links met on one walk of a path the user named, made
// on that walk as it goes: what is judged is what the walk goes on from, so
// a link swapped in under a name meanwhile is met and judged itself.
// Another user's link in a folder others may write is their choice of where
// this user's bytes go or come from (the kernel's protected_symlinks never
// sees it: ks follows the link itself); another user's link elsewhere is
// their choice as much where it leads to what is this user's (~/.profile);
// inside a checkout, a link that leads out of it, or a walk that passes
// such a link and then ends outside the checkout (".." after a link), is
// the repository's choice.
class LinkJudge {
 public:
  // `othersLinks` false: who placed each link is judged by the caller's own
  // rule (a profile's way), only the checkout's taken from here.
  explicit LinkJudge(std::string verb, std::string shown, bool othersLinks = true)
      : verb_(std::move(verb)), shown_(std::move(shown)), othersLinks_(othersLinks) {}

  // A link met, before it is followed: false when it is refused.
  bool met(const LinkWalkEntry& e) {
    if (othersLinks_ && placedByAnother(e.stat, e.folderStat))
      return refuse(anotherUsersLink(e.path, e.stat.st_uid, e.folder));
    Met m{e.path, e.stat.st_uid, findCheckoutRoot(e.folder)};
    links_.push_back(std::move(m));
    lastLink_ = e.path;
    return true;
  }

  // Where a link's target has been walked: false when it is refused.
  bool landed(const LinkLanding& l) {
    auto it = links_.rbegin();
    while (it != links_.rend() && (it->path != l.link || it->landed)) ++it;
    if (it == links_.rend()) return true;
    if (othersLinks_ && foreign(it->uid) && l.atStat.st_uid == ::geteuid()) return refuse(notYours(*it));
    // Named by the first link of a chain whose walk is not done yet: the
    // one the path itself passes.
    for (Met& m : links_)
      if (m.root && (!m.landed || &m == &*it) && !atOrBelow(l.at, *m.root)) return refuse(leadsOut(m));
    it->landed = true;
    return true;
  }

  // The walk's end, `location` where it leads (a missing end where its name
  // says): every link of a checkout passed must have kept the walk inside
  // it, and the walk ends in no .git folder through a link.
  Error ended(const std::string& location) {
    if (Error e = leftCheckout(location)) return e;
    if (std::optional<std::string> why = gitFault(lastLink_, location)) return refusal(*why);
    return {};
  }
  // The same without the .git test: where the links passed lead is only
  // judged, nothing written through them.
  Error leftCheckout(const std::string& location) const {
    for (const Met& m : links_) {
      if (m.root && !atOrBelow(location, *m.root)) return refusal(leadsOut(m));
      if (othersLinks_ && !m.landed && foreign(m.uid) && nearestIsYours(location)) return refusal(notYours(m));
    }
    return {};
  }

  const Error& refused() const { return refused_; }

 private:
  struct Met {
    std::string path;
    uid_t uid;
    std::optional<std::string> root;
    bool landed = false;
  };

  static bool foreign(uid_t uid) { return ownedByAnother(uid); }
  // Whether `location`, or the nearest folder above it that exists, is this
  // user's.
  static bool nearestIsYours(const std::string& location) {
    for (std::string at = location;; at = dirName(at)) {
      struct stat st {};
      if (::lstat(at.c_str(), &st) == 0) return st.st_uid == ::geteuid();
      if (at == "/") return true;
    }
  }
  static std::string notYours(const Met& m) {
    return "the symbolic link " + m.path + " is owned by user " + userName(m.uid) + ", not by you";
  }
  static std::string leadsOut(const Met& m) {
    return "the symbolic link " + m.path + " leads out of the checkout " + *m.root;
  }
  Error refusal(const std::string& why) const { return errorf("refusing to " + verb_ + " " + shown_ + ": " + why); }
  bool refuse(const std::string& why) {
    refused_ = refusal(why);
    return false;
  }

  std::string verb_, shown_;
  bool othersLinks_;
  std::vector<Met> links_;
  std::string lastLink_;
  Error refused_;
};

// A write makes the missing folders of its path, and ".." in a folder it
// made leads back to where it made it, as mkdir -p then the open would take
// it. Where the ".." of the parts past a missing one lead back into what
// exists, the path from there (absolute, to be walked again); none where the
// whole rest lies in folders yet to be made (walk.location() says where).
// Otherwise the folders to make, in order, and the final name in the last
// of them.
struct MadeParts {
  std::optional<std::string> past;
  std::vector<std::string> folders;
  std::string name;
};
MadeParts madeParts(const LinkWalk& walk) {
  MadeParts out;
  std::vector<std::string> made{baseName(walk.path)};
  for (size_t i = 0; i < walk.rest.size(); ++i) {
    const std::string& part = walk.rest[i];
    if (part == ".") continue;
    if (part != "..") {
      made.push_back(part);
      continue;
    }
    made.pop_back();
    if (!made.empty()) continue;
    std::string on = folderAsGiven(walk.path);
    for (size_t j = i + 1; j < walk.rest.size(); ++j) on += (on == "/" ? "" : "/") + walk.rest[j];
    out.past = std::move(on);
    return out;
  }
  out.name = std::move(made.back());
  made.pop_back();
  out.folders = std::move(made);
  return out;
}
std::optional<std::string> pastTheMissing(const LinkWalk& walk) { return madeParts(walk).past; }

// The last link of a path that a writer replaces rather than follows (the
// walk stopped at it, holding its folder), judged by where it leads all the
// same, chains and ".." in them taken as the system takes them: a link of a
// checkout that leads out of it is the repository's choice of where the
// user's file is, and every writer refuses it by name, whether it would
// follow it or replace the repository's link with the file. Nothing is
// written through it, so only the checkout's rule is asked; a link the walk
// cannot resolve is replaced as any other.
Error replacedLinkLeadsOut(const LinkWalk& stopped, const std::string& shown) {
  LinkJudge judge("write", shown, false);
  LinkWalk led = walkLinks(
      stopped.name, dirName(stopped.path),
      [&](const LinkWalkEntry& e) { return !S_ISLNK(e.stat.st_mode) || e.pastLinkLimit || judge.met(e); },
      [&](const LinkLanding& l) { return judge.landed(l); }, stopped.folder.get());
  if (led.end == LinkWalk::End::Stopped) return judge.refused();
  if (led.end == LinkWalk::End::Failed) return {};
  return judge.leftCheckout(led.location());
}

// Where a write to a user-named path lands, held as the walk that judged
// the way reached it: the deepest folder of the location that exists, held
// open, the folders still to be made beneath it and the final entry's name
// in the last of them. The writer makes, opens and replaces beneath that
// descriptor, so a folder of the way swapped for a link after the judgement
// is never followed.
struct WriteSpot {
  std::string location;
  // None where the walk could not hold it (`folderError` the errno).
  UniqueFd folder;
  int folderError = ENOENT;
  std::string folderPath;
  std::vector<std::string> missing;
  // "" where the end is `at` itself (a folder reached by "..", the top, or
  // what one of /proc's links stands for).
  std::string name;
  UniqueFd at;
};

// A walk that ended on a regular file through one of /proc's links (a
// descriptor's): a write lands in that file's own folder, reached by the
// name the system knows it by, so it is walked once more by that name (once:
// `viaProcLink` says the path is that name already). A rename never lands
// in /proc.
bool walkAgainByName(const LinkWalk& walk, bool viaProcLink) {
  struct stat st {};
  return walk.throughProcLink && !viaProcLink && walk.at.stat(st) && S_ISREG(st.st_mode);
}

// What a walk that reached its end, or the folders a write makes, holds of
// where the write lands (Resolved, or Missing with nothing past the missing
// leading back into what exists): the folder held, the folders to make
// beneath it and the final entry's name there ("" for an end that is the
// folder reached itself, or what a /proc link stands for).
WriteSpot heldSpot(LinkWalk& walk) {
  WriteSpot spot;
  spot.location = walk.location();
  spot.folderPath = dirName(walk.path);
  spot.folder = std::move(walk.folder);
  if (walk.end == LinkWalk::End::Resolved) {
    spot.folderError = spot.folder ? 0 : ENOENT;
    if (!walk.throughProcLink) spot.name = std::move(walk.name);
    spot.at = std::move(walk.at);
    return spot;
  }
  // ".." in a folder it made leading back to where it made it.
  spot.folderError = walk.error;
  MadeParts made = madeParts(walk);
  spot.name = std::move(made.name);
  spot.missing = std::move(made.folders);
  return spot;
}

// The walk of userFileLocation, holding what it reached. `viaProcLink`: the
// path is where one of /proc's links led, walked once more by its name.
Result<WriteSpot> userWriteSpot(const std::string& abs, const std::string& shown, const UserFileRule& rule,
                                bool viaProcLink = false) {
  std::string from = "/", path = abs;
  bool bare = false;  // every link refused: the walk is below rule.noLinksBelow
  std::optional<WriteSpot> top;
  if (!rule.noLinksBelow.empty()) {
    const std::string topPath = cleanPath(rule.noLinksBelow), clean = cleanPath(abs);
    if (clean != topPath && atOrBelow(clean, topPath)) {
      // The folder itself is reached as any user-named path is; what lies
      // below it is walked beneath the folder reached, with no link followed.
      auto folder = userWriteSpot(rule.noLinksBelow, shown, {});
      if (!folder) return folder.error();
      path = clean.substr(topPath == "/" ? 1 : topPath.size() + 1);
      if (!folder->at) {
        // Not there yet: all of it is made beneath the folder held.
        WriteSpot spot = std::move(*folder);
        spot.missing.push_back(spot.name);
        for (const std::string& part : split(path, "/"))
          if (!part.empty()) spot.missing.push_back(part);
        spot.name = spot.missing.back();
        spot.missing.pop_back();
        spot.location = joinPath(spot.location, path);
        return spot;
      }
      from = folder->location;
      top = std::move(*folder);
      bare = true;
    }
  }
  LinkJudge judge("write", shown);
  Error refused;
  bool replaceLast = false;
  LinkWalk walk = walkLinks(
      path, from,
      [&](const LinkWalkEntry& e) {
        if (!S_ISLNK(e.stat.st_mode) || e.pastLinkLimit) return true;
        // One of /proc's links stands for the open file itself, which is
        // written as the system's open takes it, never replaced in /proc.
        if (e.last && !e.throughFinalLink && !rule.throughFinalLink && !bare && !e.procLink) {
          // Replaced, not followed: nothing of where it leads is written.
          replaceLast = true;
          return false;
        }
        if (bare) {
          refused = errorf("refusing to write " + shown + ": " + e.path +
                           " is a symbolic link, and nothing is written through a link below " + rule.noLinksBelow);
          return false;
        }
        return judge.met(e);
      },
      [&](const LinkLanding& l) { return judge.landed(l); }, top ? top->at.get() : -1);
  if (!refused && judge.refused()) refused = judge.refused();
  if (walk.end == LinkWalk::End::Missing)
    if (std::optional<std::string> on = pastTheMissing(walk)) {
      // What lies past the folders a write makes is walked as any path is,
      // and the links already passed still hold it to their checkouts.
      auto spot = userWriteSpot(*on, shown, rule);
      if (!spot) return spot;
      if (Error e = judge.ended(spot->location)) return e;
      return spot;
    }
  const bool reached = walk.end == LinkWalk::End::Resolved || walk.end == LinkWalk::End::Missing || replaceLast;
  if (reached)
    if (Error e = judge.ended(walk.location())) return e;
  switch (walk.end) {
    case LinkWalk::End::Resolved:
      if (walkAgainByName(walk, viaProcLink)) return userWriteSpot(walk.path, shown, rule, true);
      break;
    case LinkWalk::End::Stopped: {
      if (!replaceLast) return refused;
      if (Error e = replacedLinkLeadsOut(walk, shown)) return e;
      WriteSpot spot;
      spot.location = walk.path;
      spot.folderPath = dirName(walk.path);
      spot.folder = std::move(walk.folder);
      spot.name = std::move(walk.name);
      return spot;
    }
    case LinkWalk::End::Failed: return fileError("open", shown, walk.error);
    case LinkWalk::End::Missing: break;
  }
  return heldSpot(walk);
}

// The folder of the spot's final entry, reached beneath the folder held: the
// `parts` to it made (`make`, new folders getting 0777 less the umask) or
// only opened where they are there now (makeFoldersIn). 0, or the errno
// with `at` the path it failed on.
int descend(const WriteSpot& spot, const std::vector<std::string>& parts, bool make, UniqueFd& out, std::string& at) {
  at = spot.location;
  if (!spot.folder) return spot.folderError ? spot.folderError : ENOENT;
  const std::optional<FolderFault> f =
      makeFoldersIn(spot.folder.get(), spot.folderPath, parts, {.make = make, .mode = 0777}, out);
  if (!f) return 0;
  at = f->path;
  return f->error;
}

}  // namespace

Result<std::string> userFileLocation(const std::string& abs, const std::string& shown, const UserFileRule& rule) {
  auto spot = userWriteSpot(abs, shown, rule);
  if (!spot) return spot.error();
  return std::move(spot->location);
}

Result<LinkWalk> userReadWalk(const std::string& path, const std::string& from, const std::string& shown) {
  LinkJudge judge("read", shown);
  LinkWalk walk = walkLinks(
      path, from,
      [&](const LinkWalkEntry& e) {
        if (!S_ISLNK(e.stat.st_mode) || e.pastLinkLimit) return true;
        return judge.met(e);
      },
      [&](const LinkLanding& l) { return judge.landed(l); });
  switch (walk.end) {
    case LinkWalk::End::Stopped: return judge.refused();
    // The reader fails as the walk did, and says so itself.
    case LinkWalk::End::Failed: return walk;
    case LinkWalk::End::Resolved:
    case LinkWalk::End::Missing: break;
  }
  if (Error e = judge.ended(walk.location())) return e;
  return walk;
}

Error mkdirUserFolder(const std::string& abs, const std::string& shown, const UserFileRule& rule) {
  UserFileRule folder = rule;
  folder.throughFinalLink = true;
  auto spot = userWriteSpot(abs, shown, folder);
  if (!spot) return spot.error();
  if (spot->name.empty()) {
    struct stat st {};
    if (spot->at.stat(st) && S_ISDIR(st.st_mode)) return {};
    return fileError("mkdir", spot->location, ENOTDIR);
  }
  std::vector<std::string> parts = spot->missing;
  parts.push_back(spot->name);
  UniqueFd made;
  std::string at;
  if (int e = descend(*spot, parts, true, made, at)) return fileError("mkdir", at, e);
  return {};
}

Result<UserFileTarget> userFileTarget(const std::string& abs, const std::string& shown, unsigned newMode,
                                      const UserFileRule& rule) {
  auto spot = userWriteSpot(abs, shown, rule);
  if (!spot) return spot.error();
  UserFileTarget t;
  t.path = std::move(spot->location);
  t.mode = lessUmask(newMode);
  if (spot->name.empty()) {
    struct stat st {};
    if (spot->at.stat(st) && S_ISDIR(st.st_mode)) return fileError("write", shown, EISDIR);
    return errorf("write " + shown + ": not a regular file");
  }
  t.name = spot->name;
  std::string at;
  // A folder still to be made fails the write as its create would.
  if ((t.folderError = descend(*spot, spot->missing, false, t.folder, at))) return t;
  struct stat st {};
  if (::fstatat(t.folder.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return t;
  if (S_ISLNK(st.st_mode)) return t;  // a last link replaced, not followed
  if (S_ISDIR(st.st_mode)) return fileError("write", shown, EISDIR);
  if (!S_ISREG(st.st_mode)) return errorf("write " + shown + ": not a regular file");
  // The user's own narrowing of an existing file stays, and a writer's own
  // limit (a private plan document's 0600) holds for it too.
  t.mode = st.st_mode & 07777 & newMode;
  return t;
}

Error openUserFile(AtomicFile& file, const UserFileTarget& target) {
  if (!target.folder) return atomicCreateError(target.path, target.folderError ? target.folderError : ENOENT);
  return file.OpenIn(target.folder.get(), target.name, target.path, target.mode);
}

Error writeUserFile(const std::string& abs, const std::string& shown, std::string_view data, unsigned newMode,
                    const UserFileRule& rule) {
  auto target = userFileTarget(abs, shown, newMode, rule);
  if (!target) return target.error();
  AtomicFile file;
  if (Error e = openUserFile(file, *target)) return e;
  if (Error e = file.Write(data)) return e;
  return file.Commit();
}

namespace {
Result<TrustedLocation> trustedLocation(const std::string& abs, const std::string& shown, bool checkoutLinks,
                                        bool viaProcLink);
}  // namespace

Result<TrustedLocation> resolveTrustedLocation(const std::string& abs, const std::string& shown, bool checkoutLinks) {
  return trustedLocation(abs, shown, checkoutLinks, false);
}

namespace {

// A save's location as the writers' held spot has it (heldSpot): a folder
// reached by "..", the top, or what a /proc link stands for holds none, as
// a rename replaces no such end.
TrustedLocation heldAt(LinkWalk& walk) {
  WriteSpot spot = heldSpot(walk);
  TrustedLocation at;
  at.path = std::move(spot.location);
  if (spot.name.empty() || !spot.folder) {
    struct stat st {};
    at.folderError = spot.at.stat(st) && S_ISDIR(st.st_mode) ? EISDIR : spot.folder ? EINVAL : spot.folderError;
    return at;
  }
  at.folder = std::move(spot.folder);
  at.missing = std::move(spot.missing);
  at.name = std::move(spot.name);
  return at;
}

// resolveTrustedLocation's walk. `viaProcLink`: the path is where one of
// /proc's links led, walked once more by its name.
Result<TrustedLocation> trustedLocation(const std::string& abs, const std::string& shown, bool checkoutLinks,
                                        bool viaProcLink) {
  std::string from = "/";
  if (abs.empty() || abs[0] != '/') {
    // A path the store could not make absolute is taken, as open takes it,
    // from the process's working folder.
    from = Env::processCwd();
    if (from.empty()) return fileError("open", shown, errno);
  }
  // A save's checkout rule is judged on the way's own walk, so the folder
  // held at its end is the one both rules judged. A link leading out is
  // told after every fault of the way, as the way is judged first: the walk
  // goes on through it, nothing written until both rules are met.
  LinkJudge checkout("write", shown, false);
  std::optional<Error> leadsOut;
  WalkHooks hooks;
  if (checkoutLinks) {
    hooks.link = [&](const LinkWalkEntry& e) { return checkout.met(e); };
    hooks.landed = [&](const LinkLanding& l) {
      if (!checkout.landed(l) && !leadsOut) leadsOut = checkout.refused();
      return true;
    };
  }
  // The file itself is judged by its reader and writer, on what they open.
  SecurePath judged = judgePath(abs, PathEnd::Way, from, hooks);
  if (judged.fault) return refuseUnsafeWay(*judged.fault, shown);
  if (leadsOut) return std::move(*leadsOut);
  LinkWalk& walk = judged.walk;
  auto ended = [&](TrustedLocation at) -> Result<TrustedLocation> {
    if (checkoutLinks)
      if (Error e = checkout.ended(at.path)) return e;
    return at;
  };
  TrustedLocation at;
  switch (walk.end) {
    case LinkWalk::End::Resolved:
      if (walkAgainByName(walk, viaProcLink)) {
        auto real = trustedLocation(walk.path, shown, checkoutLinks, true);
        if (!real) return real;
        return ended(std::move(*real));
      }
      return ended(heldAt(walk));
    case LinkWalk::End::Failed: return fileError("open", shown, walk.error);
    // Past a file on the way: the save's mkdir -p fails on it, naming it.
    case LinkWalk::End::Stopped:
      at.path = abs;
      at.notAFolder = walk.path;
      if (checkoutLinks)
        if (Error e = checkout.ended(walk.path)) return e;
      return at;
    case LinkWalk::End::Missing: break;
  }
  if (checkoutLinks && walk.error == ENOENT)
    if (std::optional<std::string> on = pastTheMissing(walk)) {
      // A save's mkdir -p leads back into what exists: the rest is walked
      // as any way is, the links already passed still holding it.
      auto rest = resolveTrustedLocation(*on, shown, true);
      if (!rest) return rest;
      if (Error e = checkout.ended(rest->path)) return e;
      return rest;
    }
  // Nothing to follow from here on: a save makes the rest (or fails on it,
  // naming it).
  if (walk.error == ENOENT && walk.folder && !pastTheMissing(walk)) return ended(heldAt(walk));
  at.path = walk.location();
  if (walk.error == ENOTDIR)
    at.notAFolder = walk.path;
  else
    at.folderError = walk.error ? walk.error : ENOENT;
  return ended(std::move(at));
}

}  // namespace

Error makeTrustedFolders(TrustedLocation& at, unsigned mode) {
  if (!at.folder) return {};
  // The folder held is the one the missing folders and the file's name
  // stand below.
  std::string path = at.path;
  for (size_t i = 0; i <= at.missing.size(); ++i) path = dirName(path);
  UniqueFd made;
  if (std::optional<FolderFault> f =
          makeFoldersIn(at.folder.get(), path, at.missing, {.mode = mode, .exact = true}, made))
    return fileError(f->op, f->path, f->error);
  at.folder = std::move(made);
  at.missing.clear();
  return {};
}

}  // namespace ks::config
