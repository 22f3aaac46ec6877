#include "mcplifecycle/shell_script.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/path.h"

namespace ks::mcplifecycle {

namespace {

// The shells whose `-c` takes a script, by the name they are started by.
constexpr std::string_view kShells[] = {"sh",    "bash", "dash", "zsh",   "ksh",  "ash", "mksh", "lksh",
                                        "pdksh", "yash", "posh", "rbash", "fish", "csh", "tcsh"};

// What an expansion the reading cannot know stands for: any text.
constexpr char kUnknown = '\x01';

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isShell(std::string_view command) {
  const std::string_view name = baseName(command);
  return std::find(std::begin(kShells), std::end(kShells), name) != std::end(kShells);
}

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The words of `text` split at unquoted blanks, quotes and backslashes
// taken away; for a shell (not env's -S), at its operators too, and an
// unquoted `#` that begins a word leaves out the rest of its line.
std::vector<std::string> splitWords(std::string_view text, bool shell) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
      continue;
    }
    if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < text.size() && std::strchr("$`\"\\\n", text[i + 1]) != nullptr) {
        word += text[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 < text.size() && text[i + 1] != '\n') word += text[i + 1];
      ++i;
      inWord = true;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
      continue;
    }
    if (c == '#' && !inWord && shell) {
      const size_t end = text.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end - 1;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c)) != 0 ||
        (shell && std::string_view(";&|()`<>").find(c) != std::string_view::npos)) {
      if (inWord) out.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    word += c;
    inWord = true;
  }
  if (inWord) out.push_back(std::move(word));
  return out;
}

// `word` with $HOME, ${HOME} and ${HOME<op>...} replaced by `home` and every
// other expansion (a variable, a parameter, a command's output) by
// kUnknown.
std::string expanded(std::string_view word, const std::string& home) {
  std::string out;
  for (size_t i = 0; i < word.size();) {
    const char c = word[i];
    if (c == '`') {
      out += kUnknown;
      ++i;
      continue;
    }
    if (c != '$') {
      out += c;
      ++i;
      continue;
    }
    const std::string_view rest = word.substr(i + 1);
    if (rest.starts_with("HOME") && (rest.size() == 4 || !nameChar(rest[4]))) {
      out += home;
      i += 5;
      continue;
    }
    if (rest.starts_with('{')) {
      size_t close = i + 2;
      for (int depth = 1; close < word.size(); ++close) {
        if (word[close] == '{') ++depth;
        if (word[close] == '}' && --depth == 0) break;
      }
      const std::string_view inner = word.substr(i + 2, std::min(close, word.size()) - (i + 2));
      const bool isHome = inner == "HOME" || (inner.starts_with("HOME") && std::strchr(":-=?+", inner[4]) != nullptr);
      out += isHome ? home : std::string(1, kUnknown);
      i = close + 1;
      continue;
    }
    if (rest.empty() || std::strchr("@*#?-$!0123456789", rest[0]) != nullptr) {
      // A parameter, or the `$` of a command's output the words split off.
      out += kUnknown;
      i += rest.empty() ? 1 : 2;
      continue;
    }
    if (!nameChar(rest[0])) {
      out += c;
      ++i;
      continue;
    }
    size_t n = 0;
    while (n < rest.size() && nameChar(rest[n])) ++n;
    out += kUnknown;
    i += 1 + n;
  }
  return out;
}

std::vector<std::string> parts(std::string_view path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) out.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool hasGlob(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Whether the pattern's item at `p` (a character, `?` or a bracket
// expression) matches `c`, and its length.
bool itemMatches(std::string_view pattern, size_t p, char c, size_t* length) {
  *length = 1;
  if (pattern[p] == '?') return true;
  if (pattern[p] != '[') return pattern[p] == c;
  size_t q = p + 1;
  const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
  if (negated) ++q;
  const size_t first = q;
  bool found = false;
  for (; q < pattern.size() && (pattern[q] != ']' || q == first); ++q) {
    if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
      found = found || (pattern[q] <= c && c <= pattern[q + 2]);
      q += 2;
    } else {
      found = found || pattern[q] == c;
    }
  }
  // Without its `]` the bracket is a character of its own.
  if (q >= pattern.size()) return c == '[';
  *length = q + 1 - p;
  return found != negated;
}

