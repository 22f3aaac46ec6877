// Exclusive advisory locks (flock) on folders, held for as long as the
// object lives, so that two runs rewriting the same files take turns instead
// of interleaving. The folder itself is locked: no lock file is left behind
// to be mistaken for content or to outlive the folder's owner.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ks {

class FolderLocks {
 public:
  FolderLocks() = default;
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;
  FolderLocks(FolderLocks&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }
  ~FolderLocks();

  // Waits for the lock of every folder named. They are taken in the order of
  // their device and inode, whatever order they are named in, so two runs
  // whose sets overlap never wait on each other in a circle; a folder named
  // twice (or by two paths) is locked once. A folder that does not exist is
  // skipped, and so is one that may not be opened for reading or one on a
  // file system that keeps no such locks (some network mounts), which then
  // runs unguarded. Errors read
  // "lock <folder>: <reason>"; on an error no lock is held.
  Error Acquire(const std::vector<std::string>& folders);
  void Release();
  // How many folders are locked.
  size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

}  // namespace ks
