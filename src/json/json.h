// The program's JSON: a value type that keeps number literals as written, a
// strict parser, the output encoder and a re-indenter for raw reply bodies.
//
// Output form (what every command prints): two-space indentation, a newline
// after the value, "<" ">" "&" U+2028 U+2029 written as \u003c \u003e \u0026
// \u2028 \u2029, invalid UTF-8 in strings written as U+FFFD, empty objects and
// arrays as {} and [].
//
// Objects come in two flavours:
//  - maps (Value::object()): keys written in sorted byte order; set() on an
//    existing key replaces its value;
//  - records (Value::record()): fields written in the order they were added,
//    as a struct with declared fields would be.
// Raw values (Value::raw()) hold JSON text received from elsewhere; they are
// validated and re-indented into the surrounding layout with key order,
// duplicate keys, string escapes and number text kept exactly as received
// (only "<" ">" "&" U+2028 U+2029 are escaped, as everywhere in the output).
#pragma once

#include <bit>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::json {

class Value;

struct Member;
namespace detail {
struct ObjectStore;
struct Block;
class Arena;
struct TreeParts;
}  // namespace detail

// A value's text (string content, number literal or raw JSON) as a view: it
// holds while the value lives unchanged, and turns into a std::string
// wherever one is asked for, so a node need not own a std::string.
class Text : public std::string_view {
 public:
  constexpr Text() = default;
  constexpr Text(const char* p, size_t n) : std::string_view(p, n) {}
  explicit constexpr Text(std::string_view s) : std::string_view(s) {}
  operator std::string() const { return std::string(data(), size()); }  // NOLINT
};

inline std::string operator+(Text a, std::string_view b) {
  std::string s(a);
  s.append(b);
  return s;
}
inline std::string operator+(std::string_view a, Text b) {
  std::string s(a);
  s.append(b);
  return s;
}
inline std::string operator+(Text a, Text b) { return a + std::string_view(b); }
inline std::string operator+(Text a, char c) {
  std::string s(a);
  s.push_back(c);
  return s;
}
inline std::string operator+(char c, Text a) {
  std::string s(1, c);
  s.append(a);
  return s;
}

// Sixteen bytes a node: short texts live in the node itself, longer ones and
// containers in one shared block each when built by code. A decoded
// document keeps its long texts and containers in one arena instead, held
// by the root: its nodes own nothing, so decoding allocates a chunk now
// and then and tearing the tree down frees the chunks. A value copied out
// of such a tree holds the arena too (a container) or copies its bytes (a
// text); a mutator first moves the container it changes into a block of
// its own.
class Value {
 public:
  enum class Type : unsigned char { Null, Bool, Number, String, Array, Object, Raw };