// A glob as a shell matches it against one name, a leading dot matched only
// by a dot, as shells do by default. The one place a `*` restarts from is
// kept, never a stack of them, so a pattern of many stars costs its length
// times the name's, the name being one part of the program's path.
bool globMatches(std::string_view pattern, std::string_view name) {
  if (name.starts_with('.') && !pattern.starts_with('.')) return false;
  size_t p = 0, n = 0;
  size_t starAt = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = ++p;
      starName = n;
      continue;
    }
    size_t length = 1;
    if (p < pattern.size() && itemMatches(pattern, p, name[n], &length)) {
      p += length;
      ++n;
      continue;
    }
    if (starAt == std::string_view::npos) return false;
    p = starAt;
    n = ++starName;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// One part of a path read as a shell reads it, a glob as its files.
bool partMatches(const std::string& pattern, const std::string& name) {
  return pattern == name || (hasGlob(pattern) && globMatches(pattern, name));
}

// The install folder and the program, and how far up the folders above it
// count.
struct Way {
  // The program's path, part by part: the install folder's, then its name.
  std::vector<std::string> program;
  // The fewest parts a path to a folder above the install folder has.
  size_t depth = 1;
};

// Whether the absolute path `path` (its parts) leads along the way: to the
// install folder, a folder above it that counts or the program (`folders`
// alone: not the program), each part a glob, an unknown expansion after a
// known start leading anywhere.
bool leadsAlong(const std::vector<std::string>& path, const Way& way, bool folders) {
  for (size_t k = 0; k < path.size(); ++k) {
    if (path[k].find(kUnknown) != std::string::npos) return k > 0;
    if (k >= way.program.size()) return !folders;
    if (!partMatches(path[k], way.program[k])) return false;
  }
  const size_t most = folders ? way.program.size() - 1 : way.program.size();
  return path.size() >= way.depth && path.size() <= most;
}

// Whether one piece of a word (a word split at `=` and `:`, as an
// assignment and a PATH are) may lead the shell to the program.
bool pieceNames(std::string piece, const Way& way, const std::string& binary, const std::string& home,
                const std::string& folder) {
  if (piece.starts_with('~')) {
    const size_t slash = piece.find('/');
    const std::string user = piece.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    piece.replace(0, slash == std::string::npos ? piece.size() : slash, user.empty() ? home : std::string(1, kUnknown));
  }
  if (piece.empty()) return false;
  const bool unknown = piece.find(kUnknown) != std::string::npos;
  // The program's own name at the end of any path but one known in full to
  // another file.
  const std::string name = way.program.back();
  const size_t slash = piece.rfind('/');
  const std::string last = slash == std::string::npos ? piece : piece.substr(slash + 1);
  const bool literal = last.find_first_not_of("*?") != std::string::npos;
  if (literal && partMatches(last, name)) {
    if (!piece.starts_with('/') || unknown || hasGlob(piece)) return true;
    if (absPath(piece, "/") == binary) return true;
  }
  if (piece.starts_with(kUnknown)) return false;
  if (piece.starts_with('/')) return leadsAlong(parts(absPath(piece, "/")), way, false);
  // A relative path names a folder on the way from where the server starts
  // or from the home a bare `cd` goes to.
  for (const std::string& from : {folder, home})
    if (!from.empty() && from.starts_with('/') && leadsAlong(parts(absPath(piece, from)), way, true)) return true;
  return false;
}

}  // namespace

