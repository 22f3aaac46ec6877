// File-system helpers of the profile store: path arithmetic, reading a
// profile file with errors that name it, and the location a save really
// writes to.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/link_walk.h"
#include "base/path.h"
#include "base/unique_fd.h"

namespace ks::config {

// An operating-system failure on a path: "<op> <path>: <reason>".
class FileError : public ErrorDetail {
 public:
  FileError(std::string op, std::string path, int err) : op_(std::move(op)), path_(std::move(path)), errno_(err) {}
  std::string message() const override;
  int code() const { return errno_; }

 private:
  std::string op_, path_;
  int errno_;
};

Error fileError(std::string op, std::string path, int err);
// True when the error says the file does not exist.
bool isNotExist(const Error& e);

// The clean-up and the absolute form of a path, as base has them.
using ks::absPath;
using ks::cleanPath;
using ks::PathForm;
// Folder part and last element of a path ("." and the path for a bare name).
// The last element ignores trailing slashes ("a/b/" gives "b"); a path of
// slashes alone gives "/" and an empty one ".", so a name that is sent (an
// upload's part, an archive's file name) is never empty.
std::string dirName(std::string_view p);
std::string baseName(std::string_view p);
std::string joinPath(std::string_view a, std::string_view b);
// The folder part of a path as written, nothing of it cleaned ("/" for a
// path in the top folder, "." for a bare name): where ".." after a link must
// stay for the walk that takes it as the system does.
std::string folderAsGiven(std::string_view p);

// The whole of a regular file (at most 1 MiB). A missing file gives a
// FileError that isNotExist() recognises; a folder "read <path>: is a
// directory"; other special files are refused without being opened for a
// blocking read. `owner`, when given, gets the owner of the file read.
Result<std::string> readRegularFile(const std::string& path, const std::string& shownPath, uid_t* owner = nullptr);

// Where a write to the absolute path `abs` lands: the path with every
// symbolic link resolved (the one link walk, link_walk.h), as far as the
// path exists; missing trailing elements are appended to the resolved
// existing part. A path the system could not resolve is given back as it is.
std::string resolvedLocation(const std::string& abs);

// The same location, for the profile file `shown` at `abs`, with every
// folder and symbolic link on the way (a folder's, the file's, each of a
// chain) judged by the one test of a path another user could change
// (judgePath, the way alone: the file itself is judged on what is read,
// refuseForeignOwner, and a loose mode is warned of) before it is followed.
// Whoever could change the way chooses where this user's token is read from
// or written to: a folder of another user's, one others may write that is
// not sticky ("profile file <shown>: the folder <folder> on its path is
// owned by user <name>, not by you: refusing to use it", "... is writable by
// group or others and not sticky: refusing to use it; run chmod go-w
// <folder>"), and a link in a folder others may
// write made by neither this user nor root, whatever the kernel's
// protected_symlinks says ("profile file <shown>: the symbolic link <link> is
// owned by user <name>, not by you or the owner of <folder>: refusing to
// follow it"). More than 40 links give "open <shown>: too many levels of
// symbolic links", as the kernel's open would.
Result<std::string> resolveTrustedLinks(const std::string& abs, const std::string& shown);
// The same walk, holding the deepest folder of the profile file's way that
// exists where the walk reached it (the file's own, or the one its missing
// folders are to be made in, `missing` in order), for a save that makes its
// folders, its temporary and the rename beneath that folder: the bytes land
// where the walk judged, whatever is put under the names of the way
// afterwards. None held (`folder` empty) where the walk could not hold it.
// `checkoutLinks`: a save's, whose way is judged on that same walk by the
// writers' checkout rule too (userFileLocation's, without its test of who
// placed a link, which the way's own rule makes): a link
// below a checkout's root that leads out of it, ".." after one, or a way
// into its .git, refused after the way's own faults, as
// "refusing to write <shown>: ...".
// Where the walk holds none, a save writes nothing: `notAFolder` names the
// file on the way its mkdir -p fails on, else `folderError` is the errno its
// temporary's create fails with.
struct TrustedLocation {
  std::string path;
  UniqueFd folder;
  std::vector<std::string> missing;
  std::string name;
  int folderError = 0;
  std::string notAFolder;
};
Result<TrustedLocation> resolveTrustedLocation(const std::string& abs, const std::string& shown,
                                               bool checkoutLinks = false);
// The location's missing folders made beneath the folder it holds (the one
// mkdir -p, makeFoldersIn), each with mkdirat and opened without following
// a link (a folder swapped for a link
// meanwhile fails the step: "mkdir <path>: not a directory"), made ones
// getting exactly `mode`; the location then holds the file's own folder.
// Nothing is done where it holds none.
Error makeTrustedFolders(TrustedLocation& at, unsigned mode);
// The whole of the regular file `name` in the folder held as `folder`,
// opened beneath it without following a link, as readRegularFile reads and
// words it.
Result<std::string> readRegularFileIn(int folder, const std::string& name, const std::string& shownPath);

// The refusal of a profile file `shown` (absolute `abs`, found at `real`)
// owned by `owner`, another user than this one and root: whoever owns it
// chooses where the token goes. "profile file <shown> is owned by user <name>,
// not by you: refusing to use it" (", which leads to <real>," after the path
// when links were followed); the user's name where the user database knows
// it, else the number. No error for this user's file or root's.
Error refuseForeignOwner(const std::string& shown, const std::string& abs, const std::string& real, uid_t owner);

// Where `path` leads with every symbolic link resolved (the one link walk,
// link_walk.h, failing where the system's resolution of the path fails), and
// whether that is `folder` (resolved the same way) or lies below it
// (atOrBelow): the one test of a file
// that may be reached through links only while they stay inside the folder
// it was found in. A path or folder that cannot be resolved gives the
// FileError of the resolution ("resolve <path>: <reason>"), its code() the
// errno.
struct ResolvedPath {
  std::string path;
  bool inside = false;
};
Result<ResolvedPath> resolveWithin(const std::string& path, const std::string& folder);

}  // namespace ks::config

