// The raw re-indenter: a text known to be valid written as it came (order,
// duplicates, number texts and escapes kept) at another nesting level,
// re-indented or with all white space between tokens removed. Internal to
// the json library; reindentRaw() and compactRaw() are its public face.
#pragma once

#include <string_view>

#include "json/side_by_side_reindent.h"
#include "json/sink.h"

namespace ks::json::detail {

// By the calling thread alone: one pass, no allocation.
void putRawRun(Sink& sink, std::string_view raw, int level, bool pretty);

// Side by side from opts.fromSize bytes on (and on one thread where no
// other can be started), the same bytes either way.
void putRaw(Sink& sink, std::string_view raw, int level, bool pretty, const SideBySideOptions& opts = {});

}  // namespace ks::json::detail
