/*
 * Trims, splits, joins, quotes and formats text held as UTF-8 bytes. Code that depends on what a
 * character is walks the bytes with utf8::decode and advances by the length it returns, while case
 * changes, prefixes and separators work on plain bytes. Message values pass through formatValues,
 * which turns each argument into text, sends it through quote() for %q and, for formatEscaped,
 * through escapeControls() last. No call leaves state behind for the next. trimView returns a view
 * into its argument, so the caller's bytes must outlive the result.
 */
#include "base/strings.h"

#include "base/utf8.h"

namespace ks {
namespace {


// Printable as a quoted text shows it: letters, marks, numbers, punctuation,
// symbols and the ASCII space; not other spaces, controls, format characters,
// private-use code points or non-characters.
bool isPrintable(char32_t r) {
  // ASCII is settled by the first two tests. Past them only refused ranges are listed, so a code
  // point that no range names counts as printable, even an unassigned one.
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (isUnicodeSpace(r)) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // Each plane ends in two non-characters, and the mask catches both at once: 0x1FFFE and 0x1FFFF
  // both give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  return true;
}

const char* kHex = "0123456789abcdef";

// Writes the lowest `digits` hex digits of v, highest first and padded with zeros: 0x7F with 4
// digits gives 007f. Higher digits would be dropped silently, so a caller must choose a width that
// holds the value.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

}  // namespace

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimView(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    // An invalid byte decodes to utf8::kInvalid, which is no space, so trimming stops at it and
    // keeps it. A length of 0 must also break, or b would stand still and the loop never end.
    auto [r, n] = utf8::decode(s.substr(b));
    if (n == 0 || !isUnicodeSpace(r)) break;
    b += n;
  }
  size_t e = s.size();
  // Bounded by b, not 0: in a text of spaces only, the first loop has already moved b to the end,
  // and the result is an empty view.
  while (e > b) {
    auto [r, n] = utf8::decodeLast(s.substr(b, e - b));
    if (n == 0 || !isUnicodeSpace(r)) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

bool isBlank(std::string_view s) { return trimView(s).empty(); }

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// substr shortens its count to what s holds, so an s shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool endsWith(std::string_view s, std::string_view p) {
  // The size test must come first: with a longer p the subtraction would wrap round and substr
  // would throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator is found at every position without moving start, which would loop forever,
  // so the text comes back whole.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    // The rest is added even when empty, so n separators always give n + 1 parts: "a,,b" gives
    // "a", "", "b", and an empty text gives one empty part.
    if (i == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, i - start));
    start = i + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string shellWord(std::string_view w) {
  constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+=:,@%";
  // An empty word needs the quotes too, since a bare one would vanish from the command line.
  if (!w.empty() && w.find_first_not_of(kPlain) == std::string_view::npos) return std::string(w);
  std::string out = "'";
  // No escape works inside single quotes, so each quote closes the text, adds an escaped quote and
  // opens it again: it's becomes 'it'\''s'.
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string trimTrailingSlashes(std::string_view s, SlashTrim form) {
  const size_t keep = form == SlashTrim::KeepRoot ? 1 : 0;
  while (s.size() > keep && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = utf8::decode(s.substr(i));
    // Both tests are needed: a genuine U+FFFD in the text also decodes to kInvalid, but is three
    // bytes long and is kept as a character.
    if (r == utf8::kInvalid && n == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

namespace {

// Narrower than the opposite of isPrintable: only what could break the line, drive the terminal or
// reorder the text counts, so a zero-width or no-break space passes unchanged.
bool isControlForLine(char32_t r) {
  if (r < 0x20 || r == 0x7F) return true;
  if (r >= 0x80 && r <= 0x9F) return true;
  if (r >= 0x202A && r <= 0x202E) return true;
  if (r >= 0x2066 && r <= 0x2069) return true;
  return false;
}

}  // namespace

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    auto [r, n] = utf8::decode(s.substr(i));
    if (r == utf8::kInvalid && n == 1) {
      out += "\\x";
      appendHex(out, c, 2);
      ++i;
      continue;
    }
    // Since backslashes are not doubled, a real newline and a typed backslash followed by n come
    // out alike; the result is for reading, not for decoding back.
    if (!isControlForLine(r)) {
      out.append(s.substr(i, n));
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x80) {
      out += "\\x";
      appendHex(out, r, 2);
    } else {
      out += "\\u";
      appendHex(out, r, 4);
    }
    i += n;
  }
  return out;
}

std::string stripControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto [r, n] = utf8::decode(text);
    std::string_view bytes = text.substr(0, n);
    text.remove_prefix(n);
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F)) continue;
    // Comparing the bytes tells a broken sequence from a U+FFFD that was really in the text, which
    // is copied below.
    if (r == utf8::kInvalid && bytes != "\xEF\xBF\xBD") {
      utf8::append(out, utf8::kInvalid);
      continue;
    }
    out += bytes;
  }
  return out;
}

std::string byteSize(uint64_t n) {
  static const struct {
    uint64_t unit;
    const char* name;
  } kUnits[] = {{uint64_t(1) << 40, "TiB"}, {uint64_t(1) << 30, "GiB"}, {uint64_t(1) << 20, "MiB"}, {1024, "KiB"}};
  // Largest unit first, and only an exact multiple counts: 1536 MiB is no whole number of GiB, so
  // it stays "1536 MiB", while 1536 prints as "1536 bytes".
  for (const auto& u : kUnits)
    if (n >= u.unit && n % u.unit == 0) return std::to_string(n / u.unit) + " " + u.name;
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

namespace {

// format()'s verbs; with `escape`, each value's text escaped once its verb
// made it (a quoted one after quote(), for what quote() keeps).
std::string formatValues(std::string_view fmt, std::initializer_list<Arg> args, bool escape) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto it = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A percent sign at the very end has no verb after it and is printed as it is.
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (it == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // Arguments are used strictly in order, one for each verb. Their text is appended without
    // being scanned again, so a percent sign inside a value is never taken for a verb.
    const FormatArg& a = (it++)->v;
    std::string text = std::holds_alternative<int64_t>(a) ? std::to_string(std::get<int64_t>(a))
                                                          : std::string(std::get<std::string_view>(a));
    if (verb == 'q') text = quote(text);
    // Escaping after quote() does not double its backslashes, because escapeControls keeps them.
    out += escape ? escapeControls(text) : text;
  }
  return out;
}

}  // namespace

std::string format(std::string_view fmt, std::initializer_list<Arg> args) { return formatValues(fmt, args, false); }

std::string formatEscaped(std::string_view fmt, std::initializer_list<Arg> args) {
  return formatValues(fmt, args, true);
}

}  // namespace ks
