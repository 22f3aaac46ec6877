// SHA-256 digests as 64 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace ks {

std::string sha256Hex(std::string_view data);

}  // namespace ks
