// Exclusive advisory locks (flock) on folders, held for as long as the
// object lives, so that two runs rewriting the same files take turns instead
// of interleaving. The folder itself is locked: no lock file is left behind
// to be mistaken for content or to outlive the folder's owner. Where other
// users may open the folder (and so hold its lock), a private lock file
// inside a folder of ours is locked instead (AcquireFile). No wait is
// unbounded: a lock still held when the wait ends is an error naming it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ks {

// The longest wait for a lock, Claude Code's own lock on its file included
// (mcplifecycle/agent_config.h): a run that holds one longer (or another user holding it for ever) makes
// the waiting run fail, naming the lock, rather than hang.
inline constexpr std::chrono::milliseconds kLockWait{11000};

class FolderLocks {
 public:
  explicit FolderLocks(std::chrono::milliseconds wait = kLockWait) : wait_(wait) {}
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;
  FolderLocks(FolderLocks&& other) noexcept : fds_(std::move(other.fds_)), wait_(other.wait_) { other.fds_.clear(); }
  ~FolderLocks();

  // Waits for the lock of every folder named. They are taken in the order of
  // their device and inode, whatever order they are named in, so two runs
  // whose sets overlap never wait on each other in a circle; a folder named
  // twice (or by two paths) is locked once. A folder that does not exist is
  // skipped, and so is one that may not be opened for reading or one on a
  // file system that keeps no such locks (some network mounts), which then
  // runs unguarded. Errors read "lock <folder>: <reason>", and for a lock
  // still held at the end of the wait "lock <folder>: held by another
  // process for 11s"; on an error no lock is held.
  Error Acquire(const std::vector<std::string>& folders);
  // Waits for the lock of the file `path` alone, made (0600) when missing:
  // a file only this user may open, so no other user can hold its lock. A
  // link there, or a file of another user or that others may open, is
  // refused ("lock <path>: not a private lock file"). Errors as Acquire's.
  Error AcquireFile(const std::string& path);
  void Release();
  // How many folders are locked.
  size_t size() const { return fds_.size(); }

 private:
  // The lock of `fd`, waiting at most wait_; 0 or the errno (EWOULDBLOCK for
  // a wait that ran out).
  int lockWithin(int fd) const;

  std::vector<UniqueFd> fds_;
  std::chrono::milliseconds wait_;
};

}  // namespace ks
