// Splits a multipart/form-data body into its parts, byte for byte, so tests
// can check what a server received (the fake platform's HTTP library parses
// such bodies itself and drops the part headers it does not understand).
#pragma once

#include <string>
#include <vector>

namespace ks::test {

struct MultipartPart {
  std::vector<std::string> headers;  // "Name: value" lines as sent
  std::string content;
};

// The boundary parameter of a request head's Content-Type; "" when none.
inline std::string multipartBoundary(const std::string& head) {
  const std::string marker = "Content-Type: multipart/form-data; boundary=";
  size_t at = head.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

// The parts between the delimiters; empty when the body does not end with
// the closing delimiter.
inline std::vector<MultipartPart> multipartParts(const std::string& body, const std::string& boundary) {
  std::vector<MultipartPart> parts;
  const std::string close = "\r\n--" + boundary + "--\r\n";
  if (body.size() < close.size() || body.compare(body.size() - close.size(), close.size(), close) != 0) return {};
  const std::string first = "--" + boundary + "\r\n";
  const std::string next = "\r\n--" + boundary + "\r\n";
  if (body.compare(0, first.size(), first) != 0) return {};
  size_t at = first.size();
  const size_t end = body.size() - close.size();
  while (at <= end) {
    size_t stop = body.find(next, at);
    if (stop == std::string::npos || stop > end) stop = end;
    std::string raw = body.substr(at, stop - at);
    MultipartPart p;
    size_t blank = raw.find("\r\n\r\n");
    if (blank == std::string::npos) return {};
    for (size_t line = 0; line < blank;) {
      size_t eol = raw.find("\r\n", line);
      if (eol == std::string::npos || eol > blank) eol = blank;
      p.headers.push_back(raw.substr(line, eol - line));
      line = eol + 2;
    }
    p.content = raw.substr(blank + 4);
    parts.push_back(std::move(p));
    if (stop == end) break;
    at = stop + next.size();
  }
  return parts;
}

}  // namespace ks::test
