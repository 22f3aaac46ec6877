#include "base/plain_text.h"

#include <ostream>

namespace ks {

PlainText& PlainText::add(std::string_view fixed, std::initializer_list<Arg> values) {
  // format()'s verbs, with each text escaped on its way in; a quoted one is
  // escaped by quote() already, and then for what quote() keeps (the
  // bidirectional overrides).
  std::initializer_list<Arg> none;
  const Arg* it = values.begin();
  for (size_t i = 0; i < fixed.size(); ++i) {
    char c = fixed[i];
    if (c != '%' || i + 1 == fixed.size()) {
      text_ += c;
      continue;
    }
    char verb = fixed[++i];
    if (verb == '%' || it == values.end()) {
      text_ += format(std::string_view(&fixed[i - 1], 2), none);
      continue;
    }
    const FormatArg& a = (it++)->v;
    if (std::holds_alternative<int64_t>(a)) {
      text_ += std::to_string(std::get<int64_t>(a));
      continue;
    }
    std::string_view value = std::get<std::string_view>(a);
    text_ += escapeControls(verb == 'q' ? quote(value) : value);
  }
  return *this;
}

PlainText& PlainText::addOutside(std::string_view text) {
  text_ += escapeControls(text);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const PlainText& text) { return out << text.str(); }

}  // namespace ks
