#include "base/reply_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/url.h"

namespace ks {

namespace {

std::string base64(std::string_view in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  if (i < in.size()) {
    unsigned n = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) n |= (unsigned char)in[i + 1] << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < in.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// The code unit of "\uXXXX" at `p` (six bytes there), or -1.
long unitAt(std::string_view t, size_t p) {
  if (p + 6 > t.size() || t[p] != '\\' || t[p + 1] != 'u') return -1;
  unsigned v = 0;
  const char* end = t.data() + p + 6;
  auto [stop, ec] = std::from_chars(t.data() + p + 2, end, v, 16);
  if (ec != std::errc() || stop != end) return -1;
  return static_cast<long>(v);
}

size_t putUTF8(char32_t r, char* out) {
  if (r < 0x80) {
    out[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    out[0] = static_cast<char>(0xC0 | (r >> 6));
    out[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (r >> 12));
    out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (r >> 18));
  out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

// One piece of the text as read: the bytes it stands for (none for what a
// secret can never run through: JSON's structure, a lone surrogate) and
// the raw bytes [begin, end) it was written as.
struct Piece {
  char bytes[4];
  size_t count = 0;
  size_t begin = 0, end = 0;
};

// Reads the text piece by piece, escapes resolved where a secret could be
// written with them.
class Reader {
 public:
  Reader(std::string_view t, ReplyForm form) : t_(t), json_(form == ReplyForm::JSON) {}
  // Passes over the bytes `stops` does not hold: no quote of a secret can
  // start with one, and none of them changes how what follows is read.
  void skip(const bool (&stops)[256]) {
    while (at_ < t_.size() && !stops[static_cast<unsigned char>(t_[at_])]) ++at_;
  }
  bool next(Piece& p) {
    if (at_ >= t_.size()) return false;
    p.begin = at_;
    p.count = 0;
    const char c = t_[at_];
    if (json_ && !inString_) {
      inString_ = c == '"';
      p.end = ++at_;
      return true;
    }
    if (json_ && c == '"') {
      inString_ = false;
      p.end = ++at_;
      return true;
    }
    if (c == '\\' && at_ + 1 < t_.size()) {
      const char e = t_[at_ + 1];
      const char* simple = std::strchr("\"\\/bfnrt", e);
      if (e != '\0' && simple) {
        static const char kDecoded[] = "\"\\/\b\f\n\r\t";
        p.bytes[0] = kDecoded[simple - "\"\\/bfnrt"];
        p.count = 1;
        p.end = at_ += 2;
        return true;
      }
      if (long u = unitAt(t_, at_); u >= 0) {
        size_t len = 6;
        char32_t r = static_cast<char32_t>(u);
        if (u >= 0xD800 && u <= 0xDBFF) {
          long low = unitAt(t_, at_ + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            r = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            len = 12;
          } else {
            r = 0;  // a lone surrogate: nothing a secret runs through
          }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          r = 0;
        }
        if (r != 0) p.count = putUTF8(r, p.bytes);
        p.end = at_ += len;
        return true;
      }
    }
    p.bytes[0] = c;
    p.count = 1;
    p.end = ++at_;
    return true;
  }

 private:
  std::string_view t_;
  bool json_;
  bool inString_ = false;
  size_t at_ = 0;
};

// Knuth-Morris-Pratt over the bytes the pieces stand for: linear in the
// text whatever it holds.
struct Matcher {
  explicit Matcher(const std::string& s) : secret(s), fail(s.size(), 0) {
    for (size_t i = 1, k = 0; i < s.size(); ++i) {
      while (k > 0 && s[i] != s[k]) k = fail[k - 1];
      if (s[i] == s[k]) ++k;
      fail[i] = k;
    }
  }
  // True when the byte completes the secret.
  bool feed(char c) {
    while (state > 0 && secret[state] != c) state = fail[state - 1];
    if (secret[state] == c) ++state;
    if (state < secret.size()) return false;
    state = fail[state - 1];
    return true;
  }
  const std::string& secret;
  std::vector<size_t> fail;
  size_t state = 0;
};

// The escapes a secret may be written with: "\u" for the bytes a secret
// holds, the short ones for the bytes they stand for. A platform's replies
// are full of "\u003c" and "\u00e9", which no token is made of: telling
// them apart keeps a large reply without a secret off the slow scan.
struct Escapes {
  bool relevant[256] = {};
  bool inSecret[128] = {};
  bool beyondASCII = false;
  explicit Escapes(const Secrets& secrets) {
    static const char kShort[] = "\"\\/bfnrt";
    static const char kDecoded[] = "\"\\/\b\f\n\r\t";
    relevant[static_cast<unsigned char>('u')] = true;
    for (const std::string& s : secrets.list()) {
      for (size_t k = 0; kShort[k]; ++k)
        if (s.find(kDecoded[k]) != std::string::npos) relevant[static_cast<unsigned char>(kShort[k])] = true;
      for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
          inSecret[b] = true;
        else
          beyondASCII = true;
      }
    }
  }
  // Whether the text holds an escape of a byte a secret holds (any "\u"
  // beyond ASCII where a secret has such bytes, or one not read as a unit).
  bool any(std::string_view text) const {
    for (size_t p = text.find('\\'); p != std::string_view::npos && p + 1 < text.size(); p = text.find('\\', p + 2)) {
      const auto e = static_cast<unsigned char>(text[p + 1]);
      if (!relevant[e]) continue;
      if (e != 'u') return true;
      const long u = unitAt(text, p);
      if (u < 0 || (u < 0x80 ? inSecret[u] : beyondASCII)) return true;
    }
    return false;
  }
};

// A cut text without the escape the cut split (a backslash alone, or with
// "u" and up to three hex digits, at its very end): it stands for a byte
// not yet known, so a secret's start before it is still at the text's end.
std::string_view withoutSplitEscape(std::string_view t) {
  const size_t slash = t.rfind('\\');
  if (slash == std::string_view::npos || t.size() - slash > 5) return t;
  const std::string_view rest = t.substr(slash + 1);
  if (!rest.empty() &&
      (rest[0] != 'u' || rest.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string_view::npos))
    return t;
  // An even run of backslashes is escaped backslashes, no escape begun.
  size_t run = 0;
  while (run <= slash && t[slash - run] == '\\') ++run;
  return run % 2 == 1 ? t.substr(0, slash) : t;
}

constexpr size_t kShortestTail = 4;
// Every byte a JSON document may hold outside its strings.
constexpr std::string_view kOutsideStrings = "0123456789+-.eE \t\r\n{}[],:truefalsn";
// The secrets' matchers over the bytes a Reader reads, and the raw spans
// of the quotes found.
class Scan {
 public:
  explicit Scan(const Secrets& secrets) {
    for (const std::string& s : secrets.list()) {
      matchers_.emplace_back(s);
      longest_ = std::max(longest_, s.size());
    }
    begins_.assign(longest_, 0);
  }
  void reset() {
    for (Matcher& m : matchers_) m.state = 0;
  }
  // No quote is under way: the next may start only at a secret's first
  // byte or at an escape.
  bool idle() const {
    for (const Matcher& m : matchers_)
      if (m.state != 0) return false;
    return true;
  }
  void feed(const Piece& p) {
    if (p.count == 0) return reset();
    for (size_t k = 0; k < p.count; ++k) {
      begins_[read_ % longest_] = p.begin;
      ++read_;
      for (Matcher& m : matchers_)
        if (m.feed(p.bytes[k])) spans.emplace_back(begins_[(read_ - m.secret.size()) % longest_], p.end);
    }
  }
  // A start of a secret at the end of a cut text.
  void endCut(size_t size) {
    for (const Matcher& m : matchers_)
      if (m.state >= std::min(kShortestTail, m.secret.size()))
        spans.emplace_back(begins_[(read_ - m.state) % longest_], size);
  }
  size_t longest() const { return longest_; }

  std::vector<std::pair<size_t, size_t>> spans;

 private:
  std::vector<Matcher> matchers_;
  size_t longest_ = 0;
  std::vector<size_t> begins_;
  size_t read_ = 0;
};

}  // namespace

void Secrets::add(std::string_view secret) {
  if (secret.size() < kShortest) return;
  if (std::find(list_.begin(), list_.end(), secret) == list_.end()) list_.emplace_back(secret);
}

void Secrets::addUserInfoOf(std::string_view address) {
  auto u = url::Parse(address);
  if (!u || !u->User) return;
  if (u->User->passwordSet) {
    add(u->User->password);
  } else {
    add(u->User->username);
  }
  add(base64(u->User->username + ":" + u->User->password));
}

bool redactSecrets(std::string& text, const Secrets& secrets, ReplyForm form, bool cut) {
  if (secrets.empty() || text.empty()) return false;
  bool may = cut;
  for (const std::string& s : secrets.list())
    // memmem is linear whatever the text repeats of the secret's start.
    if (!may && ::memmem(text.data(), text.size(), s.data(), s.size()) != nullptr) may = true;
  if (!may && !Escapes(secrets).any(text)) return false;
  // A valid document read as plain text keeps each quote inside one
  // string, as long as no secret holds a '"' (so none runs across one) and
  // each holds a byte that is found only in strings (so none is matched in
  // a number or a literal); otherwise its strings are told apart.
  ReplyForm readAs = ReplyForm::Text;
  if (form == ReplyForm::JSON)
    for (const std::string& s : secrets.list())
      if (s.find('"') != std::string::npos || s.find_first_not_of(kOutsideStrings) == std::string::npos)
        readAs = ReplyForm::JSON;
  bool stops[256] = {};
  stops[static_cast<unsigned char>('\\')] = true;
  if (readAs == ReplyForm::JSON) stops[static_cast<unsigned char>('"')] = true;
  for (const std::string& s : secrets.list()) stops[static_cast<unsigned char>(s[0])] = true;
  Scan scan(secrets);
  Reader reader(cut ? withoutSplitEscape(text) : std::string_view(text), readAs);
  Piece p;
  for (;;) {
    if (scan.idle()) reader.skip(stops);
    if (!reader.next(p)) break;
    scan.feed(p);
  }
  if (cut) scan.endCut(text.size());
  auto& spans = scan.spans;
  if (spans.empty()) return false;
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t i = 0; i < spans.size();) {
    auto [begin, end] = spans[i];
    for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
    out.append(text, copied, begin - copied);
    out += kRedacted;
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

std::string replyExcerpt(std::string_view text, const Secrets& secrets, bool cut) {
  size_t longest = 0;
  for (const std::string& s : secrets.list()) longest = std::max(longest, s.size());
  // A secret across the excerpt's end is redacted whole: the window holds
  // it however it is escaped (six bytes at most for each of its own).
  const std::string_view window = text.substr(0, kReplyExcerptBytes + 6 * longest);
  std::string out(window);
  redactSecrets(out, secrets, ReplyForm::Text, cut || window.size() < text.size());
  if (out.size() <= kReplyExcerptBytes && text.size() <= kReplyExcerptBytes) return out;
  size_t end = std::min(out.size(), kReplyExcerptBytes);
  // A cut through the mark keeps it whole, to say what stood there.
  if (size_t mark = out.rfind(kRedacted, end - 1); mark != std::string::npos && mark + kRedacted.size() > end)
    end = mark + kRedacted.size();
  out.resize(end);
  return out + "... response truncated";
}

}  // namespace ks
