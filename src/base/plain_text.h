// Plain (non-JSON) text for a person's terminal, built from the program's
// own fixed texts and values from outside (a server's reply, a file name,
// the environment). Every value is escaped as it goes in (escapeControls),
// never the fixed text, so a caller cannot forget it and a hostile value can
// neither end a line, forge another one (an ERROR line overwritten by a
// carriage return), nor send control sequences such as a clipboard write.
#pragma once

#include <cstddef>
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

// The most of a file's content a message quotes: a line, key or value read
// from a file can hold a secret (a link to /proc/self/environ puts the whole
// environment on one line), and an error ends up in logs.
inline constexpr size_t kQuotedContentChars = 80;

// The first `limit` characters of a file's content and whether more
// followed. A character is a whole UTF-8 sequence, or one byte of invalid
// UTF-8, so the cut never splits a sequence.
struct ContentHead {
  std::string_view kept;
  size_t chars = 0;  // the characters kept
  bool cut = false;
};
ContentHead contentHead(std::string_view content, size_t limit = kQuotedContentChars);

// How an excerpt is escaped: as %q quotes (quote(), in double quotes) or for
// a plain line, inside a quotation the message already has (escapeControls).
enum class Excerpt { Quoted, Bare };

// What a message shows of a file's content: at most kQuotedContentChars
// characters of it, escaped, with "..." where it was cut (inside the quotes
// of the quoted form). The characters are counted in the content, before
// escaping, and each is then shown escaped whole: a cut never falls inside
// an escape, and 80 control bytes show as 80 escapes. A shorter content is
// shown exactly as quote() or escapeControls() shows it.
std::string excerpt(std::string_view content, Excerpt form = Excerpt::Quoted);

}  // namespace ks
