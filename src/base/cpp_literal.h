// C++ source text for bytes, used by the build's table generators.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ks {

// The bytes as adjacent C++ string literals, broken every 120 bytes or so.
// Printable ASCII stands for itself; every other byte is a three-digit octal
// escape, which no following character can extend.
inline std::string cppLiteral(std::string_view bytes) {
  std::string out = "\"";
  size_t run = 0;
  for (unsigned char c : bytes) {
    if (run >= 120) {
      out += "\"\n    \"";
      run = 0;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      run += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
      run++;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      run += 4;
    }
  }
  out += '"';
  return out;
}

// The bytes as a std::string expression that keeps every byte, NUL included.
inline std::string cppString(std::string_view bytes) {
  return "std::string(" + cppLiteral(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

}  // namespace ks
