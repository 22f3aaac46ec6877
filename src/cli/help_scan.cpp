// Finding a help request among a command line's words, and answering it
// before any command group sees the words.
#include <ostream>

#include "cli/help.h"

namespace ks::cli {
namespace {

bool isHelpFlag(std::string_view w) { return w == "-h" || w == "--help"; }

// A help flag counts unless the word before it is a bare flag, which takes it
// as its value (`--limit -h`); a lone "-" or `--x=y` takes nothing.
bool helpFlagAt(const std::vector<std::string>& words, std::size_t i) {
  return isHelpFlag(words[i]) && (i == 0 || !isBareFlag(words[i - 1]));
}

}  // namespace

bool isHelpArg(std::string_view word) { return word == "help" || isHelpFlag(word); }

bool isBareFlag(std::string_view word) {
  return word.size() >= 2 && word.front() == '-' && word.find('=') == std::string_view::npos;
}

std::optional<HelpToken> helpTokenIndex(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") return std::nullopt;
    if (helpFlagAt(words, i)) return HelpToken{i, false};
    if (i == 0 && words[i] == "help") return HelpToken{0, true};
  }
  return std::nullopt;
}

bool isHelpRequest(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") return false;
    if (i == 0 && isHelpArg(words[i])) return true;
    if (helpFlagAt(words, i)) return true;
  }
  return false;
}

std::optional<int> interceptHelp(const std::vector<std::string>& words, std::ostream& out) {
  std::optional<HelpToken> token = helpTokenIndex(words);
  if (!token) return std::nullopt;
  if (token->verb || token->index == 0) return writeHelpForPath("", out);

  // Longest prefix first: flags and values in front of the token are tried
  // too, so `trace get abc --view-mode=internal -h` lands on "trace get".
  std::string path;
  std::vector<std::size_t> ends;  // path length after each word
  for (std::size_t i = 0; i < token->index; ++i) {
    if (i > 0) path += ' ';
    path += i == 0 ? resolveAlias(words[0]) : std::string_view(words[i]);
    ends.push_back(path.size());
  }
  for (std::size_t n = ends.size(); n > 0; --n) {
    if (auto code = writeHelpForPath(std::string_view(path).substr(0, ends[n - 1]), out)) return code;
  }
  return std::nullopt;
}

}  // namespace ks::cli
