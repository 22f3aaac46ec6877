// Plain (non-JSON) text for a person's terminal, built from the program's
// own fixed texts and values from outside (a server's reply, a file name,
// the environment). Every value is escaped as it goes in (escapeControls),
// never the fixed text, so a caller cannot forget it and a hostile value can
// neither end a line, forge another one (an ERROR line overwritten by a
// carriage return), nor send control sequences such as a clipboard write.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/strings.h"

namespace ks {

class PlainText {
 public:
  // `fixed` (the program's own text, its line breaks included) with its
  // verbs filled as format() fills them, each text value escaped first.
  PlainText& add(std::string_view fixed, std::initializer_list<Arg> values = {});
  // A whole text from outside, escaped (an error's message, which quotes
  // what it met).
  PlainText& addOutside(std::string_view text);

  const std::string& str() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const PlainText& text);

}  // namespace ks
