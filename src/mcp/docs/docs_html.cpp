// HTML page to readable text, for agents that read the installed docs page
// and the platform playbook.
#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "mcp/docs/docs_roots.h"

namespace ks::mcp {
namespace {

// The pattern is held by pointer because an RE2 object cannot be copied into the array.
struct HTMLPattern {
  const RE2* re;
  const char* replacement;
};

// Compiled once, in the order they are applied.
const std::array<HTMLPattern, 6>& htmlPatterns() {
  // Order matters. Head, script, style and svg blocks go first, contents included; the last
  // pattern removes just the tags and would leave script code and style rules behind as text.
  // Block ends have to become line breaks before that pattern turns them into blanks. The s flag
  // lets a match span several lines.
  static const std::array<HTMLPattern, 6> patterns{{
      {new RE2("(?is)<head[^>]*>.*?</head>"), " "},
      {new RE2("(?is)<script[^>]*>.*?</script>"), " "},
      {new RE2("(?is)<style[^>]*>.*?</style>"), " "},
      {new RE2("(?is)<svg[^>]*>.*?</svg>"), " "},
      {new RE2("(?i)<br\\s*/?>|</(p|div|section|article|li|tr|h[1-6])>"), "\n"},
      {new RE2("(?s)<[^>]+>"), " "},
  }};
  return patterns;
}

struct HTMLEntity {
  const char* name;
  char32_t cp;
};

// The named references a docs page or the playbook uses in practice; the
// names HTML also accepts without a semicolon are marked by `legacy`.
constexpr HTMLEntity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},     {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D},  {"sbquo", 0x201A},  {"bdquo", 0x201E}, {"bull", 0x2022},  {"middot", 0xB7},
    {"larr", 0x2190},   {"rarr", 0x2192},   {"uarr", 0x2191},  {"darr", 0x2193},  {"harr", 0x2194},
    {"rArr", 0x21D2},   {"lArr", 0x21D0},   {"times", 0xD7},   {"divide", 0xF7},  {"deg", 0xB0},
    {"plusmn", 0xB1},   {"para", 0xB6},     {"sect", 0xA7},    {"laquo", 0xAB},   {"raquo", 0xBB},
    {"euro", 0x20AC},   {"pound", 0xA3},    {"yen", 0xA5},     {"cent", 0xA2},    {"iexcl", 0xA1},
    {"iquest", 0xBF},   {"shy", 0xAD},      {"ensp", 0x2002},  {"emsp", 0x2003},  {"thinsp", 0x2009},
    {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},   {"rlm", 0x200F},   {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033}, {"minus", 0x2212},
    {"le", 0x2264},     {"ge", 0x2265},     {"ne", 0x2260},    {"asymp", 0x2248}, {"infin", 0x221E},
    {"check", 0x2713},  {"cross", 0x2717},  {"star", 0x2606},  {"starf", 0x2605}, {"hearts", 0x2665},
    {"frac12", 0xBD},   {"frac14", 0xBC},   {"frac34", 0xBE},  {"sup1", 0xB9},    {"sup2", 0xB2},
    {"sup3", 0xB3},     {"micro", 0xB5},    {"ordf", 0xAA},    {"ordm", 0xBA},    {"not", 0xAC},
    {"macr", 0xAF},     {"acute", 0xB4},    {"cedil", 0xB8},   {"uml", 0xA8},     {"curren", 0xA4},
    {"brvbar", 0xA6},   {"Auml", 0xC4},     {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"auml", 0xE4},
    {"ouml", 0xF6},     {"uuml", 0xFC},     {"szlig", 0xDF},   {"eacute", 0xE9},  {"Eacute", 0xC9},
    {"egrave", 0xE8},   {"agrave", 0xE0},   {"aacute", 0xE1},  {"ccedil", 0xE7},  {"ntilde", 0xF1},
    {"oacute", 0xF3},   {"uacute", 0xFA},   {"iacute", 0xED},  {"ecirc", 0xEA},   {"ocirc", 0xF4},
};
// A name listed here needs a row in kEntities as well, since reference() takes the code point from
// there.
constexpr const char* kLegacy[] = {"amp", "lt", "gt", "quot", "nbsp", "copy", "reg"};