  Value() = default;  // null
  Value(const Value& o) : Value(o, 0) {}
  Value(Value&& o) noexcept {
    if (o.inArena()) {
      copyFrom(o);
      return;
    }
    std::memcpy(d_, o.d_, sizeof d_);
    std::memset(o.d_, 0, sizeof o.d_);
  }
  Value& operator=(const Value& o) {
    if (this != &o) *this = Value(o);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Value old(std::move(*this));
      if (o.inArena()) {
        copyFrom(o);
        return *this;
      }
      std::memcpy(d_, o.d_, sizeof d_);
      std::memset(o.d_, 0, sizeof o.d_);
    }
    return *this;
  }
  // Tears nested containers down with its own stack: a document as deep as
  // the parser accepts never recurses through destructors.
  ~Value() {
    if (d_[1] & (kShared | kHolder)) release();
  }
  Value(std::nullptr_t) {}      // NOLINT
  Value(bool b);                // NOLINT
  Value(int i);                 // NOLINT
  Value(long i);                // NOLINT
  Value(long long i);           // NOLINT
  Value(unsigned i);            // NOLINT
  Value(unsigned long i);       // NOLINT
  Value(unsigned long long i);  // NOLINT
  // Shortest text that reads back as the same double, in the form
  // "1e+21" / "1e-7" outside [1e-6, 1e21) and plain decimals inside (as
  // JavaScript prints numbers; exponents are not padded). NaN and infinities
  // make the encoder fail.
  Value(double d);                                             // NOLINT
  Value(const char* s);                                        // NOLINT
  Value(const std::string& s) : Value(std::string_view(s)) {}  // NOLINT
  Value(std::string_view s) { setText(Type::String, s); }      // NOLINT
  Value(Text s) : Value(std::string_view(s)) {}                // NOLINT

  // A number from its literal text, kept as written (not checked here; the
  // encoder refuses a text that is not a JSON number).
  static Value number(std::string_view literal) {
    Value v;
    v.setText(Type::Number, literal);
    return v;
  }
  static Value array(std::vector<Value> items = {});
  static Value object();  // map: sorted keys
  static Value record();  // fields in insertion order
  // JSON text kept as received (shared, never copied). An empty text is
  // written as null, like an unset raw message.
  static Value raw(std::string jsonText);
  // Raw text the caller has already checked with validate(): the encoder
  // writes it without checking it a second time (a large reply body is
  // scanned once on receipt, not again on output).
  static Value validatedRaw(std::string jsonText);

  Type type() const { return static_cast<Type>(d_[0]); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }
  // True for a map, false for a record (objects only).
  bool isSorted() const { return !(d_[1] & kRecord); }

  bool boolean() const { return d_[1] & kTrue; }
  // String content (String), literal text (Number) or JSON text (Raw).
  Text str() const;
  Text numberText() const { return isNumber() || isString() ? text() : Text(); }
  // Number conversions; nullopt when not a number or out of range.
  std::optional<double> asDouble() const;
  std::optional<int64_t> asInt() const;

  // Arrays. The mutable accessors turn a value of another type into an empty
  // array (objects: an empty map) first, so `Value v; v.push(1);` works; on a
  // decoded container they first copy it out of the document's arena (its
  // children then hold the arena), so a reader that only reads goes through
  // a const value. A container that has handed out a mutable reference into
  // its contents (items(), members(), find(), push()) is copied, not shared,
  // by every later copy of it: a change made through the reference reaches
  // this value alone.
  std::span<const Value> items() const;
  std::vector<Value>& items();
  Value& push(Value v);

  // Objects. Members in stored order (for maps: insertion order; the encoder
  // sorts). A parsed object keeps duplicate keys as received; find() returns
  // the last one, as a decoder into a map would keep.
  std::span<const Member> members() const;
  std::vector<Member>& members();
  // Adds or replaces (maps and records alike) and returns *this.
  Value& set(std::string key, Value v);
  // Omit-when-empty field: adds only when v is not null, false, 0, "", an
  // empty array or an empty object.
  Value& setIfNotEmpty(std::string key, Value v);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // Removes every member with that key; true when one was removed.
  bool erase(std::string_view key);

  // Convenience readers for decoded documents: the member's string value or
  // "" (missing or not a string).
  std::string getString(std::string_view key) const;

  size_t size() const;  // array items or object members; 0 otherwise
  bool empty() const;   // as omit-when-empty decides

  bool operator==(const Value& o) const;

 private:
  // d_[0]: the type; d_[1]: flags; d_[2]: length of an inline text, held in
  // d_[3, 16); or, with kShared, the block at d_[8, 16): a long text (String,
  // Number), std::string (Raw, never changed: a large reply body is not
  // copied with the envelope that holds it), std::vector<Value> (Array) or
  // ObjectStore (Object). Mutators copy a block when it is shared.
  // With kArena the bytes live in a decoded document's arena: d_[2, 8) holds
  // a text's length or a container's field (below), d_[8, 16) where the
  // bytes or items start. kHolder marks a container that holds a reference
  // on its arena (a root, or a copy); nodes inside the arena hold none.
  // kLent marks a container of a block of its own that has handed out a
  // mutable reference into it: its block has this one owner for good, and a
  // copy gets a block of its own.
  static constexpr unsigned char kTrue = 1, kRecord = 2, kShared = 4, kArena = 8, kHolder = 16, kLent = 32;
  static constexpr size_t kInline = 13;
  alignas(8) unsigned char d_[16] = {};

  Value(const Value& o, int);
  // A node that lives in an arena and holds no reference on it: moving it
  // out copies it instead.
  bool inArena() const { return (d_[1] & (kArena | kHolder)) == kArena; }
  void copyFrom(const Value& o);
  detail::Block* block() const {
    detail::Block* b;
    std::memcpy(&b, d_ + 8, sizeof b);
    return b;
  }
  const void* arenaData() const {
    const void* p;
    std::memcpy(&p, d_ + 8, sizeof p);
    return p;
  }
  // The 48 bits above the type and the flags.
  uint64_t arenaField() const {
    uint64_t w;
    std::memcpy(&w, d_, sizeof w);
    return w >> 16;
  }
  // A container's field: its items' distance in words from the word naming
  // the arena (the start of their chunk) in the low kOffsetBits and their
  // number above; a distance of 0 marks a container of a block of its own,
  // preceded by its number and then the arena.
  static constexpr unsigned kOffsetBits = 21;
  static constexpr uint64_t kOffsetMask = (uint64_t(1) << kOffsetBits) - 1;
  size_t arenaCount() const {
    const uint64_t f = arenaField();
    if (f & kOffsetMask) return static_cast<size_t>(f >> kOffsetBits);
    uint64_t n;
    std::memcpy(&n, static_cast<const char*>(arenaData()) - 2 * sizeof n, sizeof n);
    return static_cast<size_t>(n);
  }
  detail::Arena* arenaOf() const {
    const uint64_t off = arenaField() & kOffsetMask;
    detail::Arena* a;
    std::memcpy(&a, static_cast<const char*>(arenaData()) - (off ? off * 8 : sizeof a), sizeof a);
    return a;
  }
  void setBlock(Type t, detail::Block* b);
  void setText(Type t, std::string_view s);
  Text text() const;
  void release();
  std::vector<Value>& arr() const;
  detail::ObjectStore& store() const;
  std::vector<Member>& obj() const;
  const std::string& rawText() const;
  static Value ownCopy(const Value& o);
  void detach();
  void materialize();
  std::vector<Value>& ownItems();
  std::vector<Member>& ownMembers();
  friend struct detail::Block;
  friend struct detail::TreeParts;
  friend class detail::Arena;
};

