#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "json/json.h"
#include "json/scan.h"

namespace ks::json {

namespace {

template <class I>
Value integer(I i) {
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
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    size_t n = s.size();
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
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
    return out;
  }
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
std::vector<const Member*> effectiveMembers(const std::vector<Member>& ms) {
  std::vector<const Member*> v;
  v.reserve(ms.size());
  for (const Member& m : ms) v.push_back(&m);
  std::stable_sort(v.begin(), v.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (i + 1 < v.size() && v[i]->key == v[i + 1]->key) continue;
    out.push_back(v[i]);
  }
  return out;
}

const std::vector<Value>& emptyItems() {
  static const std::vector<Value> kEmpty;
  return kEmpty;
}

const std::vector<Member>& emptyMembers() {
  static const std::vector<Member> kEmpty;
  return kEmpty;
}

}  // namespace

namespace detail {
std::vector<const Member*> sortedMembers(const std::vector<Member>& ms) { return effectiveMembers(ms); }

struct KeyIndex {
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
  idx->at.reserve(ms.size() * 2);
  for (size_t i = 0; i < ms.size(); ++i) {
    if (!idx->at.emplace(ms[i].key, i).second) return nullptr;
  }
  return idx;
}

// True when the value holds the only reference to a container with members.
bool ownsNested(const Value& v) {
  return (v.isArray() || v.isObject()) && v.size() > 0;
}

}  // namespace

Value::~Value() {
  if (!p_ || p_.use_count() != 1 || (type_ != Type::Array && type_ != Type::Object)) return;
  // Containers of scalars free in one step; only nested containers need the
  // work list that keeps destruction off the call stack.
  bool nested = false;
  if (type_ == Type::Array) {
    for (const Value& i : arr()) nested = nested || ownsNested(i);
  } else {
    for (const Member& m : obj()) nested = nested || ownsNested(m.value);
  }
  if (!nested) return;
  std::vector<Value> pending;
  auto drain = [&pending](Value& v) {
    if (v.type_ == Type::Array) {
      for (Value& i : v.arr())
        if (ownsNested(i) && i.p_.use_count() == 1) pending.push_back(std::move(i));
      v.arr().clear();
    } else if (v.type_ == Type::Object) {
      for (Member& m : v.obj())
        if (ownsNested(m.value) && m.value.p_.use_count() == 1) pending.push_back(std::move(m.value));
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

Value::Value(bool b) : type_(Type::Bool), b_(b) {}
Value::Value(int i) : Value(integer(i)) {}
Value::Value(long i) : Value(integer(i)) {}
Value::Value(long long i) : Value(integer(i)) {}
Value::Value(unsigned i) : Value(integer(i)) {}
Value::Value(unsigned long i) : Value(integer(i)) {}
Value::Value(unsigned long long i) : Value(integer(i)) {}

Value::Value(double d) : type_(Type::Number) {
  if (std::isnan(d)) {
    s_ = "NaN";
  } else if (std::isinf(d)) {
    s_ = d > 0 ? "+Inf" : "-Inf";
  } else {
    s_ = formatDouble(d);
  }
}

Value::Value(const char* s) : type_(Type::String), s_(s ? s : "") {}
Value::Value(std::string s) : type_(Type::String), s_(std::move(s)) {}
Value::Value(std::string_view s) : type_(Type::String), s_(s) {}

Value Value::number(std::string literal) {
  Value v;
  v.type_ = Type::Number;
  v.s_ = std::move(literal);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::Array;
  v.p_ = std::make_shared<std::vector<Value>>(std::move(items));
  return v;
}

Value Value::object() {
  Value v;
  v.type_ = Type::Object;
  v.p_ = std::make_shared<detail::ObjectStore>();
  return v;
}

Value Value::record() {
  Value v = object();
  v.sorted_ = false;
  return v;
}

Value Value::raw(std::string jsonText) {
  Value v;
  v.type_ = Type::Raw;
  v.p_ = std::make_shared<std::string>(std::move(jsonText));
  return v;
}

Value Value::validatedRaw(std::string jsonText) {
  Value v = raw(std::move(jsonText));
  v.b_ = true;  // raw values carry no boolean: the flag marks checked text
  return v;
}

std::optional<double> Value::asDouble() const {
  if (type_ != Type::Number || !detail::isValidNumber(s_)) return std::nullopt;
  double d = 0;
  const char* b = s_.data();
  const char* e = b + s_.size();
  auto res = std::from_chars(b, e, d);
  if (res.ec == std::errc()) return d;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: tiny numbers read as zero, huge ones are refused. The
  // decimal magnitude is the exponent plus the position of the first
  // significant digit relative to the decimal point.
  bool neg = *b == '-';
  const char* p = neg ? b + 1 : b;
  long mag = 0;
  bool seenSig = false;
  bool afterDot = false;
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
  if (!seenSig) return neg ? -0.0 : 0.0;
  long ex = 0;
  if (p < e) {
    ++p;
    bool eneg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < e && ex < 100000000; ++p) ex = ex * 10 + (*p - '0');
    if (eneg) ex = -ex;
  }
  mag = pos + ex;
  if (mag > 0) return std::nullopt;
  return neg ? -0.0 : 0.0;
}

std::optional<int64_t> Value::asInt() const {
  if (type_ != Type::Number || !detail::isValidNumber(s_)) return std::nullopt;
  int64_t i = 0;
  const char* b = s_.data();
  const char* e = b + s_.size();
  auto res = std::from_chars(b, e, i);
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return i;
}

const std::vector<Value>& Value::items() const { return type_ == Type::Array ? arr() : emptyItems(); }

std::vector<Value>& Value::items() {
  if (type_ != Type::Array) *this = array();
  detach();
  return arr();
}

Value& Value::push(Value v) {
  items().push_back(std::move(v));
  return items().back();
}

const std::vector<Member>& Value::members() const {
  return type_ == Type::Object ? obj() : emptyMembers();
}

std::vector<Member>& Value::members() {
  if (type_ != Type::Object) *this = object();
  detach();
  store().index.reset();
  return obj();
}

Value& Value::set(std::string key, Value v) {
  if (type_ != Type::Object) *this = object();
  detach();
  detail::ObjectStore& st = store();
  std::vector<Member>& ms = st.ms;
  if (!st.index && ms.size() >= kIndexFrom) st.index = buildIndex(ms);
  if (st.index) {
    auto [at, added] = st.index->at.try_emplace(key, ms.size());
    if (added) {
      ms.push_back(Member{std::move(key), std::move(v)});
    } else {
      ms[at->second].value = std::move(v);
    }
    return *this;
  }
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

Value& Value::setIfNotEmpty(std::string key, Value v) {
  if (!v.empty()) set(std::move(key), std::move(v));
  return *this;
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  const std::vector<Member>& ms = obj();
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  if (type_ != Type::Object) return nullptr;
  if (!static_cast<const Value*>(this)->find(key)) return nullptr;
  std::vector<Member>& ms = members();
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

bool Value::erase(std::string_view key) {
  if (!has(key)) return false;
  std::vector<Member>& ms = members();
  ms.erase(std::remove_if(ms.begin(), ms.end(), [&](const Member& m) { return m.key == key; }), ms.end());
  return true;
}

std::string Value::getString(std::string_view key) const {
  const Value* v = find(key);
  return v && v->isString() ? v->s_ : std::string();
}

size_t Value::size() const {
  if (type_ == Type::Array) return arr().size();
  if (type_ == Type::Object) return obj().size();
  return 0;
}

bool Value::empty() const {
  switch (type_) {
    case Type::Null: return true;
    case Type::Bool: return !b_;
    case Type::Number: {
      if (s_.empty()) return true;
      auto d = asDouble();
      return d && *d == 0;
    }
    case Type::String: return s_.empty();
    case Type::Array: return arr().empty();
    case Type::Object: return obj().empty();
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
    case Value::Type::Raw: return a.str() == b.str();
    case Value::Type::Array: {
      const auto& x = a.items();
      const auto& y = b.items();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
      return true;
    }
    case Value::Type::Object: {
      if (&a.members() == &b.members()) return true;
      if (!a.isSorted() && !b.isSorted()) {
        const auto& x = a.members();
        const auto& y = b.members();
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
  std::vector<std::pair<const Value*, const Value*>> pending{{this, &o}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (!sameNode(*a, *b, pending)) return false;
  }
  return true;
}

void Value::detach() {
  if (!p_ || p_.use_count() == 1) return;
  if (type_ == Type::Array) p_ = std::make_shared<std::vector<Value>>(arr());
  if (type_ == Type::Object) p_ = std::make_shared<detail::ObjectStore>(store());
}

const char* typeName(const Value& v) {
  switch (v.type()) {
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
