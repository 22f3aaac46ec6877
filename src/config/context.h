// The run's context: what every command entry receives besides its words and
// streams. It carries the run's Store and the environment seam; it has no
// deadline and is never cancelled (commands that need a deadline set one on
// their own copy).
#pragma once

#include <chrono>
#include <optional>

#include "base/env.h"
#include "config/profile.h"

namespace ks::config {

struct Context {
  const Env* env = nullptr;  // never null once RunWithIO made it
  std::optional<Store> store;
  // Absolute deadline for platform calls made under this context.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  const Env& environment() const;
};

Context WithStore(Context ctx, Store s);
// The Store found in the context, or the zero Store.
Store StoreFrom(const Context& ctx);
Context WithTimeout(Context ctx, std::chrono::milliseconds d);

}  // namespace ks::config
