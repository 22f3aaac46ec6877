// Timestamps as the platform writes them, read to the nanosecond and
// printed back in RFC 3339 with whole seconds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ks {

// Points in time, UTC, to the nanosecond.
using UTCTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2024-05-01T10:00:00", with an optional fraction of a second and an
// optional zone ("Z" or "+hh:mm"); a text without a zone is UTC. Blanks
// around it are ignored. "empty timestamp", "unrecognized timestamp %q" or
// "timestamp %q is out of range" otherwise.
Result<UTCTime> parseAPITimestamp(std::string_view text);
// RFC 3339 in UTC with whole seconds: 2024-05-01T10:00:00Z.
std::string formatUTCSeconds(UTCTime t);

}  // namespace ks
