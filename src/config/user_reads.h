// The one opener of a read of a path the user named: a body, a payload, a
// contract, a plan, an archive or a file to upload, a folder to pack or
// compare. Every command that reads a path from its words goes through it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/file_read.h"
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

// A file the gate judged, held open: opening path() opens the very file
// judged, whatever is put under its name meanwhile, for a caller that hands
// the file on to be opened again (an archive hashed, then sent).
class HeldFile {
 public:
  explicit HeldFile(int fd) : fd_(fd) {}
  HeldFile(HeldFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  HeldFile& operator=(HeldFile&&) = delete;
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A repository chooses its links and the user only the name, so every read of
// a user-named path is judged before anything is read or sent: its links by
// the rule of the writers (userReadLocation: none below a checkout's root
// that leads out of it or into its .git, none of another user's in a folder
// others may write), and the file by what never leaves (WithheldFiles: a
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

  // The path to open for a read of `path` (as given, relative ones from the
  // working folder), or the refusal; the file judged by what is there now
  // (a caller that reads it itself, or hands it on to be sent, opens the
  // path given back).
  // `judged`, when given, gets what was judged there (st_ino 0 where
  // nothing is), for a caller that opens the file later to hold it to.
  Result<std::string> open(const std::string& path, struct stat* judged = nullptr) const;

  // open, then the whole file as readFileBounded reads it (its errors are
  // the read's FileReadError), taken only when the file opened is the one
  // judged, by device and inode: "refusing to read <path>: it is no longer
  // the file that was judged".
  Result<FileContent> read(const std::string& path, size_t maxBytes, FileReadOptions options = {}) const;

  // open, then the file held open, taken only when it is the one judged
  // (the refusal read's), opened so that a FIFO cannot hang the open.
  Result<HeldFile> hold(const std::string& path) const;

  const WithheldFiles& withheld() const { return withheld_; }

 private:
  Error judge(const std::string& path, const std::string& at, const struct stat& st) const;

  WithheldFiles withheld_;
  std::string cwd_;
};

}  // namespace ks::config