// A member's key, read as a text: up to seven bytes held in place, a longer
// key in a shared block (or in a decoded document's arena, copied when the
// key is).
class Key {
 public:
  Key() = default;
  Key(std::string_view s);                                 // NOLINT
  Key(const std::string& s) : Key(std::string_view(s)) {}  // NOLINT
  Key(const char* s) : Key(std::string_view(s)) {}         // NOLINT
  Key(Text s) : Key(std::string_view(s)) {}                // NOLINT
  Key(const Key& o);
  Key(Key&& o) noexcept {
    if ((o.d_[0] & kTagMask) == kArenaTag) {
      copyFrom(o);
      return;
    }
    std::memcpy(d_, o.d_, sizeof d_);
    std::memcpy(o.d_, kEmpty, sizeof d_);
  }
  Key& operator=(const Key& o) {
    if (this != &o) *this = Key(o);
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    if (this != &o) {
      Key old(std::move(*this));
      if ((o.d_[0] & kTagMask) == kArenaTag) {
        copyFrom(o);
        return *this;
      }
      std::memcpy(d_, o.d_, sizeof d_);
      std::memcpy(o.d_, kEmpty, sizeof d_);
    }
    return *this;
  }
  ~Key() {
    if ((d_[0] & kTagMask) == kHeapTag) release();
  }