std::optional<ShellCall> shellCall(std::string_view command, const std::vector<std::string>& args) {
  // The words still to read, the next one last: a -S text's words go back
  // there, so an env of many of them is read in one pass.
  std::vector<std::string> rest(args.rbegin(), args.rend());
  std::optional<std::string> home;
  std::string program(command);
  const auto take = [&rest] {
    std::string w = std::move(rest.back());
    rest.pop_back();
    return w;
  };
  // Each step takes a word, or a -S text for fewer characters than it had:
  // the reading ends.
  while (baseName(program) == "env") {
    bool named = false;
    while (!named && !rest.empty()) {
      std::string a = take();
      std::optional<std::string> text;
      if (a == "--") {
        if (rest.empty()) return std::nullopt;
        program = take();
        named = true;
      } else if (a == "-S" || a == "--split-string") {
        if (rest.empty()) return std::nullopt;
        text = take();
      } else if (a.starts_with("--split-string=")) {
        text = a.substr(a.find('=') + 1);
      } else if (a.starts_with("-S")) {
        text = a.substr(2);
      } else if (a == "-u" || a == "-C" || a == "--unset" || a == "--chdir") {
        if (!rest.empty()) rest.pop_back();
      } else if (a.starts_with('-')) {
        // An option of its own: -i, -0, -v, -uNAME, --chdir=DIR.
      } else if (const size_t eq = a.find('='); eq != std::string::npos && eq > 0) {
        if (a.compare(0, eq, "HOME") == 0) home = a.substr(eq + 1);
      } else {
        program = std::move(a);
        named = true;
      }
      if (!text) continue;
      std::vector<std::string> words = splitWords(*text, false);
      for (auto it = words.rbegin(); it != words.rend(); ++it) rest.push_back(std::move(*it));
    }
    if (!named) return std::nullopt;
  }
  if (!isShell(program)) return std::nullopt;
  return ShellCall{std::vector<std::string>(rest.rbegin(), rest.rend()), home};
}

std::optional<std::string> scriptFile(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
    if (a == "-" || a == "+") continue;
    if (a.starts_with("--")) {
      if (a == "--rcfile" || a == "--init-file") ++i;
      continue;
    }
    if (a.starts_with('-') || a.starts_with('+')) {
      if (a.find_first_of("cs", 1) != std::string::npos) return std::nullopt;
      // Each of these takes the word after the cluster.
      for (const char c : std::string_view(a).substr(1))
        if (c == 'o' || c == 'O') ++i;
      continue;
    }
    return a;
  }
  return std::nullopt;
}

std::optional<ShellCall> interpreterCall(std::string_view head, const std::string& file,
                                         const std::vector<std::string>& args) {
  if (!head.starts_with("#!")) return std::nullopt;
  std::string_view line =
      head.substr(2, head.find('\n') == std::string_view::npos ? std::string_view::npos : head.find('\n') - 2);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  // The system splits the line once: the interpreter, then the rest as one
  // argument.
  size_t end = 0;
  while (end < line.size() && !blank(line[end])) ++end;
  const std::string interpreter(line.substr(0, end));
  std::string_view rest = line.substr(end);
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  std::vector<std::string> given;
  if (!rest.empty()) given.emplace_back(rest);
  given.push_back(file);
  given.insert(given.end(), args.begin(), args.end());
  if (interpreter.empty()) return std::nullopt;
  return shellCall(interpreter, given);
}

std::vector<std::string> scriptWords(std::string_view text) { return splitWords(text, true); }

std::optional<std::string> scriptNaming(const std::vector<std::string>& words, const std::string& binary,
                                        const std::string& home, const std::string& userHome,
                                        const std::string& folder) {
  Way way;
  way.program = parts(absPath(binary, "/"));
  if (way.program.empty()) return std::nullopt;
  const std::vector<std::string> installFolder(way.program.begin(), way.program.end() - 1);
  const std::vector<std::string> homeParts = parts(absPath(userHome, "/"));
  const bool belowHome = !userHome.empty() && homeParts.size() <= installFolder.size() &&
                         std::equal(homeParts.begin(), homeParts.end(), installFolder.begin());
  way.depth = belowHome ? std::max<size_t>(homeParts.size(), 1) : std::min<size_t>(installFolder.size(), 2);
  for (const std::string& word : words) {
    const std::string read = expanded(word, home);
    size_t at = 0;
    while (at <= read.size()) {
      size_t end = read.find_first_of("=:", at);
      if (end == std::string::npos) end = read.size();
      if (pieceNames(read.substr(at, end - at), way, binary, home, folder)) return word;
      at = end + 1;
    }
  }
  return std::nullopt;
}

}  // namespace ks::mcplifecycle
