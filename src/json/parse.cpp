#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "base/huge_pages.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "json/arena.h"
#include "json/events.h"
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

std::string charFaultText(const Fault& f) { return "invalid character " + quoteChar(f.c) + " " + f.context; }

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
    if (c >= '0' && c <= '9')
      v |= c - '0';
    else if (c >= 'a' && c <= 'f')
      v |= c - 'a' + 10;
    else
      v |= c - 'A' + 10;
  }
  return v;
}

}  // namespace

namespace detail {

// Decodes a string body that has already been checked: escapes resolved
// (surrogate pairs joined, lone surrogates as U+FFFD or, with KeepLone, as
// their own code unit), invalid UTF-8 bytes replaced by U+FFFD each.
template <bool KeepLone>
void unquoteWith(const char* p, const char* e, std::string& out) {
  out.reserve(out.size() + static_cast<size_t>(e - p));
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
            if (pair != utf8::kInvalid || !KeepLone) r = pair;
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
}

void unquoteInto(const char* p, const char* e, std::string& out) { unquoteWith<false>(p, e, out); }

}  // namespace detail

namespace {

std::string unquote(const char* p, const char* e) {
  std::string out;
  detail::unquoteInto(p, e, out);
  return out;
}

std::string text(const char* b, const char* e, bool plain) { return plain ? std::string(b, e) : unquote(b, e); }

// Nodes as bytes on a stack: the decoder's nodes own nothing, so they are
// copied bytewise, never constructed or destroyed. Two words of room before
// the first node let the stack's storage become an array of the arena.
template <size_t NodeSize>
class NodeStack {
 public:
  NodeStack() = default;
  NodeStack(const NodeStack&) = delete;
  NodeStack& operator=(const NodeStack&) = delete;
  ~NodeStack() { std::free(base_); }

  size_t size() const { return n_; }
  size_t capacity() const { return cap_; }
  unsigned char* at(size_t i) { return base_ + kHead + i * NodeSize; }
  unsigned char* push() {
    if (n_ == cap_) reserve(cap_ < 64 ? 64 : cap_ * 2);
    return at(n_++);
  }
  void resize(size_t n) { n_ = n; }
  // Storage for n nodes, advised for huge pages before the first byte lands
  // in it: a large array is otherwise paid for in page faults more than in
  // parsing.
  void reserve(size_t n) {
    auto* grown = static_cast<unsigned char*>(std::realloc(base_, kHead + n * NodeSize));
    if (!grown) throw std::bad_alloc();
    base_ = grown;
    cap_ = n;
    adviseHugePages(base_ + kHead + n_ * NodeSize, (n - n_) * NodeSize);
  }
  // Hands the storage over, cut to its nodes: the two words before them,
  // then n_ nodes. The stack starts again empty.
  unsigned char* take() {
    unsigned char* b = base_;
    if (n_ < cap_) {
      if (auto* cut = static_cast<unsigned char*>(std::realloc(b, kHead + n_ * NodeSize))) b = cut;
    }
    base_ = nullptr;
    n_ = cap_ = 0;
    return b;
  }
  static constexpr size_t kHead = 2 * sizeof(uint64_t);

 private:
  unsigned char* base_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// Children of open containers wait on two stacks of node bytes and are
// copied into the document's arena, exactly sized, when their container
// closes. A large array whose children fill its stack from the bottom (the
// outermost array, a large list in a reply) takes the stack's own storage
// instead, cut to its items: they are then neither copied nor held twice,
// and a document of one huge array costs its items once. Long texts are
// copied into the arena as they are read.
class Builder {
  using Parts = detail::TreeParts;

 public:
  // The decoder of escaped texts is chosen once: a call through it costs
  // what the call of the default one costs, so keeping lone surrogates
  // (ParseOptions) adds nothing to a parse that does not.
  Builder(const ParseOptions& opts, size_t textSize)
      : keepOrder_(opts.keepOrder),
        unquote_(opts.keepLoneSurrogates ? detail::unquoteWith<true> : detail::unquoteInto),
        textSize_(textSize) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder() {
    if (arena_) arena_->release();
  }

