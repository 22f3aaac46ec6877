// Replacing a file so that readers see the old bytes or the new ones, never a
// mix: the bytes go to a temporary file in the target's folder, are flushed
// to disk, and the temporary is renamed over the target. On any failure the
// temporary is removed and the target is untouched.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ks {

// A temporary beside `target`, written in pieces and then committed. The
// destructor removes the temporary unless Commit succeeded.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary with `mode` (exact, whatever the umask). Errors
  // read "create <target>: <reason>".
  Error Open(const std::string& target, unsigned mode);
  Error Write(std::string_view data);
  // fsync, rename over the target, fsync of the folder. Errors read
  // "write <target>: <reason>" / "replace <target>: <reason>".
  Error Commit();
  // The descriptor of the temporary, for writers that stream into it.
  int fd() const { return fd_; }
  const std::string& tempPath() const { return temp_; }

 private:
  void discard();
  int fd_ = -1;
  std::string target_;
  std::string temp_;
};

// The whole of `data` as the new content of `path`.
Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

}  // namespace ks
