#include "mcplifecycle/codex/scan.h"

#include <optional>
#include <string>

#include "base/utf8.h"

namespace ks::mcplifecycle {

namespace {

enum class Tok { End, Newline, String, Bare, LBracket, RBracket, LBrace, RBrace, Equals, Comma, Dot, Other };

struct Token {
  Tok kind = Tok::End;
  size_t begin = 0;
  bool multiline = false;
  std::string value;  // a bare word, or a single-line string with its escapes decoded
};

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool isBare(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '#':
    case '"':
    case '\'':
    case '[':
    case ']':
    case '{':
    case '}':
    case '=':
    case ',':
    case '.': return false;
    default: return true;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the text into the tokens the structure needs. Comments never reach
// the parser: they are recorded as they pass.
class Lexer {
 public:
  Lexer(std::string_view text, CodexScan& out) : t_(text), out_(out), p_(byteOrderMark(text)) {}

  Token next() {
    for (;;) {
      while (p_ < t_.size() && isSpace(t_[p_])) ++p_;
      if (p_ >= t_.size() || t_[p_] != '#') break;
      size_t e = t_.find('\n', p_);
      if (e == std::string_view::npos) e = t_.size();
      out_.comments.emplace_back(p_, e);
      p_ = e;
    }
    Token tok;
    tok.begin = p_;
    if (p_ >= t_.size()) return tok;
    const char c = t_[p_];
    if (c == '\n' || (c == '\r' && p_ + 1 < t_.size() && t_[p_ + 1] == '\n')) {
      p_ += c == '\n' ? 1 : 2;
      tok.kind = Tok::Newline;
      return tok;
    }
    if (c == '"' || c == '\'') return quoted(tok, c);
    ++p_;
    switch (c) {
      case '[': tok.kind = Tok::LBracket; return tok;
      case ']': tok.kind = Tok::RBracket; return tok;
      case '{': tok.kind = Tok::LBrace; return tok;
      case '}': tok.kind = Tok::RBrace; return tok;
      case '=': tok.kind = Tok::Equals; return tok;
      case ',': tok.kind = Tok::Comma; return tok;
      case '.': tok.kind = Tok::Dot; return tok;
      default: break;
    }
    if (!isBare(c)) {
      tok.kind = Tok::Other;
      return tok;
    }
    while (p_ < t_.size() && isBare(t_[p_])) ++p_;
    tok.kind = Tok::Bare;
    tok.value = std::string(t_.substr(tok.begin, p_ - tok.begin));
    return tok;
  }

 private:
  Token quoted(Token& tok, char q) {
    tok.kind = Tok::String;
    const bool basic = q == '"';
    if (t_.substr(p_, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
      tok.multiline = true;
      p_ += 3;
      while (p_ < t_.size()) {
        if (basic && t_[p_] == '\\') {
          p_ += 2;
          continue;
        }
        if (t_[p_] != q) {
          ++p_;
          continue;
        }
        // Up to two quotes of the text may stand right before the closing
        // three, so the string ends with the run that holds three or more.
        size_t run = 0;
        while (p_ + run < t_.size() && t_[p_ + run] == q) ++run;
        p_ += run;
        if (run >= 3) return tok;
      }
      p_ = t_.size();
      out_.endsInString = true;
      return tok;
    }
    ++p_;
    while (p_ < t_.size()) {
      const char c = t_[p_];
      if (c == q) {
        ++p_;
        return tok;
      }
      // A single-line string cannot run past its line; what follows is read
      // afresh, as a reader recovering from the fault would.
      if (c == '\n') return tok;
      if (basic && c == '\\' && p_ + 1 < t_.size()) {
        p_ = escape(tok.value, p_ + 1);
        continue;
      }
      tok.value += c;
      ++p_;
    }
    out_.endsInString = true;
    return tok;
  }

  // Decodes the escape whose letter is at `at`; returns the position after it.
  size_t escape(std::string& out, size_t at) {
    const char e = t_[at];
    switch (e) {
      case 'b': out += '\b'; return at + 1;
      case 't': out += '\t'; return at + 1;
      case 'n': out += '\n'; return at + 1;
      case 'f': out += '\f'; return at + 1;
      case 'r': out += '\r'; return at + 1;
      case 'e': out += '\x1b'; return at + 1;
      case '"': out += '"'; return at + 1;
      case '\\': out += '\\'; return at + 1;
      case 'u':
      case 'U': {
        const size_t n = e == 'u' ? 4 : 8;
        char32_t cp = 0;
        size_t i = 0;
        for (; i < n && at + 1 + i < t_.size(); ++i) {
          int d = hexDigit(t_[at + 1 + i]);
          if (d < 0) break;
          cp = cp * 16 + char32_t(d);
        }
        if (i == n && cp <= 0x10FFFF) {
          utf8::append(out, cp);
          return at + 1 + n;
        }
        break;
      }
      case '\n': return at;  // the line ends the string
      default: break;
    }
    out += '\\';
    out += e;
    return at + 1;
  }

  std::string_view t_;
  CodexScan& out_;
  size_t p_;
};

using Path = std::vector<std::string>;

class Parser {
 public:
  Parser(std::string_view text, CodexScan& out) : lex_(text, out), out_(out) { advance(); }

  void run() {
    while (cur_.kind != Tok::End && !out_.tooDeep()) {
      if (cur_.kind == Tok::Newline) {
        advance();
        continue;
      }
      if (cur_.kind == Tok::LBracket) {
        header();
      } else {
        keyValue(tableKnown_ ? &table_ : nullptr, tableDepth_);
      }
      while (cur_.kind != Tok::Newline && cur_.kind != Tok::End) advance();
    }
  }

 private:
  void advance() { cur_ = lex_.next(); }

  static bool isKeyPart(const Token& t) { return t.kind == Tok::Bare || (t.kind == Tok::String && !t.multiline); }

  static bool ours(const Path& p) { return p.size() >= 2 && p[0] == "mcp_servers" && p[1] == "kestrova"; }

  // Whether a key below the table can still name ours; no other table's
  // name is copied for its keys, however long it is.
  static bool mayReachOurs(const Path& p) { return p.empty() || (p.size() == 1 && p[0] == "mcp_servers"); }

  // Whether `depth` levels are more than a document may have; the first
  // such place is recorded.
  bool tooDeep(size_t depth, size_t at) {
    if (depth <= kMaxCodexDepth) return false;
    if (!out_.tooDeep()) out_.tooDeepAt = at;
    return true;
  }

  // The parts of a dotted key, as far as they read; false where the key
  // does not.
  bool key(Path& parts) {
    for (;;) {
      if (!isKeyPart(cur_)) return false;
      parts.push_back(std::move(cur_.value));
      advance();
      if (cur_.kind != Tok::Dot) return true;
      advance();
    }
  }

  void header() {
    const size_t start = cur_.begin;
    advance();
    const bool array = cur_.kind == Tok::LBracket && cur_.begin == start + 1;
    if (array) advance();
    Path k;
    const bool read = key(k);
    // A table of a name that does not read still holds what follows it.
    tableDepth_ = k.size() + (array ? 1 : 0);
    if (tooDeep(tableDepth_, start)) return;
    tableKnown_ = read && cur_.kind == Tok::RBracket;
    const bool isOurs = tableKnown_ && ours(k);
    out_.headers.push_back({start, isOurs, isOurs && k.size() > 2});
    if (!tableKnown_) return;
    table_ = std::move(k);
    if (ours(table_) && table_.size() == 2) out_.declarations.push_back(start);
  }

  // `base` is the table the key is relative to; null where nothing said
  // there can be ours (array elements, a table of unknown name). `depth` is
  // the levels above the key.
  void keyValue(const Path* base, size_t depth) {
    const size_t start = cur_.begin;
    Path k;
    const bool read = key(k);
    if (tooDeep(depth + k.size(), start) || !read || cur_.kind != Tok::Equals) return;
    advance();
    depth += k.size();
    if (!base || !mayReachOurs(*base)) {
      value(nullptr, depth);
      return;
    }
    Path full = *base;
    full.insert(full.end(), k.begin(), k.end());
    if (ours(full)) out_.declarations.push_back(start);
    value(mayReachOurs(full) ? &full : nullptr, depth);
  }

  void value(const Path* path, size_t depth) {
    switch (cur_.kind) {
      case Tok::LBrace:
        advance();
        for (;;) {
          while (cur_.kind == Tok::Newline) advance();
          if (cur_.kind == Tok::RBrace) {
            advance();
            return;
          }
          if (!isKeyPart(cur_) || out_.tooDeep()) return;
          keyValue(path, depth);
          if (cur_.kind != Tok::Comma) {
            if (cur_.kind == Tok::RBrace) advance();
            return;
          }
          advance();
        }
      case Tok::LBracket:
        if (tooDeep(depth + 1, cur_.begin)) return;
        advance();
        for (;;) {
          while (cur_.kind == Tok::Newline) advance();
          if (cur_.kind == Tok::RBracket) {
            advance();
            return;
          }
          if (cur_.kind == Tok::End || cur_.kind == Tok::Comma || out_.tooDeep()) return;
          value(nullptr, depth + 1);
          while (cur_.kind == Tok::Newline) advance();
          if (cur_.kind != Tok::Comma) {
            if (cur_.kind == Tok::RBracket) advance();
            return;
          }
          advance();
        }
      case Tok::String: advance(); return;
      case Tok::Bare:
        // Numbers and dates come in pieces: 1.5, 1979-05-27 07:32:00.
        while (cur_.kind == Tok::Bare || cur_.kind == Tok::Dot) advance();
        return;
      default: return;
    }
  }

  Lexer lex_;
  CodexScan& out_;
  Token cur_;
  Path table_;
  size_t tableDepth_ = 0;
  bool tableKnown_ = true;
};

}  // namespace

size_t byteOrderMark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

CodexScan scanCodex(std::string_view text) {
  CodexScan out;
  Parser(text, out).run();
  return out;
}

}  // namespace ks::mcplifecycle