  Text view() const;
  operator Text() const { return view(); }                      // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT
  const char* data() const { return view().data(); }
  size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const Key& a, std::string_view b) { return std::string_view(a.view()) == b; }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) { return std::string_view(a.view()) <=> b; }
  // Key against Key exactly (a template, so that a std::string on the right
  // still goes to the overloads above).
  template <std::same_as<Key> K>
  friend bool operator==(const Key& a, const K& b) {
    return std::string_view(a.view()) == std::string_view(b.view());
  }
  template <std::same_as<Key> K>
  friend std::strong_ordering operator<=>(const Key& a, const K& b) {
    return std::string_view(a.view()) <=> std::string_view(b.view());
  }

 private:
  // d_[0] odd: an inline key, its length in the upper bits, its bytes in
  // d_[1, 8). Otherwise a pointer (8-aligned) whose low bits tell a shared
  // text block (0) from arena bytes (2) that are preceded by their length.
  static constexpr unsigned char kTagMask = 3, kHeapTag = 0, kArenaTag = 2;
  static constexpr size_t kInline = 7;
  static constexpr unsigned char kEmpty[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  alignas(8) unsigned char d_[8] = {1, 0, 0, 0, 0, 0, 0, 0};

  void copyFrom(const Key& o);
  void release();
  uintptr_t word() const {
    uintptr_t w;
    std::memcpy(&w, d_, sizeof w);
    return w;
  }
  friend struct detail::TreeParts;
};

std::ostream& operator<<(std::ostream& out, const Key& k);

struct Member {
  Key key;
  Value value;
};
// A node reads its type and flags as the low-order bytes of the word that
// holds its field; its pointers sit at word-aligned places.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(Value) == 16 && alignof(Value) == 8);
static_assert(sizeof(Member) == 24 && alignof(Member) == 8);

namespace detail {
struct KeyIndex;
struct KeyIndexDeleter {
  void operator()(KeyIndex* k) const;
};
// An object's members, and for large objects a key index that keeps set()
// constant-time. Only set() maintains the index; any other change through
// members() drops it, and a copy starts without one.
struct ObjectStore {
  std::vector<Member> ms;
  std::unique_ptr<KeyIndex, KeyIndexDeleter> index;
  ObjectStore() = default;
  ObjectStore(const ObjectStore& o) : ms(o.ms) {}
  ObjectStore& operator=(const ObjectStore&) = delete;
};
}  // namespace detail

// The type of a value as JSON Schema names it: "null", "boolean", "number",
// "string", "array", "object" ("raw JSON" for a raw value).
const char* typeName(const Value& v);
const char* typeName(Value::Type t);
// The type as a typed decoder names it in its errors: "bool", "number",
// "string", "array", "object", and "value" for anything else.
const char* decoderTypeName(const Value& v);

// ---- parsing ---------------------------------------------------------------

// Deepest nesting accepted anywhere: by the parser, the syntax check and the
// re-indenter of raw values alike, as common decoders allow.
inline constexpr int kMaxDepth = 10000;

struct ParseOptions {
  // Parsed objects are maps (sorted on output) unless this is true, which
  // makes them records that keep the received key order.
  bool keepOrder = false;
  // Nesting limit; deeper input is refused.
  int maxDepth = kMaxDepth;
  // An escape of half a surrogate pair that lacks its other half (JavaScript
  // writes a string holding one that way) is kept as that code unit, in the
  // three bytes UTF-8's scheme gives it (ED A0 80 to ED BF BF), instead of
  // becoming U+FFFD: an encoding with EncodeOptions::keepLoneSurrogates
  // writes the same escape back. For a document that is written back to
  // where it came from; a text holding such bytes is not valid UTF-8.
  bool keepLoneSurrogates = false;
};

// Exactly one JSON value, surrounded by optional white space. Errors use the
// wording of a standard JSON decoder:
//   "EOF"                                        (empty or blank input)
//   "unexpected EOF"                             (input ends inside a value)
//   "invalid character 'x' looking for beginning of value"
//   "invalid character 'x' after object key" ... (and the decoder's other
//    syntax texts)
//   "unexpected trailing content after the JSON value"
//   "invalid character '[' exceeded max depth"   (nesting beyond maxDepth)
Result<Value> parse(std::string_view text, const ParseOptions& opts = {});

// What parse() says of text without building the tree: its fault, worded
// as parse() words it, or the type of the value it would give. A reader
// that only refuses a document of the wrong type need not hold a tree as
// large as the document to say so.
Result<Value::Type> parseType(std::string_view text, const ParseOptions& opts = {});

// The first value of text and where it ended (for readers that must tell a
// second value from trailing white space themselves).
struct Prefix {
  Value value;
  size_t end = 0;
};
Result<Prefix> parsePrefix(std::string_view text, const ParseOptions& opts = {});

