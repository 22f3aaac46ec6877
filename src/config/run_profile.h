// The run's effective profile, read from its file once rather than at every
// place a command needs it (a call, the staleness check, the hints after it).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/profile.h"

namespace ks::config {

// Loaded from the run's store at the first ask and kept: every later ask gets
// the same profile, or the same error. A profile file written through any
// copy of the store (a login, a configure) makes the next ask load again, so
// a command sees its own writes. The configuration warnings of a load are
// printed by the first ask that is not quiet, exactly as the load would have
// printed them.
class RunProfile {
 public:
  explicit RunProfile(Store store) : store_(std::move(store)) {}
  RunProfile(const RunProfile&) = delete;
  RunProfile& operator=(const RunProfile&) = delete;

  Result<Profile> get();
  // The same answer, keeping the load's warnings for a later get().
  Result<Profile> getQuietly();

 private:
  Result<Profile> ask(bool quiet);

  std::mutex mu_;
  const Store store_;
  std::optional<Result<Profile>> loaded_;
  uint64_t loadedAtWrites_ = 0;  // the store's write count once loaded_ was read
  std::vector<std::string> heldWarnings_;
};

}  // namespace ks::config
