// The run's context: what every command entry receives besides its words and
// streams. It carries the run's Store, the run's profile loaded from it on
// first use, the environment seam and, once dispatched, the command's path;
// it has no deadline and is never cancelled (commands that need a deadline
// set one on their own copy).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"
#include "config/profile.h"

namespace ks::config {

class RunProfile;

struct Context {
  const Env* env = nullptr;  // never null once RunWithIO made it
  std::optional<Store> store;
  // The store's profile, shared by every copy of the context; set together
  // with the store.
  std::shared_ptr<RunProfile> profile;
  // Absolute deadline for platform calls made under this context.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The command path whose handler runs under this context ("workflow
  // delete"): the command table's dispatch sets it, so a handler knows its
  // own usage row without spelling its path. Empty outside a command.
  std::string commandPath;

  const Env& environment() const;
};

// The context with the store `s` and a fresh run's profile for it (the one
// it had belonged to its former store).
Context WithStore(Context ctx, Store s);
// The Store found in the context, or the zero Store.
Store StoreFrom(const Context& ctx);
// The effective profile a command works with: the context's run's profile,
// read from the file at the first ask of the run and the same answer
// (profile or error) afterwards until the store writes a profile file. A
// context without one loads at every ask.
Result<Profile> ProfileFrom(const Context& ctx);
// The same answer, printing none of the load's warnings: they stay for the
// first ProfileFrom.
Result<Profile> QuietProfileFrom(const Context& ctx);
Context WithTimeout(Context ctx, std::chrono::milliseconds d);

}  // namespace ks::config
