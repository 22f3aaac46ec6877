// How a command that waits on the platform passes time between polls. Every
// wait (export jobs, device logins, view builds) takes one, so tests replace
// the sleep and run in milliseconds.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "flags/flags.h"

namespace ks::cli {

// wait() blocks until the delay has passed (true) or the deadline came first
// (false).
struct PollTimer {
  std::function<bool(flags::Duration delay, std::optional<std::chrono::steady_clock::time_point> deadline)> wait;
  // The timer that really sleeps.
  static PollTimer real();
};

}  // namespace ks::cli