  void beginObject() { frames_.push_back(Frame{true, members_.size(), {}}); }
  void beginArray() {
    if (items_.capacity() == 0 && textSize_ >= kReserveFrom) reserveItems();
    frames_.push_back(Frame{false, items_.size(), {}});
  }
  void endObject() {
    size_t start = frames_.back().start;
    frames_.pop_back();
    unsigned char node[Parts::kValueSize];
    const size_t n = members_.size() - start;
    Parts::container(node, Value::Type::Object, keepOrder_, n ? members_.at(start) : nullptr, n, Parts::kMemberSize,
                     arena());
    members_.resize(start);
    std::memcpy(slot(), node, sizeof node);
  }
  void endArray() {
    size_t start = frames_.back().start;
    frames_.pop_back();
    const size_t n = items_.size() - start;
    unsigned char node[Parts::kValueSize];
    if (start == 0 && n >= kStealFrom) {
      uint64_t field = 0;
      void* at = arena().adopt(reinterpret_cast<char*>(items_.take()), n, field);
      Parts::placeContainer(node, Value::Type::Array, false, at, field);
    } else {
      Parts::container(node, Value::Type::Array, false, n ? items_.at(start) : nullptr, n, Parts::kValueSize, arena());
      items_.resize(start);
    }
    std::memcpy(slot(), node, sizeof node);
  }
  void key(const char* b, const char* e, bool plain) {
    if (!plain) unquote(b, e);
    const size_t n = static_cast<size_t>(e - b);
    if (n <= Parts::kKeyInline) {
      Parts::inlineKey(frames_.back().key, b, n);
    } else {
      Parts::arenaKey(frames_.back().key, b, n, arena());
    }
  }
  void string(const char* b, const char* e, bool plain) {
    if (!plain) unquote(b, e);
    text(Value::Type::String, b, static_cast<size_t>(e - b));
  }
  void number(const char* b, const char* e) { text(Value::Type::Number, b, static_cast<size_t>(e - b)); }
  void literal(detail::Literal l) {
    switch (l) {
      case detail::Literal::True: Parts::literal(slot(), Value::Type::Bool, true); break;
      case detail::Literal::False: Parts::literal(slot(), Value::Type::Bool, false); break;
      case detail::Literal::Null: Parts::literal(slot(), Value::Type::Null, false); break;
    }
  }

  // The decoded value; a container root takes the arena with it.
  Value take() {
    Value v = Parts::root(root_);
    if ((v.isArray() || v.isObject()) && arena_) arena_ = nullptr;
    return v;
  }

 private:
  using ItemStack = NodeStack<detail::TreeParts::kValueSize>;
  struct Frame {
    bool object;
    size_t start;                    // first child on its stack
    unsigned char key[sizeof(Key)];  // an object's pending key
  };

  // Where the next value's node goes.
  unsigned char* slot() {
    if (frames_.empty()) return root_;
    Frame& f = frames_.back();
    if (f.object) {
      unsigned char* m = members_.push();
      std::memcpy(m, f.key, sizeof f.key);
      return m + sizeof f.key;
    }
    return items_.push();
  }

  // An escaped text decoded into scratch_, b and e moved onto it.
  void unquote(const char*& b, const char*& e) {
    scratch_.clear();
    unquote_(b, e, scratch_);
    b = scratch_.data();
    e = b + scratch_.size();
  }

  // The arena, made at its first use with a first chunk sized for the text
  // (a small frame's tree fits in one).
  detail::Arena& arena() {
    if (!arena_) arena_ = new detail::Arena(std::min(textSize_ * 2 + 256, kFirstChunkAtMost));
    return *arena_;
  }
  void text(Value::Type t, const char* b, size_t n) {
    if (n <= Parts::kTextInline) {
      Parts::inlineText(slot(), t, b, n);
    } else {
      Parts::arenaText(slot(), t, b, n, arena());
    }
  }

  // A large text gets its stack of array items sized once for the most
  // items the text can hold (two bytes an item), so a document of one huge
  // array never moves its items to grow: pages not filled are never
  // touched, and the array takes the stack as it is.
  void reserveItems() { items_.reserve(std::min(textSize_ / 2 + 1, kReserveAtMost)); }
  static constexpr size_t kReserveFrom = size_t(1) << 20;
  static constexpr size_t kReserveAtMost = size_t(1) << 25;
  // Below this, an exact copy is cheaper than a stack grown again.
  static constexpr size_t kStealFrom = 1024;
  static constexpr size_t kFirstChunkAtMost = size_t(1) << 20;