// Syntax check of one JSON value (white space around it allowed), worded as
// a whole-document check: "unexpected end of JSON input" for empty or
// truncated text, "invalid character 'x' after top-level value" for content
// after the value.
Error validate(std::string_view text, int maxDepth = kMaxDepth);

// ---- reading a few members without a tree ---------------------------------

// What a document holds at one key path.
struct Field {
  enum class Kind { Absent, Null, String, Other };
  Kind kind = Kind::Absent;
  std::string text;  // String only: the decoded content
};

// The members at fixed key paths (e.g. {"data", "updated_at"}) of one JSON
// document, read in a single pass over the bytes without building a tree, so
// a command that needs two fields of a large reply pays neither the time nor
// the memory of decoding it. The whole text must be one valid value; the
// document and every object a path passes through must be an object or null
// (null: the members below it are absent), else an error. As in a decoded
// map, the last of duplicate keys wins.
Result<std::vector<Field>> scanFields(std::string_view text, const std::vector<std::vector<std::string>>& paths);
// As scanFields, for text already known to be one valid value (a reply
// checked as it arrived): what lies off the paths is stepped over by its
// quotes and brackets alone, several times faster than reading it token by
// token. Text that is not valid gives an error or some answer (never a read
// outside it).
Result<std::vector<Field>> scanValidFields(std::string_view text, const std::vector<std::vector<std::string>>& paths);

// ---- encoding ----------------------------------------------------------------

// The output form: indented, escaped, newline at the end. Fails (and writes
// nothing) when a raw value is not valid JSON or a number literal is invalid.
Result<std::string> encode(const Value& v);
// What the second form of encode() does besides: for a document written
// back to a file of its own.
struct EncodeOptions {
  // A lone surrogate that the parser kept (ParseOptions) is written as its
  // escape, a backslash, "u" and four lower-case hex digits as JavaScript
  // writes it, not as U+FFFD.
  bool keepLoneSurrogates = false;
  // An output longer than this is refused with an OutputTooLong error; the
  // encoder stops soon after passing it, so a deeply nested document does
  // not fill memory with its indentation first.
  size_t maxBytes = SIZE_MAX;
};
// The refusal of an output longer than EncodeOptions::maxBytes.
class OutputTooLong : public ErrorDetail {
 public:
  explicit OutputTooLong(size_t most) : most_(most) {}
  std::string message() const override { return "json: output longer than " + std::to_string(most_) + " bytes"; }
  size_t most() const { return most_; }

 private:
  size_t most_;
};
// The output form, as encode(v) gives it unless an option says otherwise.
Result<std::string> encode(const Value& v, const EncodeOptions& opts);
// Compact form for request bodies: no white space, same escaping, sorted map
// keys, no trailing newline.
Result<std::string> encodeCompact(const Value& v);
// As encode(), streamed to `out`. All raw values are validated before the
// first byte is written, so a failure leaves `out` untouched.
Error encodeTo(std::ostream& out, const Value& v);

// The compact form appended to out (a buffer kept from one use to the next:
// its capacity is left as it is). Fails as encode() does, appending nothing.
Error appendCompact(std::string& out, const Value& v);
// The string literal whose content is the output form of v without its
// final newline, appended to out: what quoteString of that text gives,
// written in one pass without the text itself. Fails as encode() does,
// appending nothing.
Error appendQuotedEncoding(std::string& out, const Value& v);

// Re-indents one raw JSON text into the output form at nesting `level`
// (the value's first line is not indented; inner lines get 2*(level+1)
// spaces), appending to out. The text must already be valid.
void reindentRaw(std::string_view raw, int level, std::string& out);
// Compact form of a raw text (white space between tokens removed), escaping
// as in the output.
void compactRaw(std::string_view raw, std::string& out);

// A JSON string literal (with quotes) for s, escaped as in the output.
std::string quoteString(std::string_view s);
// quoteString with the C1 controls (U+0080 to U+009F) escaped too, for the
// text of an error object: a message quotes what others chose (a reply, a
// file, a catalogue), and a terminal takes U+009B as the start of a control
// sequence, as it takes ESC.
std::string quoteMessage(std::string_view s);

}  // namespace ks::json