namespace ks::config {

// How the links on the way to a file the user named are taken (an export, an
// archive, a starter project, a contract or plan file).
struct UserFileRule {
  // A link as the path's last part is written through (true), or replaced
  // by the new file as a rename replaces it (false). Replaced or not, it is
  // judged by where it leads: a checkout's link out of it is refused.
  bool throughFinalLink = true;
  // A folder (absolute) below which no link at all is followed, as a starter
  // project's files land only where their names say; "" for none.
  std::string noLinksBelow = {};
};

// Where a write to the absolute path `abs` (`shown` in messages) lands, each
// link on the way judged before it is followed (walkLinks): the one rule of
// every writer of a path the user named. A cloned repository chooses its
// links, so inside a git checkout a link below the checkout's root whose
// target leads out of it is refused: "refusing to write <shown>: the symbolic
// link <link> leads out of the checkout <root>". A link that stays inside,
// and any link outside a checkout, is followed, but for another user's link
// in a sticky folder that others may write (owned by neither this user nor
// the folder's owner), their choice of where the bytes land: "refusing to
// write <shown>: the symbolic link <link> is owned by user <name>, not by you
// or the owner of <folder>", another user's link (neither this user's nor
// root's) anywhere else that leads to what is this user's ("... is owned by user <name>, not by you"), and a
// path whose links lead into the checkout's
// .git folder (userReadWalk says how). Below `rule.noLinksBelow`
// every link is refused: "refusing to write <shown>: <link> is a symbolic
// link, and nothing is written through a link below <folder>". Missing parts
// are appended to the part that exists; more than 40 links give "open
// <shown>: too many levels of symbolic links".
Result<std::string> userFileLocation(const std::string& abs, const std::string& shown, const UserFileRule& rule = {});

// The one walk of a read of `path` (relative ones from the resolved folder
// `from`; `shown` in messages), each link on the way judged on the walk
// before it is followed by the writers' rule above: inside a git checkout a
// link below its root that leads out of it is refused, and so is a walk that
// passes such a link and then ends outside the checkout (".." after a link is
// taken from where the link led, as the system takes it): "refusing to read
// <shown>: the symbolic link <link> leads out of the checkout <root>";
// another user's link as above. Writers and readers alike refuse a path
// whose links lead into a checkout's own .git folder ("refusing to
// <write|read> <shown>: the symbolic link <link> leads into the checkout's
// .git folder <root>/.git"), where git never goes through its work tree's
// links and a hook or its config runs programs; a path named into .git
// without a link is the user's own. The walk comes back holding what it
// reached (link_walk.h), for the reader to open from it and nothing else; a
// walk that met nothing at some part, or could not be resolved, is given
// back for the reader to fail as the open would. The files that never leave
// are the reader's to refuse (config/user_reads.h).
Result<LinkWalk> userReadWalk(const std::string& path, const std::string& from, const std::string& shown);

// The folder `abs` and its missing parents, made only where its links
// allow (userFileLocation, the folder's own link followed): each made with
// mkdirat beneath the folder the walk held and opened without following a
// link, so a folder swapped for a link meanwhile fails the step ("mkdir
// <path>: not a directory") rather than being followed; new folders get
// 0777 less the umask.
Error mkdirUserFolder(const std::string& abs, const std::string& shown, const UserFileRule& rule = {});

// The file a write to a user-named path replaces, and the mode it gets: an
// existing regular file's own narrowed to `newMode`, else `newMode` less the
// umask, judged by an fstatat of the entry in the folder the walk held.
// Anything else there is refused: "write <shown>: not a regular file" ("is a
// directory" for a folder). The target holds that folder (`folder`, its
// entry `name`): a write lands beneath it (openUserFile) and nowhere else,
// whatever is put under the names of the way after the judgement. A folder
// of the path still missing holds none (`folderError`): the write fails as
// its create would ("create <path>: no such file or directory").
struct UserFileTarget {
  std::string path;
  unsigned mode = 0;
  UniqueFd folder;
  std::string name;
  int folderError = 0;
};
Result<UserFileTarget> userFileTarget(const std::string& abs, const std::string& shown, unsigned newMode = 0666,
                                      const UserFileRule& rule = {});
// The temporary of `file` made beneath the target's folder, to replace its
// entry (AtomicFile::OpenIn; a final link there replaced by the rename).
Error openUserFile(AtomicFile& file, const UserFileTarget& target);
// userFileTarget, then the bytes replace the file whole beneath the folder
// it holds (openUserFile).
Error writeUserFile(const std::string& abs, const std::string& shown, std::string_view data, unsigned newMode = 0666,
                    const UserFileRule& rule = {});

// The one mkdir -p (makeFolders, base/atomic_file.h) with the store's file
// errors: the folder and its missing parents; folders it creates get
// exactly `mode` (the umask does not widen or narrow it), existing ones
// keep theirs. Fails with "mkdir <path>: <reason>" ("chmod ..." for the
// mode).
Error mkdirAll(const std::string& abs, unsigned mode);

}  // namespace ks::config