  bool keepOrder_;
  void (*unquote_)(const char*, const char*, std::string&);
  size_t textSize_;
  detail::Arena* arena_ = nullptr;
  std::vector<Frame> frames_;
  ItemStack items_;
  NodeStack<detail::TreeParts::kMemberSize> members_;
  alignas(8) unsigned char root_[detail::TreeParts::kValueSize] = {};
  std::string scratch_;  // an escaped text's decoded bytes, reused
};

}  // namespace

Result<Prefix> parsePrefix(std::string_view input, const ParseOptions& opts) {
  const char* b = input.data();
  const char* e = b + input.size();
  const char* p = detail::skipSpace(b, e);
  if (p == e) return errorf("EOF");
  detail::Fault f;
  Builder builder(opts, input.size());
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

Result<Value::Type> parseType(std::string_view input, const ParseOptions& opts) {
  detail::NullBuilder none;
  if (Error e = scanDocument(input, none, opts.maxDepth)) return e;
  switch (*detail::skipSpace(input.data(), input.data() + input.size())) {
    case '{': return Value::Type::Object;
    case '[': return Value::Type::Array;
    case '"': return Value::Type::String;
    case 't':
    case 'f': return Value::Type::Bool;
    case 'n': return Value::Type::Null;
    default: return Value::Type::Number;
  }
}

Error validate(std::string_view input, int maxDepth) {
  std::string msg = detail::validateText(input.data(), input.data() + input.size(), maxDepth);
  if (msg.empty()) return Error();
  return errorf(std::move(msg));
}

namespace {

// Follows the scanner's events, tracking only the containers that lie on a
// requested path; everything else is stepped over without copying.
class FieldScanner {
 public:
  explicit FieldScanner(const std::vector<std::vector<std::string>>& paths) : paths_(paths), fields_(paths.size()) {}

  void beginObject() {
    bool onPath = valueAt(Field::Kind::Other, true);
    frames_.push_back(Frame{true, onPath, {}});
    if (onPath) prefix_.push_back(currentKey_);
  }
  void beginArray() {
    valueAt(Field::Kind::Other, false);
    frames_.push_back(Frame{false, false, {}});
  }
  void endObject() { pop(); }
  void endArray() { pop(); }
  void key(const char* b, const char* e, bool plain) {
    Frame& f = frames_.back();
    if (f.onPath) f.key = text(b, e, plain);
  }
  void string(const char* b, const char* e, bool plain) {
    int leaf = leafIndex();
    if (leaf >= 0) {
      fields_[size_t(leaf)].kind = Field::Kind::String;
      fields_[size_t(leaf)].text = text(b, e, plain);
    } else {
      valueAt(Field::Kind::Other, false);
    }
  }
  void number(const char*, const char*) { valueAt(Field::Kind::Other, false); }
  void literal(detail::Literal l) {
    if (l == detail::Literal::Null) {
      valueAt(Field::Kind::Null, false);
    } else {
      valueAt(Field::Kind::Other, false);
    }
  }

  Result<std::vector<Field>> take() {
    if (!fault_.empty()) return errorf(fault_);
    return std::move(fields_);
  }

 private:
  struct Frame {
    bool object;
    bool onPath;  // the container itself lies on a requested path
    std::string key;
  };

  // True when the value now starting sits directly in a tracked object (or
  // is the document itself).
  bool atPathPosition() const { return frames_.empty() || (frames_.back().object && frames_.back().onPath); }

  // True when path p continues the current prefix with the current key.
  bool continues(const std::vector<std::string>& p) const {
    size_t depth = prefixDepth();
    if (p.size() <= depth) return false;
    for (size_t i = 0; i < depth; ++i)
      if (p[i] != prefix_[i + 1]) return false;
    return frames_.empty() || p[depth] == frames_.back().key;
  }
  size_t prefixDepth() const { return prefix_.empty() ? 0 : prefix_.size() - 1; }

  int leafIndex() const {
    if (frames_.empty() || !atPathPosition()) return -1;
    for (size_t i = 0; i < paths_.size(); ++i)
      if (paths_[i].size() == prefixDepth() + 1 && continues(paths_[i])) return int(i);
    return -1;
  }

  // Records a value at the current position; returns whether it is an
  // object that the paths pass through (the caller then tracks it).
  bool valueAt(Field::Kind kind, bool isObject) {
    if (!atPathPosition()) return false;
    if (frames_.empty()) {
      // The document itself.
      currentKey_.clear();
      if (isObject) return true;
      if (kind != Field::Kind::Null) fault_ = "json: document is not an object";
      return false;
    }
    currentKey_ = frames_.back().key;
    bool through = false;
    for (size_t i = 0; i < paths_.size(); ++i) {
      if (!continues(paths_[i])) continue;
      if (paths_[i].size() == prefixDepth() + 1) {
        fields_[i] = Field{kind, {}};
        continue;
      }
      // A later duplicate of a container on the path replaces the earlier.
      fields_[i] = Field{};
      if (isObject) {
        through = true;
      } else if (kind != Field::Kind::Null && fault_.empty()) {
        fault_ = "json: member " + quote(frames_.back().key) + " is not an object";
      }
    }
    return through;
  }

  void pop() {
    if (frames_.back().onPath) prefix_.pop_back();
    frames_.pop_back();
  }

 public:
  // False when the value now starting cannot change any field: its events
  // would all be ignored, so a reader may step over it unseen.
  bool mayMatter() const {
    if (!atPathPosition()) return false;
    if (frames_.empty()) return true;
    for (const auto& p : paths_)
      if (continues(p)) return true;
    return false;
  }

 private:
  const std::vector<std::vector<std::string>>& paths_;
  std::vector<Field> fields_;
  std::vector<Frame> frames_;
  // Keys of the tracked objects, outermost first (the document's is empty).
  std::vector<std::string> prefix_;
  std::string currentKey_;
  std::string fault_;
};

// Walks valid text for a FieldScanner, handing it only the tokens of the
// objects on its paths; every other value is stepped over by its quotes and
// brackets (detail::skipValidValue). Text that is not valid gives an error or
// some answer, never a read outside it.
class ValidFieldWalker {
 public:
  ValidFieldWalker(const char* b, const char* e, FieldScanner& s) : b_(b), e_(e), s_(s) {}

  bool run() {
    const char* p = detail::skipSpace(b_, e_);
    int depth = 0;  // objects on the paths now open
    for (;;) {
      // A value starts at p.
      if (p >= e_) return false;
      if (!s_.mayMatter()) {
        p = detail::skipValidValue(p, e_);
        if (!p) return false;
      } else {
        switch (*p) {
          case '{':
            s_.beginObject();
            ++depth;
            p = detail::skipSpace(p + 1, e_);
            if (p < e_ && *p == '}') {
              s_.endObject();
              --depth;
              ++p;
              break;
            }
            p = key(p);
            if (!p) return false;
            continue;
          case '[':
            // No path runs through a list: its items are never read.
            s_.beginArray();
            p = detail::skipValidValue(p, e_);
            if (!p) return false;
            s_.endArray();
            break;
          case '"': {
            bool plain = false;
            const char* q = stringEnd(p + 1, plain);
            if (!q) return false;
            s_.string(p + 1, q - 1, plain);
            p = q;
            break;
          }
          case 't':
          case 'f':
          case 'n': {
            const char* q = detail::skipValidValue(p, e_);
            if (!q) return false;
            s_.literal(*p == 't' ? detail::Literal::True : *p == 'f' ? detail::Literal::False : detail::Literal::Null);
            p = q;
            break;
          }
          default: {
            const char* q = detail::skipValidValue(p, e_);
            if (!q) return false;
            s_.number(p, q);
            p = q;
            break;
          }
        }
      }
      // After a value: a comma, the end of an object on the paths, or the end.
      for (;;) {
        p = detail::skipSpace(p, e_);
        if (depth == 0) return detail::skipSpace(p, e_) == e_;
        if (p >= e_) return false;
        if (*p == '}') {
          s_.endObject();
          --depth;
          ++p;
          continue;
        }
        if (*p != ',') return false;
        p = key(detail::skipSpace(p + 1, e_));
        if (!p) return false;
        break;
      }
    }
  }

 private:
  // p at a key's opening quote: hands the key over and returns the start of
  // its value.
  const char* key(const char* p) {
    if (p >= e_ || *p != '"') return nullptr;
    bool plain = false;
    const char* q = stringEnd(p + 1, plain);
    if (!q) return nullptr;
    s_.key(p + 1, q - 1, plain);
    q = detail::skipSpace(q, e_);
    if (q >= e_ || *q != ':') return nullptr;
    return detail::skipSpace(q + 1, e_);
  }

  // p after an opening quote: the position after the closing one. The
  // string is checked as the token reader checks it, since its content is
  // decoded (a key, or a field's text).
  const char* stringEnd(const char* p, bool& plain) {
    detail::Fault f;
    return detail::scanString(b_, p, e_, f, plain);
  }

  const char* b_;
  const char* e_;
  FieldScanner& s_;
};

}  // namespace

Result<std::vector<Field>> scanValidFields(std::string_view text, const std::vector<std::vector<std::string>>& paths) {
  FieldScanner scanner(paths);
  if (!ValidFieldWalker(text.data(), text.data() + text.size(), scanner).run()) return errorf("json: invalid text");
  return scanner.take();
}

Result<std::vector<Field>> scanFields(std::string_view input, const std::vector<std::vector<std::string>>& paths) {
  const char* b = input.data();
  const char* e = b + input.size();
  const char* p = detail::skipSpace(b, e);
  if (p == e) return errorf("EOF");
  detail::Fault f;
  FieldScanner scanner(paths);
  const char* q = detail::scanValue(b, p, e, kMaxDepth, f, scanner);
  if (!q) return errorf(f.eof ? "unexpected EOF" : detail::charFaultText(f));
  if (detail::skipSpace(q, e) != e) return errorf("unexpected trailing content after the JSON value");
  return scanner.take();
}

}  // namespace ks::json
