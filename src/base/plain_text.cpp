#include "base/plain_text.h"

#include <ostream>

namespace ks {

PlainText& PlainText::add(std::string_view fixed, std::initializer_list<Arg> values) {
  text_ += formatEscaped(fixed, values);
  return *this;
}

PlainText& PlainText::addOutside(std::string_view text) {
  text_ += escapeControls(text);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const PlainText& text) { return out << text.str(); }

}  // namespace ks
