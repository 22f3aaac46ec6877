#include <iterator>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/scan.h"

namespace ks::json {

namespace detail {

namespace {

// The offending byte as a decoder shows it: a byte is taken as the code point
// of the same value and quoted, with ' and " spelled out.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string one;
  utf8::append(one, c);
  std::string q = quote(one);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

}  // namespace

std::string charFaultText(const Fault& f) {
  return "invalid character " + quoteChar(f.c) + " " + f.context;
}

std::string validateText(const char* b, const char* e, int maxDepth) {
  Fault f;
  NullBuilder nb;
  const char* q = scanValue(b, b, e, maxDepth, f, nb);
  if (!q) return f.eof ? "unexpected end of JSON input" : charFaultText(f);
  q = skipSpace(q, e);
  if (q != e) {
    f.c = static_cast<unsigned char>(*q);
    f.context = "after top-level value";
    return charFaultText(f);
  }
  return std::string();
}

}  // namespace detail

namespace {

unsigned hex4(const char* p) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else v |= c - 'A' + 10;
  }
  return v;
}

// Decodes a string body that has already been checked: escapes resolved
// (surrogate pairs joined, lone surrogates as U+FFFD), invalid UTF-8 bytes
// replaced by U+FFFD each.
std::string unquote(const char* p, const char* e) {
  std::string out;
  out.reserve(static_cast<size_t>(e - p));
  while (p < e) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      char k = p[1];
      p += 2;
      switch (k) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t r = hex4(p);
          p += 4;
          if (r >= 0xD800 && r < 0xE000) {
            char32_t pair = utf8::kInvalid;
            if (r < 0xDC00 && e - p >= 6 && p[0] == '\\' && p[1] == 'u') {
              char32_t lo = hex4(p + 2);
              if (lo >= 0xDC00 && lo < 0xE000) {
                pair = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
                p += 6;
              }
            }
            r = pair;
          }
          utf8::append(out, r);
          break;
        }
        default: out += k; break;  // " \ /
      }
      continue;
    }
    if (c < 0x80) {
      const char* run = p;
      while (p < e && static_cast<unsigned char>(*p) < 0x80 && *p != '\\') ++p;
      out.append(run, p);
      continue;
    }
    auto [r, n] = utf8::decode(std::string_view(p, static_cast<size_t>(e - p)));
    if (r == utf8::kInvalid && n == 1) {
      utf8::append(out, utf8::kInvalid);
    } else {
      out.append(p, n);
    }
    p += n;
  }
  return out;
}

std::string text(const char* b, const char* e, bool plain) {
  return plain ? std::string(b, e) : unquote(b, e);
}

// Children of open containers wait on two scratch stacks and move into an
// exactly sized vector when their container closes: one allocation per
// container, none for growth.
class Builder {
 public:
  explicit Builder(bool keepOrder) : keepOrder_(keepOrder) {}

  void beginObject() { frames_.push_back(Frame{true, members_.size(), {}}); }
  void beginArray() { frames_.push_back(Frame{false, items_.size(), {}}); }
  void endObject() {
    size_t start = frames_.back().start;
    Value v = keepOrder_ ? Value::record() : Value::object();
    std::vector<Member>& ms = v.members();
    ms.reserve(members_.size() - start);
    ms.insert(ms.end(), std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(start)),
              std::make_move_iterator(members_.end()));
    members_.resize(start);
    frames_.pop_back();
    add(std::move(v));
  }
  void endArray() {
    size_t start = frames_.back().start;
    std::vector<Value> items;
    items.reserve(items_.size() - start);
    items.insert(items.end(), std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(start)),
                 std::make_move_iterator(items_.end()));
    items_.resize(start);
    frames_.pop_back();
    add(Value::array(std::move(items)));
  }
  void key(const char* b, const char* e, bool plain) { frames_.back().key = text(b, e, plain); }
  void string(const char* b, const char* e, bool plain) { add(Value(text(b, e, plain))); }
  void number(const char* b, const char* e) { add(Value::number(std::string(b, e))); }
  void literal(detail::Literal l) {
    switch (l) {
      case detail::Literal::True: add(Value(true)); break;
      case detail::Literal::False: add(Value(false)); break;
      case detail::Literal::Null: add(Value()); break;
    }
  }

  Value take() { return std::move(result_); }

 private:
  struct Frame {
    bool object;
    size_t start;  // first child on its scratch stack
    std::string key;
  };

  void add(Value v) {
    if (frames_.empty()) {
      result_ = std::move(v);
    } else if (frames_.back().object) {
      members_.push_back(Member{std::move(frames_.back().key), std::move(v)});
    } else {
      items_.push_back(std::move(v));
    }
  }

  bool keepOrder_;
  std::vector<Frame> frames_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Value result_;
};

}  // namespace

Result<Prefix> parsePrefix(std::string_view input, const ParseOptions& opts) {
  const char* b = input.data();
  const char* e = b + input.size();
  const char* p = detail::skipSpace(b, e);
  if (p == e) return errorf("EOF");
  detail::Fault f;
  Builder builder(opts.keepOrder);
  const char* q = detail::scanValue(b, p, e, opts.maxDepth, f, builder);
  if (!q) return errorf(f.eof ? "unexpected EOF" : detail::charFaultText(f));
  return Prefix{builder.take(), static_cast<size_t>(q - b)};
}

Result<Value> parse(std::string_view input, const ParseOptions& opts) {
  auto r = parsePrefix(input, opts);
  if (!r) return r.error();
  const char* e = input.data() + input.size();
  if (detail::skipSpace(input.data() + r->end, e) != e)
    return errorf("unexpected trailing content after the JSON value");
  return std::move(r->value);
}

Error validate(std::string_view input, int maxDepth) {
  std::string msg = detail::validateText(input.data(), input.data() + input.size(), maxDepth);
  if (msg.empty()) return Error();
  return errorf(std::move(msg));
}

}  // namespace ks::json