// Code points 0x80-0x9F of numeric references are read as Windows-1252, as
// browsers do.
constexpr char32_t kWin1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The reference starting at s[0] == '&': its text length and code point, or
// length 0 when it is not a reference.
std::pair<size_t, char32_t> reference(std::string_view s) {
  // Numeric form. &#x41; skips the x, reads 4 and 1 as hex digits to 65, takes the semicolon and
  // returns length 6 with 'A'.
  if (s.size() > 2 && s[1] == '#') {
    size_t i = 2;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      i++;
    }
    size_t start = i;
    uint32_t v = 0;
    while (i < s.size()) {
      char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      if (d < 0) break;
      // Once v passes 0x10FFFF it stops growing, so a long run of digits cannot overflow 32 bits.
      // The digits are still consumed, and the whole run becomes one U+FFFD below.
      if (v < 0x110000) v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      i++;
    }
    if (i == start) return {0, 0};
    if (i < s.size() && s[i] == ';') i++;
    char32_t cp = v;
    // &#150; is 0x96, slot 22 of the table, so 0x2013, the same dash as &ndash;. Surrogate halves
    // and values past 0x10FFFF have no valid UTF-8 form; they and zero become U+FFFD.
    if (v >= 0x80 && v <= 0x9F)
      cp = kWin1252[v - 0x80];
    else if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
      cp = 0xFFFD;
    return {i, cp};
  }
  size_t i = 1;
  while (i < s.size() && isAlnum(s[i])) i++;
  std::string_view name = s.substr(1, i - 1);
  if (name.empty()) return {0, 0};
  // An exact name wins when the semicolon is there. An unknown name with a semicolon goes on to
  // the prefix search below, so &ampx; yields & and leaves x; in the text.
  if (i < s.size() && s[i] == ';') {
    for (const auto& e : kEntities) {
      if (name == e.name) return {i + 1, e.cp};
    }
  }
  // Without a semicolon only the legacy names count, as the longest prefix.
  for (size_t n = name.size(); n > 0; n--) {
    for (const char* l : kLegacy) {
      if (name.substr(0, n) == l) {
        for (const auto& e : kEntities) {
          if (std::string_view(e.name) == l) return {1 + n, e.cp};
        }
      }
    }
  }
  return {0, 0};
}

// White space runs as one blank, none at either end.
std::string collapseSpaces(std::string_view line) {
  std::string out;
  // A blank is held back until the next visible character and dropped when nothing has been
  // written yet, which trims both ends: "  a   b " gives "a b".
  bool pending = false;
  size_t i = 0;
  while (i < line.size()) {
    auto [cp, len] = utf8::decode(line.substr(i));
    // A zero length would leave i where it is and loop forever.
    if (len == 0) break;
    if (isUnicodeSpace(cp)) {
      pending = true;
    } else {
      if (pending && !out.empty()) out.push_back(' ');
      pending = false;
      out.append(line.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

// One pass from left to right; decoded text is not scanned again, so &amp;lt; becomes the text
// &lt; and stays that way. An & that starts no reference is copied unchanged.
std::string unescapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '&') {
      auto [len, cp] = reference(s.substr(i));
      if (len > 0) {
        utf8::append(out, cp);
        i += len;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

std::string htmlToReadableText(std::string_view page) {
  std::string text(page);
  for (const auto& p : htmlPatterns()) RE2::GlobalReplace(&text, *p.re, p.replacement);
  // Decoding comes after the tags are gone, so &lt;b&gt; in the page survives as visible text
  // instead of being stripped. It comes before the line split, so a decoded &#10; counts as a line
  // break.
  text = unescapeHTML(text);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  std::vector<std::string> kept;
  bool lastBlank = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = collapseSpaces(std::string_view(text).substr(start, nl - start));
    if (!line.empty()) {
      kept.push_back(std::move(line));
      lastBlank = false;
    } else {
      // Empty lines before the first text are dropped and a later run leaves one. "\n\na\n\n\nb\n"
      // keeps a, an empty line, b and an empty line; the joined text loses its last newline below
      // and ends as "a\n\nb".
      if (!lastBlank && !kept.empty()) kept.emplace_back();
      lastBlank = true;
    }
    start = nl + 1;
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); i++) {
    if (i) out.push_back('\n');
    out += kept[i];
  }
  // The last kept line may be the empty line of a trailing blank run.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace ks::mcp
