// Small text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ks {

// White space as a Unicode-aware trim reads it: the ASCII spaces, NEL, NBSP
// and the other Unicode space characters.
bool isUnicodeSpace(char32_t r);
// Unicode white space at both ends removed (ASCII white space, NEL, NBSP and
// the other Unicode space characters, as a Unicode-aware trim does).
std::string_view trimView(std::string_view s);
std::string trim(std::string_view s);
bool isBlank(std::string_view s);
// ASCII lower/upper case; other bytes unchanged.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// A word as a shell needs it typed, so that a suggested command works when
// pasted: bare when it holds only characters no shell reads specially, else
// in single quotes.
std::string shellWord(std::string_view w);
// Which slashes at the end trimTrailingSlashes removes: every one (an
// address, "/" -> ""), or every one but the root's own (a path, "/" and
// "///" -> "/", which names a folder where "" names none).
enum class SlashTrim { Every, KeepRoot };
// The one trim of the "/" at the end of a text ("http://h/a//" ->
// "http://h/a", "dir//" -> "dir").
std::string trimTrailingSlashes(std::string_view s, SlashTrim form = SlashTrim::Every);

// A double-quoted text with escapes: \" \\ \a \b \f \n \r \t \v, other
// control and non-printable characters as \xNN, \uNNNN or \UNNNNNNNN, and each
// byte of invalid UTF-8 as \xNN. Printable Unicode is kept as is.
std::string quote(std::string_view s);
// Text from outside (a server, a file, the environment) made safe for a
// plain line on a terminal: C0 and C1 controls, DEL and the bidirectional
// overrides become \n \r \t, \xNN or \uNNNN, each byte of invalid UTF-8
// becomes \xNN; everything else, quotes and backslashes included, is kept.
// So the text can neither end the line, forge another one, nor send control
// sequences to the terminal.
std::string escapeControls(std::string_view s);
// The plainer form for a line a person reads (a login code, a link): C0 and
// C1 controls and DEL are dropped rather than shown, each byte of invalid
// UTF-8 becomes U+FFFD; everything else is kept.
std::string stripControls(std::string_view s);
// A byte count as a limit is named: "1 GiB", "64 MiB", "16 KiB", or
// "1500 bytes" when it is no whole number of those.
std::string byteSize(uint64_t n);

// printf-like formatting of fixed message texts, so that the texts stay
// readable in the code exactly as they are printed.
//   %s %v %w  the argument as text (numbers in decimal)
//   %d        a whole number (a text argument is printed as is)
//   %q        the argument through quote()
//   %%        a percent sign
// Missing arguments print as "%!s(MISSING)"; extra ones are ignored.
using FormatArg = std::variant<std::string_view, int64_t>;
struct Arg {
  FormatArg v;
  Arg(std::string_view s) : v(s) {}                      // NOLINT
  Arg(const std::string& s) : v(std::string_view(s)) {}  // NOLINT
  Arg(const char* s) : v(std::string_view(s)) {}         // NOLINT
  Arg(int i) : v(int64_t(i)) {}                          // NOLINT
  Arg(long i) : v(int64_t(i)) {}                         // NOLINT
  Arg(long long i) : v(int64_t(i)) {}                    // NOLINT
  Arg(unsigned i) : v(int64_t(i)) {}                     // NOLINT
  Arg(unsigned long i) : v(int64_t(i)) {}                // NOLINT
  Arg(unsigned long long i) : v(int64_t(i)) {}           // NOLINT
};
std::string format(std::string_view fmt, std::initializer_list<Arg> args);
// format() with every value's control characters escaped (escapeControls)
// once its verb has made its text; the format's own text is left as it is.
std::string formatEscaped(std::string_view fmt, std::initializer_list<Arg> args);

}  // namespace ks
