#include "config/run_profile.h"

namespace ks::config {

Result<Profile> RunProfile::get() { return ask(false); }

Result<Profile> RunProfile::getQuietly() { return ask(true); }

Result<Profile> RunProfile::ask(bool quiet) {
  std::lock_guard lock(mu_);
  if (!loaded_ || loadedAtWrites_ != store_.Writes()) {
    loaded_ = store_.HoldingWarnings(&heldWarnings_).Load();
    // Read after the load: a legacy profile it imported is already in the
    // file the next load would read.
    loadedAtWrites_ = store_.Writes();
  }
  if (!quiet) {
    for (const std::string& text : heldWarnings_) store_.warnf(text);
    heldWarnings_.clear();
  }
  return *loaded_;
}

}  // namespace ks::config
