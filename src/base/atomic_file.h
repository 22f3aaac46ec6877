// Replacing a file so that readers see the old bytes or the new ones, never a
// mix: the bytes go to a temporary file in the target's folder, are flushed
// to disk, and the temporary is renamed over the target. On any failure the
// temporary is removed and the target is untouched.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ks {

// A failed step of a replacement, with the errno it met. The text is the one
// AtomicFile's errors have always read; a caller that tells its users which
// step failed on which temporary reads step(), code() and tempPath() instead.
class AtomicFileError : public ErrorDetail {
 public:
  enum class Step { Create, Secure, KeepOwner, Write, Sync, Close, Rename };
  AtomicFileError(Step step, int err, std::string tempPath, std::string text)
      : step_(step), errno_(err), temp_(std::move(tempPath)), text_(std::move(text)) {}
  std::string message() const override { return text_; }
  Step step() const { return step_; }
  int code() const { return errno_; }
  // The temporary's path; its template (the six 'X' still in it) when it
  // could not be made. The file itself is gone by the time the error is seen.
  const std::string& tempPath() const { return temp_; }

 private:
  Step step_;
  int errno_;
  std::string temp_, text_;
};

// A temporary beside `target`, written in pieces and then committed. The
// destructor removes the temporary unless Commit succeeded.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary with `mode` (exact, whatever the umask). Errors
  // read "create <target>: <reason>". `tempName` is the temporary's name:
  // six 'X', which become letters or digits, and what follows them stays
  // (".app-XXXXXX.tmp"). By default it is a dot, the target's name, a dot
  // and the six; only those default names are known to isAtomicTemporaryOf
  // and removeAtomicTemporaries (isTemporaryNamed and
  // removeTemporariesNamed know any).
  // The target's folder is looked up by its name once, links followed, and
  // held: the temporary is made, renamed and removed beneath it (OpenIn).
  Error Open(const std::string& target, unsigned mode, std::string_view tempName = {});
  // The same in the folder held open as `folder` (any descriptor of it,
  // O_PATH too), to replace its entry `name`: nothing is looked up by a path
  // again, so the bytes land in that folder whatever is put under the names
  // of the way meanwhile. The temporary is made O_EXCL and O_NOFOLLOW. A
  // final link named `name` is replaced by the rename. `target` is the path
  // the errors and tempPath() name.
  Error OpenIn(int folder, const std::string& name, const std::string& target, unsigned mode,
               std::string_view tempName = {});
  // Gives the temporary this owner and group, so that a rewrite (by root,
  // say, in another user's home) does not hand the user's file to someone
  // else. Nothing is changed when the temporary already has them. When the
  // change is not allowed the temporary is removed and the error reads
  // "keep owner <uid>:<gid> of <target>: <reason>".
  Error KeepOwner(uid_t owner, gid_t group);
  Error Write(std::string_view data);
  // fsync, rename over the target, fsync of the folder. Errors read
  // "write <target>: <reason>" / "replace <target>: <reason>".
  // `beforeRename` runs once the bytes are on disk, as the last step before
  // the rename: a writer that must not replace a file someone else changed
  // meanwhile looks at it there. Its error removes the temporary and is
  // returned as it is.
  Error Commit(const std::function<Error()>& beforeRename = {});
  // The descriptor of the temporary, for writers that stream into it.
  int fd() const { return fd_.get(); }
  const std::string& tempPath() const { return temp_; }

 private:
  void discard();
  // Removes the temporary and reports the step: "<verb> <target>: <reason>".
  Error fail(AtomicFileError::Step step, int err, const std::string& verb);
  UniqueFd fd_;
  unsigned mode_ = 0;
  // The folder held, the target's name and the temporary's there.
  UniqueFd folder_;
  std::string name_, tempName_;
  std::string target_;
  std::string temp_;
};

// The error Open gives when the temporary for `target` cannot be made in
// its folder (errno `err`): "create <target>: <reason>", the template named.
Error atomicCreateError(const std::string& target, int err, std::string_view tempName = {});

// `mode` less the process's umask, as open(2) and mkdir(2) would create a
// file or folder (AtomicFile and makeFolders set modes exactly). The umask
// is read from /proc/self/status, unchanged; where that cannot be read, it
// is set and at once put back (umask(2) reads no other way).
unsigned lessUmask(unsigned mode);

// The step of makeFolders that failed: `op` ("mkdir", "chmod") on `path`,
// with the system's errno.
struct FolderFault {
  std::string op;
  std::string path;
  int error = 0;
};
// How makeFoldersIn takes the parts of its way.
struct FolderMaking {
  // A missing part is made (false: only opened, a missing one failing the
  // step as the open does, "mkdir <path>: no such file or directory").
  bool make = true;
  // The mode a made folder gets: exactly (`exact`, the umask neither
  // widening nor narrowing it, the folder private until it has it), or less
  // the umask, as mkdir gives it.
  unsigned mode = 0777;
  bool exact = false;
};
// The one `mkdir -p`, beneath the folder held open as `folder` (any
// descriptor of it, O_PATH too; `folderPath` is its path, which faults
// name): each of `parts` in turn made with mkdirat in the folder reached
// before it and opened from there without following a link, so a folder
// swapped for a link meanwhile fails the step ("mkdir <path>: not a
// directory") rather than being followed; ".." among them is the parent of
// the folder reached. Existing folders keep their mode. `out` gets the last
// folder reached; something other than a folder held fails with ENOTDIR
// named as `folderPath`.
std::optional<FolderFault> makeFoldersIn(int folder, const std::string& folderPath,
                                         const std::vector<std::string>& parts, const FolderMaking& how, UniqueFd& out);
// The same from a path: the folder `path` and its missing parents, the
// deepest one there looked up by its name, links on the way followed, and
// the rest made beneath it. Folders it creates get exactly `mode`, existing
// ones keep theirs; something other than a folder on the way fails with
// ENOTDIR. config::mkdirAll gives its fault as the store's file error.
std::optional<FolderFault> makeFolders(const std::string& path, unsigned mode);

// The whole of `data` as the new content of `path`.
Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);
// The same for the entry `name` of the folder held open as `folder`
// (AtomicFile::OpenIn), `target` named in errors.
Error writeFileAtomicIn(int folder, const std::string& name, const std::string& target, std::string_view data,
                        unsigned mode);

// `name` (a bare file name) is a temporary that AtomicFile makes from the
// temporary name `tempName`: its six 'X' became letters or digits.
bool isTemporaryNamed(std::string_view name, std::string_view tempName);
// The same for the default name of a target named `targetName` in the same
// folder: a dot, the target's name, a dot and six letters or digits.
bool isAtomicTemporaryOf(std::string_view name, std::string_view targetName);
// Deletes the temporaries made from `tempName` that a run killed half-way
// left in `folder` (regular files of this user only; links, folders and
// other users' files stay). Returns how many went. Only safe while no other writer using that name is at work.
size_t removeTemporariesNamed(const std::string& folder, std::string_view tempName);
// The same for the default temporaries of `targetName`.
size_t removeAtomicTemporaries(const std::string& folder, std::string_view targetName);

}  // namespace ks
