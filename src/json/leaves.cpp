#include "json/leaves.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "base/huge_pages.h"
#include "json/scan.h"

namespace ks::json {

namespace {

enum Kind : char { kNull, kTrue, kFalse, kNumber, kString, kObject, kArray };
// The kind byte holds the kind in its low bits and a text length under 31
// in the rest (most numbers and many strings); 31: a varint length follows
// the key.
constexpr unsigned kLongText = 31;

void putVarint(std::string& t, uint64_t n) {
  while (n >= 0x80) {
    t.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  t.push_back(static_cast<char>(n));
}

uint64_t getVarint(const char*& p) {
  uint64_t n = 0;
  int shift = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p++);
    n |= uint64_t(c & 0x7F) << shift;
    if (c < 0x80) return n;
    shift += 7;
  }
}

uint64_t getEnd(const char* p) {
  uint64_t end;
  std::memcpy(&end, p, sizeof end);
  return end;
}

// One entry of the tape, read back.
struct Entry {
  Kind kind;
  std::string_view key;
  std::string_view text;  // numbers and strings
  uint64_t first = 0;     // containers: first member, and the end of the subtree
  uint64_t end = 0;
};

Entry readEntry(const std::string& tape, uint64_t off, bool keyed) {
  const char* p = tape.data() + off;
  Entry e;
  const auto head = static_cast<unsigned char>(*p++);
  e.kind = static_cast<Kind>(head & 7);
  if (keyed) {
    uint64_t n = getVarint(p);
    e.key = std::string_view(p, n);
    p += n;
  }
  switch (e.kind) {
    case kNumber: case kString: {
      uint64_t n = head >> 3;
      if (n == kLongText) n = getVarint(p);
      e.text = std::string_view(p, n);
      e.end = static_cast<uint64_t>(p + n - tape.data());
      break;
    }
    case kObject: case kArray:
      e.end = getEnd(p);
      e.first = static_cast<uint64_t>(p + 8 - tape.data());
      break;
    default:
      e.end = static_cast<uint64_t>(p - tape.data());
      break;
  }
  return e;
}

// Follows the scanner's events, writing the tape. An object with a key that
// holds "." or "[" is checked when it closes: when such a key continues the
// path of a sibling container, paths meet and the tape cannot give the
// leaves in order.
class TapeBuilder {
 public:
  explicit TapeBuilder(std::string& tape) : t_(tape) {}

  void beginObject() { open(kObject, true); }
  void beginArray() { open(kArray, false); }
  void endObject() { close(); }
  void endArray() { close(); }
  void key(const char* b, const char* e, bool plain) {
    key_.clear();
    if (plain) key_.assign(b, e); else detail::unquoteInto(b, e, key_);
    if (key_.find_first_of(".[") != std::string::npos) open_.back().dotted = true;
  }
  void string(const char* b, const char* e, bool plain) {
    text_.clear();
    if (plain) {
      detail::appendQuoted(text_, std::string_view(b, static_cast<size_t>(e - b)));
    } else {
      decoded_.clear();
      detail::unquoteInto(b, e, decoded_);
      detail::appendQuoted(text_, decoded_);
    }
    header(kString, text_.size());
    t_.append(text_);
  }
  void number(const char* b, const char* e) {
    header(kNumber, static_cast<uint64_t>(e - b));
    t_.append(b, e);
  }
  void literal(detail::Literal l) {
    header(l == detail::Literal::True ? kTrue : l == detail::Literal::False ? kFalse : kNull);
  }

  bool meets() const { return meets_; }

 private:
  struct Open {
    size_t endSlot;
    bool object;
    bool dotted;
  };

  void header(Kind k, uint64_t textLen = 0) {
    const bool longText = textLen >= kLongText;
    t_.push_back(static_cast<char>(k | (longText ? kLongText : textLen) << 3));
    if (!open_.empty() && open_.back().object) {
      putVarint(t_, key_.size());
      t_.append(key_);
    }
    if (longText) putVarint(t_, textLen);
  }
  void open(Kind k, bool object) {
    header(k);
    open_.push_back(Open{t_.size(), object, false});
    t_.append(8, '\0');
  }
  void close() {
    Open o = open_.back();
    open_.pop_back();
    uint64_t end = t_.size();
    std::memcpy(&t_[o.endSlot], &end, sizeof end);
    if (o.dotted && !meets_) meets_ = pathsMeet(o.endSlot + 8, end);
  }

  // True when a member key starts with a sibling container's key followed by
  // the character that container's own paths continue with.
  bool pathsMeet(uint64_t first, uint64_t end) const {
    std::unordered_set<std::string> prefixes;
    std::vector<std::string_view> keys;
    for (uint64_t off = first; off < end;) {
      Entry e = readEntry(t_, off, true);
      keys.push_back(e.key);
      if ((e.kind == kObject || e.kind == kArray) && e.first != e.end)
        prefixes.insert(std::string(e.key) + (e.kind == kObject ? '.' : '['));
      off = e.end;
    }
    for (std::string_view k : keys)
      for (size_t j = 0; j < k.size(); ++j)
        if ((k[j] == '.' || k[j] == '[') && prefixes.count(std::string(k.substr(0, j + 1)))) return true;
    return false;
  }

