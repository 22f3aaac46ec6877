// The media type of a file from its first 512 bytes, as browsers sniff it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ks {

// The media type of a file from its first 512 bytes, as browsers sniff it
// ("text/plain; charset=utf-8", "image/png", ...); an empty file is
// "application/octet-stream".
Result<std::string> detectContentType(const std::string& path);
// The sniffing itself, on bytes already read (at most 512 are looked at).
std::string sniffContentType(std::string_view data);

}  // namespace ks
