/*
 * Builds terminal text in which outside values are escaped as they are appended, and cuts quoted
 * file content by characters. contentHead finds the cut on the raw bytes, and excerpt escapes only
 * what was kept.
 */
#include "base/plain_text.h"

#include <algorithm>
#include <ostream>

#include "base/utf8.h"

namespace ks {

PlainText& PlainText::add(std::string_view fixed, std::initializer_list<Arg> values) {
  text_ += formatEscaped(fixed, values);
  return *this;
}

PlainText& PlainText::addOutside(std::string_view text) {
  text_ += escapeControls(text);
  return *this;
}

ContentHead contentHead(std::string_view content, size_t limit) {
  size_t at = 0;
  size_t chars = 0;
  // At least one byte is passed each round, so the loop ends whatever decode reports.
  for (; at < content.size() && chars < limit; ++chars)
    at += std::max<size_t>(1, utf8::decode(content.substr(at)).second);
  return {content.substr(0, at), chars, at < content.size()};
}

std::string excerpt(std::string_view content, Excerpt form) {
  const ContentHead head = contentHead(content);
  if (form == Excerpt::Bare) return escapeControls(head.kept) + (head.cut ? "..." : "");
  std::string out = quote(head.kept);
  // Goes in before the closing quote, the last byte of quote()'s result.
  if (head.cut) out.insert(out.size() - 1, "...");
  return out;
}

std::ostream& operator<<(std::ostream& out, const PlainText& text) { return out << text.str(); }

}  // namespace ks
