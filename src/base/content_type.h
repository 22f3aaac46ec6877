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
// The same for the regular file open at `fd` (`shown` in messages), read
// from its start without moving its offset.
Result<std::string> detectContentTypeOf(int fd, const std::string& shown);
// The sniffing itself, on bytes already read (at most 512 are looked at).
std::string sniffContentType(std::string_view data);

}  // namespace ks
