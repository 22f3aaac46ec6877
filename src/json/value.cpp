/*
 * Stores JSON values and object keys: numbers and strings as text, arrays and objects as vectors
 * or arena nodes. Content lies inside the value, in a reference-counted block or in a decoded
 * document's arena, and the flags in d_[1] tell readers which. Changes to a container go through
 * detach() first, which gives it a block of its own, so a copy can share until one side is
 * written. Handing out a mutable reference marks the value as lent, and copies taken after that
 * are deep. Containers copied from an arena keep it alive by a reference, while texts are copied
 * out of it.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <ostream>
#include <span>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/huge_pages.h"
#include "json/arena.h"
#include "json/json.h"
#include "json/scan.h"

namespace ks::json {

namespace {

template <class I>
Value integer(I i) {
  // A number is kept as its decimal text, so the whole range of an integer type survives:
  // 18446744073709551615 stays exact, which a double could not hold.
  return Value::number(std::to_string(i));
}

// Formats a finite double the way JavaScript prints numbers: shortest
// round-trip digits, exponent form only outside [1e-6, 1e21), exponent not
// padded ("1e-7", "1e+21").
std::string formatDouble(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  double a = std::fabs(d);
  // Zero is excluded here and takes the plain path: "0e+00" gives the digits "0" and comes out as
  // "0".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    size_t n = s.size();
    // to_chars pads the exponent to two digits, so 1e-7 arrives as "1e-07"; the 0 after the sign
    // is dropped. Exponents from 1e+21 up, or of three digits, have no padding to remove.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  // Plain decimal from the shortest digits (the fixed form of the standard
  // library would print every digit of the binary value, 2^70 and such).
  size_t epos = s.find('e');
  int exp10 = std::stoi(s.substr(epos + 1));
  std::string out;
  size_t i = 0;
  if (s[0] == '-') {
    out += '-';
    i = 1;
  }
  std::string digits;
  for (; i < epos; ++i) {
    if (s[i] != '.') digits += s[i];
  }
  // 0.0015 arrives as "1.5e-03": exponent -3 gives two zeros after "0.", then the digits "15".
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
    return out;
  }
  // The integer part has exp10 + 1 digits. 1500 is "1.5e+03", so "15" is filled with two zeros to
  // four digits; 12.5 is "1.25e+01", so "125" is split after two.
  size_t intLen = static_cast<size_t>(exp10) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen, std::string::npos);
  }
  return out;
}

// Sorted view of a map's members with each key once, holding its last value.
std::vector<const Member*> effectiveMembers(std::span<const Member> ms) {
  std::vector<const Member*> v;
  v.reserve(ms.size());
  for (const Member& m : ms) v.push_back(&m);
  // The sort has to be stable: equal keys then stay in document order, and the last of a run is
  // the latest value, the one the loop below keeps. The result points into the given members, so
  // it is good only while they stay in place.
  std::stable_sort(v.begin(), v.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (i + 1 < v.size() && v[i]->key == v[i + 1]->key) continue;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

namespace detail {
std::vector<const Member*> sortedMembers(std::span<const Member> ms) { return effectiveMembers(ms); }

struct KeyIndex {
  // Maps a key to its position in the member vector. The keys are copies, since a short key's
  // characters lie inside its Member and move when the vector grows.
  std::unordered_map<std::string, size_t> at;
};
void KeyIndexDeleter::operator()(KeyIndex* k) const { delete k; }
}  // namespace detail

namespace {

// Below this many members a scan is cheaper than keeping an index.
constexpr size_t kIndexFrom = 32;

// The index of an object without duplicate keys; nullptr when a parse left
// duplicates, whose removal on set() needs the scan anyway.
std::unique_ptr<detail::KeyIndex, detail::KeyIndexDeleter> buildIndex(const std::vector<Member>& ms) {
  std::unique_ptr<detail::KeyIndex, detail::KeyIndexDeleter> idx(new detail::KeyIndex);
  // Room for twice the members, so that the map need not rehash soon while set() goes on adding.
  idx->at.reserve(ms.size() * 2);
  for (size_t i = 0; i < ms.size(); ++i) {
    if (!idx->at.emplace(std::string(ms[i].key), i).second) return nullptr;
  }
  return idx;
}

}  // namespace

namespace detail {
struct Block {
  // Starts at one: whoever creates the block owns the first reference, and setBlock() takes it
  // over without counting again.
  std::atomic<size_t> refs{1};
};
}  // namespace detail

namespace {

struct TextBlock : detail::Block {
  size_t size = 0;
  // The characters follow the struct in the same allocation, so a TextBlock must come from
  // newText() and be freed by its destructor plus operator delete, not by a plain delete.
  char* data() { return reinterpret_cast<char*>(this + 1); }
};
struct RawBlock : detail::Block {
  std::string text;
};
// A container moved out of a decoded document's arena keeps the arena:
// views taken into the document before the move stay good.
struct KeptArena {
  detail::Arena* arena = nullptr;
  KeptArena() = default;
  // Not copyable, since each holder releases the arena once and a copied pointer would release it
  // twice.
  KeptArena(const KeptArena&) = delete;
  KeptArena& operator=(const KeptArena&) = delete;
  ~KeptArena() {
    if (arena) arena->release();
  }
};
struct ArrayBlock : detail::Block {
  std::vector<Value> items;
  KeptArena kept;
};
struct ObjectBlock : detail::Block {
  detail::ObjectStore store;
  KeptArena kept;
};

TextBlock* newText(std::string_view s) {
  void* mem = ::operator new(sizeof(TextBlock) + s.size());
  auto* b = new (mem) TextBlock;
  b->size = s.size();
  // An empty view may have a null data pointer, which must not reach memcpy.
  if (!s.empty()) std::memcpy(b->data(), s.data(), s.size());
  return b;
}

}  // namespace

Value::Value(const Value& o, int) {
  // Flags decide the copy. Arena content goes through copyFrom(), which comes back here only for
  // values outside an arena, so the two cannot call each other endlessly.
  if (o.d_[1] & kArena) {
    copyFrom(o);
    return;
  }
  // Somebody may still hold a mutable reference into a lent container. Sharing its block would let
  // a write through that reference show up in the copy, so the contents are copied now.
  if (o.d_[1] & kLent) {
    *this = ownCopy(o);
    return;
  }
  std::memcpy(d_, o.d_, sizeof d_);
  // Relaxed order is enough for the increment, because the source already holds a reference that
  // keeps the block alive.
  if (d_[1] & kShared) block()->refs.fetch_add(1, std::memory_order_relaxed);
}

void Value::copyFrom(const Value& o) {
  if (!(o.d_[1] & kArena)) {
    new (this) Value(o, 0);
    return;
  }
  // An arena container is copied without touching its children: the same bytes, plus a counted
  // hold on the arena that release() gives back.
  if (o.type() == Type::Array || o.type() == Type::Object) {
    std::memcpy(d_, o.d_, sizeof d_);
    d_[1] |= kHolder;
    arenaOf()->retain();
    return;
  }
  // Texts are copied out, so one string taken from a large document does not keep the whole arena
  // in memory.
  const Text t = o.text();
  setText(o.type(), t);
}

// Takes over the caller's reference to the block and overwrites the pointer without releasing an
// old one, so the value must not own a block yet. Flags set before, such as kRecord, stay.
void Value::setBlock(Type t, detail::Block* b) {
  d_[0] = static_cast<unsigned char>(t);
  d_[1] |= kShared;
  std::memcpy(d_ + 8, &b, sizeof b);
}

void Value::setText(Type t, std::string_view s) {
  d_[0] = static_cast<unsigned char>(t);
  // Short text lies in the value itself, its length in d_[2] and its characters from d_[3] on, and
  // needs no allocation.
  if (s.size() <= kInline) {
    d_[2] = static_cast<unsigned char>(s.size());
    if (!s.empty()) std::memcpy(d_ + 3, s.data(), s.size());
    return;
  }
  setBlock(t, newText(s));
}

Text Value::text() const {
  if (d_[1] & kArena) return Text(static_cast<const char*>(arenaData()), static_cast<size_t>(arenaField()));
  if (d_[1] & kShared) {
    auto* b = static_cast<TextBlock*>(block());
    return Text(b->data(), b->size);
  }
  // This view points into the value itself, so it ends when the value is moved, overwritten or
  // destroyed, even if a copy lives on.
  return Text(reinterpret_cast<const char*>(d_ + 3), d_[2]);
}

Text Value::str() const {
  switch (type()) {
    case Type::Raw: return Text(rawText());
    case Type::Number:
    case Type::String: return text();
    default: return Text();
  }
}

// These accessors cast without a check: the value must be a container with a block of its own,
// which detach() ensures for arena containers.
std::vector<Value>& Value::arr() const { return static_cast<ArrayBlock*>(block())->items; }
detail::ObjectStore& Value::store() const { return static_cast<ObjectBlock*>(block())->store; }
std::vector<Member>& Value::obj() const { return store().ms; }
const std::string& Value::rawText() const { return static_cast<RawBlock*>(block())->text; }

void Value::release() {
  // A holder has no block, only its reference to the arena, so this test must come before block()
  // is used.
  if (d_[1] & kHolder) {
    arenaOf()->release();
    return;
  }
  detail::Block* b = block();
  // A count of one means no other owner exists, and the atomic decrement is saved. Otherwise only
  // the owner that takes the count from one to zero goes on to free; the acquire makes the other
  // owners' earlier writes visible to it.
  if (b->refs.load(std::memory_order_acquire) != 1 && b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (type()) {
    case Type::Number:
    case Type::String: {
      auto* t = static_cast<TextBlock*>(b);
      t->~TextBlock();
      ::operator delete(t);
      return;
    }
    case Type::Raw: delete static_cast<RawBlock*>(b); return;
    default: break;
  }
  // Containers of scalars free in one step; only nested containers of their
  // own blocks need the work list that keeps destruction off the call stack
  // (an arena's containers are freed with its chunks).
  auto ownsNested = [](const Value& v) {
    // Children that are shared, empty or in an arena need no work list: dropping them lowers a
    // count or frees a single level.
    return (v.d_[1] & kShared) && (v.isArray() || v.isObject()) && v.size() > 0 &&
           v.block()->refs.load(std::memory_order_acquire) == 1;
  };
  bool nested = false;
  if (type() == Type::Array) {
    for (const Value& i : arr()) nested = nested || ownsNested(i);
  } else {
    for (const Member& m : obj()) nested = nested || ownsNested(m.value);
  }
  if (nested) {
    std::vector<Value> pending;
    // Moves the nested containers out before the vector is cleared, so destroying an element does
    // not descend further. For [[[1]]], the outer array hands [[1]] to the list, that one hands
    // over [1], and each is freed as an empty shell.
    auto drain = [&pending, &ownsNested](Value& v) {
      if (v.type() == Type::Array) {
        for (Value& i : v.arr())
          if (ownsNested(i)) pending.push_back(std::move(i));
        v.arr().clear();
      } else if (v.type() == Type::Object) {
        for (Member& m : v.obj())
          if (ownsNested(m.value)) pending.push_back(std::move(m.value));
        v.store().index.reset();
        v.obj().clear();
      }
    };
    drain(*this);
    while (!pending.empty()) {
      Value v = std::move(pending.back());
      pending.pop_back();
      drain(v);
    }
  }
  if (type() == Type::Array) {
    delete static_cast<ArrayBlock*>(b);
  } else {
    delete static_cast<ObjectBlock*>(b);
  }
}

Value::Value(bool b) { d_[0] = static_cast<unsigned char>(Type::Bool), d_[1] = b ? kTrue : 0; }
Value::Value(int i) : Value(integer(i)) {}
Value::Value(long i) : Value(integer(i)) {}
Value::Value(long long i) : Value(integer(i)) {}
Value::Value(unsigned i) : Value(integer(i)) {}
Value::Value(unsigned long i) : Value(integer(i)) {}
Value::Value(unsigned long long i) : Value(integer(i)) {}

Value::Value(double d) {
  // Non-finite values must be caught here: formatDouble() looks for the exponent that only a
  // finite number's scientific form has.
  if (std::isnan(d)) {
    setText(Type::Number, "NaN");
  } else if (std::isinf(d)) {
    setText(Type::Number, d > 0 ? "+Inf" : "-Inf");
  } else {
    setText(Type::Number, formatDouble(d));
  }
}

// A null pointer becomes an empty string, not a JSON null.
Value::Value(const char* s) { setText(Type::String, s ? std::string_view(s) : std::string_view()); }

Value Value::array(std::vector<Value> items) {
  Value v;
  auto* b = new ArrayBlock;
  b->items = std::move(items);
  v.setBlock(Type::Array, b);
  return v;
}

Value Value::object() {
  Value v;
  v.setBlock(Type::Object, new ObjectBlock);
  return v;
}

Value Value::record() {
  Value v = object();
  // Only a flag tells a record from a plain object. ownCopy() and materialize() carry it over, so
  // it survives a copy made for writing.
  v.d_[1] |= kRecord;
  return v;
}

// The text is taken as it is, without a check; validatedRaw() differs only by the flag it adds.
Value Value::raw(std::string jsonText) {
  Value v;
  auto* b = new RawBlock;
  b->text = std::move(jsonText);
  v.setBlock(Type::Raw, b);
  return v;
}

Value Value::validatedRaw(std::string jsonText) {
  Value v = raw(std::move(jsonText));
  v.d_[1] |= kTrue;  // raw values carry no boolean: the flag marks checked text
  return v;
}

std::optional<double> Value::asDouble() const {
  const Text s = text();
  if (type() != Type::Number || !detail::isValidNumber(s)) return std::nullopt;
  double d = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  auto res = std::from_chars(b, e, d);
  if (res.ec == std::errc()) return d;
  // Only the out-of-range error is looked at further, since from_chars reports it for too large
  // and too small numbers alike and leaves d unchanged.
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: tiny numbers read as zero, huge ones are refused. The
  // decimal magnitude is the exponent plus the position of the first
  // significant digit relative to the decimal point.
  bool neg = *b == '-';
  const char* p = neg ? b + 1 : b;
  long mag = 0;
  bool seenSig = false;
  bool afterDot = false;
  // For "1e-400" pos ends at 1 and the sum is -399, so the number reads as zero. For "0.01e400"
  // pos ends at -2 and the sum is 398, so it is refused. Only the sign of the sum matters.
  long pos = 0;  // digits before the point (negative: leading zeros after it)
  for (; p < e && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      afterDot = true;
      continue;
    }
    if (!seenSig) {
      if (*p == '0') {
        if (afterDot) --pos;
        continue;
      }
      seenSig = true;
      if (afterDot) --pos;
    }
    if (!afterDot) ++pos;
  }
  // A mantissa of zeros alone is zero whatever its exponent; the minus sign is kept.
  if (!seenSig) return neg ? -0.0 : 0.0;
  long ex = 0;
  if (p < e) {
    ++p;
    bool eneg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // Reading stops once ex reaches 100000000, so it stays below 1000000000 and cannot overflow a
    // long, however many exponent digits the text has.
    for (; p < e && ex < 100000000; ++p) ex = ex * 10 + (*p - '0');
    if (eneg) ex = -ex;
  }
  mag = pos + ex;
  if (mag > 0) return std::nullopt;
  return neg ? -0.0 : 0.0;
}

std::optional<int64_t> Value::asInt() const {
  if (type() != Type::Number) return std::nullopt;
  const Text s = text();
  if (!detail::isValidNumber(s)) return std::nullopt;
  int64_t i = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  auto res = std::from_chars(b, e, i);
  // The whole text must be consumed: "1.0" and "1e3" stop at the point or the e and give no
  // integer, though their values are whole. Numbers beyond int64_t give none either.
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return i;
}

std::span<const Value> Value::items() const {
  if (type() != Type::Array) return {};
  if (d_[1] & kArena) return {static_cast<const Value*>(arenaData()), arenaCount()};
  const std::vector<Value>& v = arr();
  return {v.data(), v.size()};
}

// Anything but an array is replaced by an empty one, its old content dropped. The value is not
// marked lent, so the reference must not be kept past the change it is taken for.
std::vector<Value>& Value::ownItems() {
  if (type() != Type::Array) *this = array();
  detach();
  return arr();
}

std::vector<Value>& Value::items() {
  std::vector<Value>& v = ownItems();
  // Set after detach() has made the block this value's own. The caller may keep the reference and
  // write later, so copies from now on go through ownCopy().
  d_[1] |= kLent;
  return v;
}

// The argument is taken by value, so an array pushed into itself adds a copy of its former state
// and no cycle. The returned reference is good until the vector next reallocates.
Value& Value::push(Value v) {
  std::vector<Value>& all = items();
  all.push_back(std::move(v));
  return all.back();
}

std::span<const Member> Value::members() const {
  if (type() != Type::Object) return {};
  if (d_[1] & kArena) return {static_cast<const Member*>(arenaData()), arenaCount()};
  const std::vector<Member>& v = obj();
  return {v.data(), v.size()};
}

std::vector<Member>& Value::ownMembers() {
  if (type() != Type::Object) *this = object();
  detach();
  // The caller may remove, reorder or rename members, which would leave wrong positions in the
  // index; set() builds it again when needed.
  store().index.reset();
  return obj();
}

std::vector<Member>& Value::members() {
  std::vector<Member>& ms = ownMembers();
  d_[1] |= kLent;
  return ms;
}

Value& Value::set(std::string key, Value v) {
  if (type() != Type::Object) *this = object();
  detach();
  detail::ObjectStore& st = store();
  std::vector<Member>& ms = st.ms;
  if (!st.index && ms.size() >= kIndexFrom) st.index = buildIndex(ms);
  if (st.index) {
    // The position offered is the one push_back is about to fill. The key is copied into the index
    // here because it is still needed for the new Member.
    auto [at, added] = st.index->at.try_emplace(key, ms.size());
    if (added) {
      ms.push_back(Member{std::move(key), std::move(v)});
    } else {
      ms[at->second].value = std::move(v);
    }
    return *this;
  }
  // The first occurrence takes the new value and keeps its place, and later ones go: setting a to
  // 9 in {a:1, b:2, a:3} leaves {a:9, b:2}.
  auto it = std::find_if(ms.begin(), ms.end(), [&](const Member& m) { return m.key == key; });
  if (it == ms.end()) {
    ms.push_back(Member{std::move(key), std::move(v)});
    return *this;
  }
  it->value = std::move(v);
  // A key set again holds one value, whatever duplicates a parse left.
  ms.erase(std::remove_if(it + 1, ms.end(), [&](const Member& m) { return m.key == key; }), ms.end());
  return *this;
}

// Skips whatever empty() calls empty, so false and 0 are left out too, not just missing texts. An
// existing member of that key then keeps its value.
Value& Value::setIfNotEmpty(std::string key, Value v) {
  if (!v.empty()) set(std::move(key), std::move(v));
  return *this;
}

const Value* Value::find(std::string_view key) const {
  if (type() != Type::Object) return nullptr;
  const std::span<const Member> ms = members();
  // Searched from the end, so of a repeated key the later value is found, the same one
  // effectiveMembers() keeps.
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  if (type() != Type::Object) return nullptr;
  // Looked up read-only first, so a miss neither copies a shared container nor marks it lent. The
  // pointer found is not reused, since members() may move the content into a new block.
  if (!static_cast<const Value*>(this)->find(key)) return nullptr;
  std::vector<Member>& ms = members();
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

bool Value::erase(std::string_view key) {
  // A missing key returns before ownMembers(), which could copy the whole container for nothing.
  if (!has(key)) return false;
  std::vector<Member>& ms = ownMembers();
  // All occurrences go; if only the last were removed, find() would bring up an older value of the
  // key.
  ms.erase(std::remove_if(ms.begin(), ms.end(), [&](const Member& m) { return m.key == key; }), ms.end());
  return true;
}

std::string Value::getString(std::string_view key) const {
  const Value* v = find(key);
  return v && v->isString() ? std::string(v->text()) : std::string();
}

// Members are counted as stored, so a repeated key counts each time. Scalars and raw text have
// size 0.
size_t Value::size() const {
  if (type() != Type::Array && type() != Type::Object) return 0;
  if (d_[1] & kArena) return arenaCount();
  return type() == Type::Array ? arr().size() : obj().size();
}

bool Value::empty() const {
  switch (type()) {
    case Type::Null: return true;
    case Type::Bool: return !boolean();
    case Type::Number: {
      if (text().empty()) return true;
      // Zero is judged by value, so "0.0" and "-0" are empty, and so is "1e-400", which reads as
      // zero. A number asDouble() refuses is not empty.
      auto d = asDouble();
      return d && *d == 0;
    }
    case Type::String: return text().empty();
    case Type::Array:
    case Type::Object: return size() == 0;
    case Type::Raw: return rawText().empty();
  }
  return false;
}

namespace {

// Compares the node itself; containers push their children pairwise.
bool sameNode(const Value& a, const Value& b, std::vector<std::pair<const Value*, const Value*>>& pending) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return a.boolean() == b.boolean();
    case Value::Type::Number:
    case Value::Type::String:
    // Compared as text, so the numbers 1 and 1.0 are different here, and raw JSON differs by its
    // white space alone.
    case Value::Type::Raw: return a.str() == b.str();
    case Value::Type::Array: {
      const auto x = a.items();
      const auto y = b.items();
      // Copies that still share their storage are equal without a look at the children.
      if (x.data() == y.data() && x.size() == y.size()) return true;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
      return true;
    }
    case Value::Type::Object: {
      if (a.members().data() == b.members().data() && a.size() == b.size()) return true;
      // When neither side is sorted, order counts: {a, b} differs from {b, a}, and repeated keys
      // are compared one by one. If either is sorted, both are compared by key, with the last
      // value of a repeated one.
      if (!a.isSorted() && !b.isSorted()) {
        const auto x = a.members();
        const auto y = b.members();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
          if (x[i].key != y[i].key) return false;
          pending.emplace_back(&x[i].value, &y[i].value);
        }
        return true;
      }
      auto x = effectiveMembers(a.members());
      auto y = effectiveMembers(b.members());
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (x[i]->key != y[i]->key) return false;
        pending.emplace_back(&x[i]->value, &y[i]->value);
      }
      return true;
    }
  }
  return false;
}

}  // namespace

bool Value::operator==(const Value& o) const {
  // An explicit list takes the place of recursion, so deep nesting cannot exhaust the call stack.
  // A pair is copied out before the pop, because sameNode() adds to the same list.
  std::vector<std::pair<const Value*, const Value*>> pending{{this, &o}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (!sameNode(*a, *b, pending)) return false;
  }
  return true;
}

void Value::detach() {
  if (d_[1] & kArena) {
    materialize();
    return;
  }
  // Inline values and sole owners can be changed in place. A shared text keeps its block; only
  // containers are copied.
  if (!(d_[1] & kShared) || block()->refs.load(std::memory_order_acquire) == 1) return;
  if (type() == Type::Array || type() == Type::Object) *this = ownCopy(*this);
}

// A container of a block of its own whose contents are copied into a new
// block (each child a copy, sharing what it may).
Value Value::ownCopy(const Value& o) {
  Value copy;
  // Only the record flag is carried over: the new block has not been lent to anybody and belongs
  // to no arena.
  copy.d_[1] = o.d_[1] & kRecord;
  if (o.type() == Type::Array) {
    auto* b = new ArrayBlock;
    b->items = o.arr();
    copy.setBlock(Type::Array, b);
  } else {
    auto* b = new ObjectBlock;
    // The index is not copied; set() builds one for the new block once it is large enough.
    b->store.ms = o.obj();
    copy.setBlock(Type::Object, b);
  }
  return copy;
}

// A container of an arena moves into a block of its own, its children
// copied (containers among them hold the arena, texts are copied), so that
// it can change; the block keeps the arena for views taken before.
void Value::materialize() {
  Value copy;
  copy.d_[1] = d_[1] & kRecord;
  detail::Arena* arena = arenaOf();
  if (type() == Type::Array) {
    auto* b = new ArrayBlock;
    // The const overload is essential: the other items() calls detach(), which would come back to
    // materialize() without end.
    const std::span<const Value> from = std::as_const(*this).items();
    b->items.reserve(from.size());
    // One level is copied; a nested container becomes a holder of the arena and is itself moved
    // out only when it is changed.
    for (const Value& i : from) b->items.emplace_back(i);
    copy.setBlock(Type::Array, b);
    // Retained before the assignment below, which may give up this value's own hold on the arena,
    // perhaps the last one.
    arena->retain();
    b->kept.arena = arena;
  } else {
    auto* b = new ObjectBlock;
    const std::span<const Member> from = std::as_const(*this).members();
    b->store.ms.reserve(from.size());
    for (const Member& m : from) b->store.ms.push_back(m);
    copy.setBlock(Type::Object, b);
    arena->retain();
    b->kept.arena = arena;
  }
  *this = std::move(copy);
}

void* detail::Arena::grow(size_t n, size_t align) {
  // A node larger than a quarter of a chunk gets a block of its own, and the
  // chunk being filled stays.
  if (n > chunk_ / 4) {
    void* block = std::malloc(n);
    if (!block) throw std::bad_alloc();
    adviseHugePages(block, n);
    chunks_.push_back(block);
    // start_, cur_ and end_ are left alone, so smaller requests go on filling the current chunk.
    return block;
  }
  char* c = static_cast<char*>(std::malloc(chunk_));
  if (!c) throw std::bad_alloc();
  adviseHugePages(c, chunk_);
  chunks_.push_back(c);
  Arena* self = this;
  // Each chunk begins with a pointer to its arena. Nodes therefore never start at offset 0, which
  // keeps their packed field apart from the 0 that ownBlock() stores.
  std::memcpy(c, &self, sizeof self);
  start_ = c;
  cur_ = c + sizeof self;
  end_ = c + chunk_;
  chunk_ = std::min(chunk_ * 2, kMaxChunk);
  // The request is at most a quarter of the chunk just made, so this second try has room.
  return align == 1 ? bytes(n) : aligned(n);
}

void* detail::Arena::nodes(size_t count, size_t size, uint64_t& field) {
  const size_t n = count * size;
  if (n > chunk_ / 4) {
    auto* block = static_cast<char*>(std::malloc(2 * sizeof(uint64_t) + n));
    if (block) adviseHugePages(block, 2 * sizeof(uint64_t) + n);
    return ownBlock(block, count, field);
  }
  // Rounds up to a multiple of 8: an address ending in 5 moves by 3, one already aligned by 0.
  char* p = cur_ + ((8 - reinterpret_cast<uintptr_t>(cur_)) & 7);
  // Rounding may carry p past end_, so that is tested before the subtraction, whose negative
  // result would turn into a huge size.
  if (!start_ || p > end_ || static_cast<size_t>(end_ - p) < n) {
    grow(0, 8);
    p = cur_;
  }
  cur_ = p + n;
  // The count goes in the high bits and the distance from the chunk's start, in units of 8 bytes,
  // in the low ones: nodes 24 bytes in store 3.
  field = (uint64_t(count) << Value::kOffsetBits) | uint64_t((p - start_) / 8);
  return p;
}

void* detail::Arena::ownBlock(char* block, size_t count, uint64_t& field) {
  // The null test sits here so that callers can pass on malloc's result directly.
  if (!block) throw std::bad_alloc();
  chunks_.push_back(block);
  uint64_t c = count;
  std::memcpy(block, &c, sizeof c);
  Arena* self = this;
  std::memcpy(block + sizeof c, &self, sizeof self);
  // Zero says that the count is not packed in the field but stands at the front of the block,
  // followed by the arena pointer and then the nodes.
  field = 0;
  return block + 2 * sizeof(uint64_t);
}

// ---- keys --------------------------------------------------------------------

Key::Key(std::string_view s) {
  if (s.size() <= kInline) {
    // The low bit marks an inline key and the rest of the byte is its length: "id" stores 2 * 2 +
    // 1 = 5.
    d_[0] = static_cast<unsigned char>((s.size() << 1) | 1);
    if (!s.empty()) std::memcpy(d_ + 1, s.data(), s.size());
    return;
  }
  TextBlock* b = newText(s);
  // The block's address is stored unchanged; its alignment leaves the low bits clear for the tag.
  // The tag is read back from d_[0], which is the low byte of the address on a little-endian
  // machine.
  std::memcpy(d_, &b, sizeof b);
}

Key::Key(const Key& o) {
  // An arena key is copied into storage of its own, since a Key holds no reference that would keep
  // the arena alive.
  if ((o.d_[0] & kTagMask) == kArenaTag) {
    copyFrom(o);
    return;
  }
  std::memcpy(d_, o.d_, sizeof d_);
  if ((d_[0] & kTagMask) == kHeapTag) {
    TextBlock* b = reinterpret_cast<TextBlock*>(word());
    b->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

void Key::copyFrom(const Key& o) { new (this) Key(std::string_view(o.view())); }

// For heap keys only: the word is taken as a block pointer without looking at the tag.
void Key::release() {
  TextBlock* b = reinterpret_cast<TextBlock*>(word());
  if (b->refs.load(std::memory_order_acquire) != 1 && b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  b->~TextBlock();
  ::operator delete(b);
}

Text Key::view() const {
  // The view of an inline key points into the key itself and ends when the Member holding it
  // moves, as when its vector grows.
  if (d_[0] & 1) return Text(reinterpret_cast<const char*>(d_ + 1), d_[0] >> 1);
  const uintptr_t w = word();
  if ((w & kTagMask) == kArenaTag) {
    // The tag bits are masked off to get the address, where an 8-byte length stands before the
    // characters.
    const char* p = reinterpret_cast<const char*>(w & ~uintptr_t(kTagMask));
    uint64_t n;
    std::memcpy(&n, p, sizeof n);
    return Text(p + sizeof n, static_cast<size_t>(n));
  }
  const TextBlock* b = reinterpret_cast<const TextBlock*>(w);
  return Text(const_cast<TextBlock*>(b)->data(), b->size);
}

std::ostream& operator<<(std::ostream& out, const Key& k) { return out << std::string_view(k.view()); }

const char* typeName(const Value& v) { return typeName(v.type()); }

const char* typeName(Value::Type t) {
  switch (t) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "boolean";
    case Value::Type::Number: return "number";
    case Value::Type::String: return "string";
    case Value::Type::Array: return "array";
    case Value::Type::Object: return "object";
    case Value::Type::Raw: return "raw JSON";
  }
  return "value";
}

// Unlike typeName(), this says "bool" and gives null and raw values the general word "value".
const char* decoderTypeName(const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool: return "bool";
    case Value::Type::Number: return "number";
    case Value::Type::String: return "string";
    case Value::Type::Array: return "array";
    case Value::Type::Object: return "object";
    default: return "value";
  }
}

}  // namespace ks::json
