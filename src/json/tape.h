// The compact tape of a JSON document: its keys and scalar texts in
// pre-order, without a tree. Internal to the json library.
//
// An entry is a kind byte (the kind in the low bits, a text length under 31
// in the rest; 31: a varint length follows the key), the key for members of
// an object (varint length, decoded bytes), then either the compact text of
// a number or string (escaped as in the output) or, for a container, the
// tape offset just past its subtree (8 bytes) followed by its members.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "json/scan.h"

namespace ks::json::detail {

namespace tape {

enum Kind : char { kNull, kTrue, kFalse, kNumber, kString, kObject, kArray };
// The kind byte holds the kind in its low bits and a text length under 31
// in the rest (most numbers and many strings); 31: a varint length follows
// the key.
constexpr unsigned kLongText = 31;

inline void putVarint(std::string& t, uint64_t n) {
  while (n >= 0x80) {
    t.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  t.push_back(static_cast<char>(n));
}

inline uint64_t getVarint(const char*& p) {
  uint64_t n = 0;
  int shift = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p++);
    n |= uint64_t(c & 0x7F) << shift;
    if (c < 0x80) return n;
    shift += 7;
  }
}

inline uint64_t getEnd(const char* p) {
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

inline Entry readEntry(const std::string& tape, uint64_t off, bool keyed) {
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
    case kNumber:
    case kString: {
      uint64_t n = head >> 3;
      if (n == kLongText) n = getVarint(p);
      e.text = std::string_view(p, n);
      e.end = static_cast<uint64_t>(p + n - tape.data());
      break;
    }
    case kObject:
    case kArray:
      e.end = getEnd(p);
      e.first = static_cast<uint64_t>(p + 8 - tape.data());
      break;
    default: e.end = static_cast<uint64_t>(p - tape.data()); break;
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
    if (plain)
      key_.assign(b, e);
    else
      detail::unquoteInto(b, e, key_);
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


// A member of an object on the tape.
struct Slot {
  uint64_t off;
  const char* key;
  uint32_t keyLen;
  char cont;  // '.' or '[' for a container with members, else 0
  std::string_view keyView() const { return std::string_view(key, keyLen); }
};

// The members of the object whose members span [first, end), in byte order
// of their keys, each key once with its later value, as a decoded map
// holds them. Room is left for `spare` more members.
void sortedMembers(const std::string& t, uint64_t first, uint64_t end, std::vector<Slot>& out, size_t spare = 0);

}  // namespace tape

// Writes the tape of one JSON document (white space around it allowed);
// true when a key holding "." or "[" continues a sibling container's key
// with the character that container's paths continue with. Errors use the
// parser's wording.
Result<bool> buildTape(std::string_view text, std::string& t);

}  // namespace ks::json::detail
