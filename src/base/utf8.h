// UTF-8 decoding and encoding.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace ks::utf8 {

inline constexpr char32_t kInvalid = 0xFFFD;

// The first code point of s and its length in bytes. Invalid or truncated
// sequences, overlong forms and surrogates give (kInvalid, 1); an empty s
// gives (kInvalid, 0). A literal U+FFFD in the input gives (0xFFFD, 3).
std::pair<char32_t, size_t> decode(std::string_view s);
// The last code point of s and its length; the same rules.
std::pair<char32_t, size_t> decodeLast(std::string_view s);
void append(std::string& out, char32_t r);
bool valid(std::string_view s);

}  // namespace ks::utf8
