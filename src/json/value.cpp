#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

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
}  // namespace detail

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
  v.p_ = std::make_shared<std::vector<Member>>();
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
  return obj();
}

Value& Value::set(std::string key, Value v) {
  std::vector<Member>& ms = members();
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

bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null: return true;
    case Type::Bool: return b_ == o.b_;
    case Type::Number:
    case Type::String: return s_ == o.s_;
    case Type::Raw: return p_ == o.p_ || rawText() == o.rawText();
    case Type::Array: return p_ == o.p_ || arr() == o.arr();
    case Type::Object: {
      if (p_ == o.p_) return true;
      if (!sorted_ && !o.sorted_) {
        const auto& a = obj();
        const auto& b = o.obj();
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
          if (a[i].key != b[i].key || !(a[i].value == b[i].value)) return false;
        }
        return true;
      }
      auto a = effectiveMembers(obj());
      auto b = effectiveMembers(o.obj());
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i]->key != b[i]->key || !(a[i]->value == b[i]->value)) return false;
      }
      return true;
    }
  }
  return false;
}

void Value::detach() {
  if (!p_ || p_.use_count() == 1) return;
  if (type_ == Type::Array) p_ = std::make_shared<std::vector<Value>>(arr());
  if (type_ == Type::Object) p_ = std::make_shared<std::vector<Member>>(obj());
}

}  // namespace ks::json
