// The one opener of a read of a path the user named: a body, a payload, a
// contract, a plan, an archive or a file to upload, a folder to pack or
// compare. Every command that reads a path from its words goes through it.
#pragma once

#include <sys/stat.h>
#include <cstddef>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/file_read.h"
#include "base/link_walk.h"
#include "base/unique_fd.h"
#include "config/profile.h"
#include "config/secret_files.h"

namespace ks::config {

// A read refused because the file never leaves (WithheldFiles): "refusing to
// read <shown>: <why>", where `why` is withheldReason's. A caller that has
// always worded this refusal its own way keeps `why`.
class WithheldRead : public ErrorDetail {
 public:
  WithheldRead(std::string shown, Withheld withheld) : shown_(std::move(shown)), withheld_(std::move(withheld)) {}
  std::string message() const override { return "refusing to read " + shown_ + ": " + why(); }
  std::string why() const { return withheldReason(withheld_); }
  const Withheld& withheld() const { return withheld_; }

 private:
  std::string shown_;
  Withheld withheld_;
};

// A file (or folder) the gate judged, opened from the walk that judged it:
// every reader reads or sends from `fd`, and nothing opens the path by name
// again, so what is put under the name meanwhile is never what is read.
struct UserFile {
  UniqueFd fd;
  // Its fstat, the very file judged.
  struct stat st {};
  // The name the system knows it by ("pipe:[n]" for a pipe).
  std::string at;
};

// How a user-named path is opened.
struct UserOpen {
  // A pipe, FIFO or /dev/stdin is waited for, to be read to its end (a body
  // streamed in); else everything is opened without blocking, so a FIFO
  // under the name cannot hang the run. A device is opened without blocking
  // either way, for the reader to refuse all but a terminal unread.
  bool streams = false;
};

// A repository chooses its links and the user only the name, so every read of
// a user-named path is judged before anything is read or sent: its links by
// the rule of the writers (userReadWalk: none below a checkout's root that
// leads out of it or into its .git, no ".." after one out of the checkout,
// none of another user's in a folder others may write), on the one walk
// that opens each step without following a link, and the file that walk
// reached by what never leaves (WithheldFiles: a
// profile by device and inode, a credential name in the path as given, in
// the folders its links lead through or as the name it leads to, a
// process's environment), named directly or not. The name judged is the one
// the system knows the file by, from the same open as the file itself. Paths
// outside any checkout, links that stay inside one, pipes and /dev/stdin are
// read as the system opens them.
class UserReads {
 public:
  // The run's store says which files never leave and the working folder
  // relative paths are taken from.
  explicit UserReads(const Store& store);
  // The same from what never leaves, made already, and the working folder.
  UserReads(WithheldFiles withheld, std::string cwd) : withheld_(std::move(withheld)), cwd_(std::move(cwd)) {}

  // The file `path` names (as given, relative ones from the working folder)
  // opened for reading from the one walk that judged it (a folder too, as
  // O_RDONLY opens one), or the refusal. A path that leads nowhere fails as
  // the open would: a FileReadError of fault Open with the errno, for the
  // caller to word in its own context (describe(path)).
  Result<UserFile> open(const std::string& path, UserOpen how = {}) const;

  // The judgement of open alone, nothing opened for reading (a FIFO's
  // writer is not let on): a caller that refuses before it asks the platform
  // anything, and reads later. `reached`, when given, gets the fstat of what
  // the walk reached, for a caller that refuses a kind of file then too.
  Error check(const std::string& path, struct stat* reached = nullptr) const;

  // open, then the whole file as readFileBounded reads it (its errors are
  // the read's FileReadError), from the descriptor opened.
  Result<FileContent> read(const std::string& path, size_t maxBytes, FileReadOptions options = {}) const;

  const WithheldFiles& withheld() const { return withheld_; }

 private:
  Error judge(const std::string& path, const std::string& at, const struct stat& st) const;
  // The one walk of `path`, judged: what it reached (its fstat `st`, the
  // name the system knows it by `named`), or the refusal.
  Result<LinkWalk> judged(const std::string& path, struct stat& st, std::string& named) const;

  WithheldFiles withheld_;
  std::string cwd_;
};

}  // namespace ks::config