  std::string& t_;
  std::vector<Open> open_;
  std::string key_;
  std::string text_;
  std::string decoded_;
  bool meets_ = false;
};

// Compares two member paths: key, then the character the member's own paths
// continue with (none for a leaf, which sorts first).
bool pathBefore(std::string_view ka, char ca, std::string_view kb, char cb) {
  size_t n = std::min(ka.size(), kb.size());
  int c = std::memcmp(ka.data(), kb.data(), n);
  if (c != 0) return c < 0;
  auto at = [](std::string_view k, char cont, size_t i) -> int {
    if (i < k.size()) return static_cast<unsigned char>(k[i]);
    if (i == k.size() && cont) return static_cast<unsigned char>(cont);
    return -1;
  };
  for (size_t i = n;; ++i) {
    int x = at(ka, ca, i), y = at(kb, cb, i);
    if (x != y) return x < y;
    if (x < 0) return false;
  }
}

void appendIndex(std::string& path, uint64_t i) {
  char buf[24];
  buf[0] = '[';
  auto r = std::to_chars(buf + 1, buf + sizeof buf - 1, i);
  *r.ptr = ']';
  path.append(buf, static_cast<size_t>(r.ptr + 1 - buf));
}

// Flattens a decoded tree into a map, members in key order, so that where
// two paths meet the later member's leaf stays.
void flattenTree(const Value& root, std::map<std::string, std::string>& leaves) {
  struct Frame {
    const Value* v;
    std::vector<const Member*> members;
    size_t i = 0;
    size_t base = 0;
  };
  std::string path = "$";
  std::vector<Frame> frames;
  auto visit = [&](const Value& v) {
    if (v.isObject() && !v.members().empty()) {
      Frame f{&v, {}, 0, path.size()};
      for (const Member& m : v.members()) f.members.push_back(&m);
      std::stable_sort(f.members.begin(), f.members.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
      // Of a repeated key only the later value counts.
      std::vector<const Member*> kept;
      for (size_t i = 0; i < f.members.size(); ++i)
        if (i + 1 == f.members.size() || f.members[i + 1]->key != f.members[i]->key) kept.push_back(f.members[i]);
      f.members = std::move(kept);
      frames.push_back(std::move(f));
    } else if (v.isArray() && !v.items().empty()) {
      frames.push_back(Frame{&v, {}, 0, path.size()});
    } else if (v.isObject()) {
      leaves[path] = "{}";
    } else if (v.isArray()) {
      leaves[path] = "[]";
    } else {
      auto text = encodeCompact(v);
      leaves[path] = text ? std::move(*text) : std::string("null");
    }
  };
  visit(root);
  while (!frames.empty()) {
    Frame& f = frames.back();
    size_t n = f.v->isArray() ? f.v->items().size() : f.members.size();
    if (f.i == n) {
      frames.pop_back();
      continue;
    }
    path.resize(f.base);
    const Value* child;
    if (f.v->isArray()) {
      appendIndex(path, f.i);
      child = &f.v->items()[f.i];
    } else {
      path += '.';
      path += f.members[f.i]->key;
      child = &f.members[f.i]->value;
    }
    ++f.i;
    visit(*child);  // may grow frames: f is not used after this
  }
}

}  // namespace

Result<Leaves> Leaves::fromText(std::string_view text) {
  const char* b = text.data();
  const char* e = b + text.size();
  const char* p = detail::skipSpace(b, e);
  if (p == e) return errorf("EOF");
  Leaves l;
  // Keys and leaf texts are about the size of the text: reserved once, the
  // tape is not copied while it grows (untouched room costs no memory).
  const size_t room = text.size() + text.size() / 2 + 64;
  l.tape_.reserve(room);
  adviseHugePages(l.tape_.data(), room);
  detail::Fault f;
  TapeBuilder builder(l.tape_);
  const char* q = detail::scanValue(b, p, e, kMaxDepth, f, builder);
  if (!q) return errorf(f.eof ? "unexpected EOF" : detail::charFaultText(f));
  if (detail::skipSpace(q, e) != e) return errorf("unexpected trailing content after the JSON value");
  if (builder.meets()) {
    l.tape_ = std::string();
    auto doc = parse(text);
    if (!doc) return doc.error();
    return fromValue(*doc);
  }
  return l;
}

Leaves Leaves::fromValue(const Value& v) {
  Leaves l;
  l.tree_ = true;
  flattenTree(v, l.map_);
  return l;
}

Leaves::Cursor::Cursor(const Leaves& l) : leaves_(&l) {
  if (l.tree_) it_ = l.map_.begin();
}

void Leaves::Cursor::openObject(Frame& f, uint64_t first, uint64_t end) {
  const std::string& tape = leaves_->tape_;
  f.object = true;
  f.members.clear();
  for (uint64_t off = first; off < end;) {
    Entry e = readEntry(tape, off, true);
    char cont = (e.kind == kObject || e.kind == kArray) && e.first != e.end ? (e.kind == kObject ? '.' : '[') : 0;
    f.members.push_back(Child{off, e.key.data(), static_cast<uint32_t>(e.key.size()), cont});
    off = e.end;
  }
  auto key = [](const Child& c) { return std::string_view(c.key, c.keyLen); };
  // Key order, and of a repeated key the later one (offsets grow with the
  // position in the text).
  std::sort(f.members.begin(), f.members.end(), [&](const Child& a, const Child& b) {
    int c = key(a).compare(key(b));
    return c != 0 ? c < 0 : a.off < b.off;
  });
  size_t kept = 0;
  bool reorder = false;
  for (size_t i = 0; i < f.members.size(); ++i) {
    if (i + 1 < f.members.size() && key(f.members[i + 1]) == key(f.members[i])) continue;
    f.members[kept++] = f.members[i];
  }
  f.members.resize(kept);
  // A container's paths continue its key with "." or "[": a sibling whose
  // key extends this one may sort between them ("a[0]" after "a2").
  for (size_t i = 0; i + 1 < kept && !reorder; ++i)
    reorder = f.members[i].cont && key(f.members[i + 1]).substr(0, f.members[i].keyLen) == key(f.members[i]);
  if (reorder)
    std::sort(f.members.begin(), f.members.end(), [&](const Child& a, const Child& b) {
      return pathBefore(key(a), a.cont, key(b), b.cont);
    });
  f.count = kept;
  f.index = 0;
}

void Leaves::Cursor::openArray(Frame& f, uint64_t first, uint64_t end) {
  const std::string& tape = leaves_->tape_;
  f.object = false;
  f.indexed = false;
  uint64_t n = 0;
  for (uint64_t off = first; off < end && n <= 10; ++n) off = readEntry(tape, off, false).end;
  if (n > 10) {
    // Paths order items by the text of their index (see nextItem). Their
    // offsets are kept from the array's start: half the room of a full one.
    const bool near = end - first <= UINT32_MAX;
    f.nearItems.clear();
    f.farItems.clear();
    n = 0;
    for (uint64_t off = first; off < end; ++n) {
      if (near) f.nearItems.push_back(static_cast<uint32_t>(off - first)); else f.farItems.push_back(off);
      off = readEntry(tape, off, false).end;
    }
  }
  f.indexed = n > 10;
  f.next = first;
  f.count = n;
  f.index = 0;
  f.lexical = 0;
}

// The index of the next item in path order. "[10]" sorts before "[1]" (its
// "]" comes after every digit), so after 0 the indexes run as a walk of
// their decimal digits that gives a number after all its extensions:
// 0, 10, 100, 101, ..., 10, 11, ..., 1, 2, ...
uint64_t Leaves::Cursor::nextItem(Frame& f) {
  uint64_t i = f.index++;
  if (!f.indexed || i == 0) return i;
  const uint64_t last = f.count - 1;
  uint64_t cur = f.lexical;
  if (i == 1) {
    cur = 1;
  } else if (cur % 10 != 9 && cur + 1 <= last) {
    cur = cur + 1;  // the next sibling, entered at its deepest first extension
  } else {
    return f.lexical = cur / 10;  // the parent, after all its extensions
  }
  while (cur <= last / 10) cur *= 10;
  return f.lexical = cur;
}

bool Leaves::Cursor::visit(uint64_t off, bool keyed) {
  Entry e = readEntry(leaves_->tape_, off, keyed);
  switch (e.kind) {
    case kNull: value_ = "null"; return true;
    case kTrue: value_ = "true"; return true;
    case kFalse: value_ = "false"; return true;
    case kNumber: case kString: value_ = e.text; return true;
    case kObject: case kArray:
      if (e.first == e.end) {
        value_ = e.kind == kObject ? "{}" : "[]";
        return true;
      }
      break;
  }
  if (frames_.size() == depth_) frames_.emplace_back();
  Frame& f = frames_[depth_++];
  f.base = path_.size();
  if (e.kind == kObject) openObject(f, e.first, e.end); else openArray(f, e.first, e.end);
  return false;
}

bool Leaves::Cursor::next() {
  if (leaves_->tree_) {
    if (started_) ++it_;
    started_ = true;
    if (it_ == leaves_->map_.end()) return false;
    path_ = it_->first;
    value_ = it_->second;
    return true;
  }
  if (!started_) {
    started_ = true;
    path_ = "$";
    if (visit(0, false)) return true;
  }
  while (depth_ > 0) {
    Frame& f = frames_[depth_ - 1];
    if (f.index == f.count) {
      --depth_;
      continue;
    }
    path_.resize(f.base);
    uint64_t off;
    if (f.object) {
      const Child& c = f.members[f.index++];
      path_ += '.';
      path_.append(c.key, c.keyLen);
      off = c.off;
    } else {
      uint64_t i = nextItem(f);
      appendIndex(path_, i);
      if (!f.indexed) {
        off = f.next;
        f.next = readEntry(leaves_->tape_, off, false).end;
      } else {
        off = f.farItems.empty() ? f.next + f.nearItems[i] : f.farItems[i];
      }
    }
    if (visit(off, f.object)) return true;
  }
  return false;
}

}  // namespace ks::json
