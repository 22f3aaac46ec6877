/*
 * Keeps a set of named command-line flags, fills them from the words of a command and prints their
 * usage report. The typed definers each make a value object, hand it to define and return a
 * reference into it, so a caller defines its flags, calls parse once and then reads the new values
 * through those references. Parsing dispatches each word to the value's own set, which turns text
 * into the type or reports a fault. A fault from parse is printed with the usage and returned,
 * while a faulty definition throws.
 */
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "flags/flags.h"

namespace ks::flags {
namespace {

Error parseError() { return errorf("parse error"); }
Error rangeError() { return errorf("value out of range"); }

// Setting bit 0x20 turns 'X' (0x58) into 'x' (0x78). Other characters may change too, but none of
// them becomes a letter, so comparing the result with letters is exact.
char lower(char c) { return char(c | 0x20); }

// Underscores are digit separators only between digits (a base prefix
// counts as a digit).
bool underscoreOK(std::string_view s) {
  // The kind of character last seen: '^' for none yet, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. "0x_1f" passes, while "_1", "1__2" and "1_" are refused.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// A signed 64-bit whole number with the base taken from its prefix: "0x"
// hexadecimal, "0o" or a bare leading "0" octal, "0b" binary, else decimal.
Result<int64_t> parseInt(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) return parseError();
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The prefix is cut from `digits` alone; `s` keeps it, because underscoreOK needs to see it to
  // accept "0x_1f".
  std::string_view digits = s;
  if (digits.empty()) return parseError();
  unsigned base = 10;
  if (digits[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" falls to the octal branch, where
    // 'x' is refused as a digit.
    if (digits.size() >= 3 && lower(digits[1]) == 'b') {
      base = 2;
      digits.remove_prefix(2);
    } else if (digits.size() >= 3 && lower(digits[1]) == 'o') {
      base = 8;
      digits.remove_prefix(2);
    } else if (digits.size() >= 3 && lower(digits[1]) == 'x') {
      base = 16;
      digits.remove_prefix(2);
    } else {
      // For "0" alone this leaves no digits, and the loop below then yields 0. "010" is 8, and
      // "08" is a parse error.
      base = 8;
      digits.remove_prefix(1);
    }
  }
  const uint64_t maxVal = UINT64_MAX;
  // The smallest n whose product with the base no longer fits 64 bits: for base 16 it is 2^60,
  // since 2^60 * 16 is 2^64. Testing n against it before multiplying catches the overflow that the
  // product itself would hide.
  const uint64_t cutoff = maxVal / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : digits) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = unsigned(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = unsigned(lower(c) - 'a' + 10);
    } else {
      return parseError();
    }
    // Letters count on from 10 whatever the base, so this is what refuses 'a' in a decimal number
    // and 'g' in a hexadecimal one.
    if (d >= base) return parseError();
    if (n >= cutoff) return rangeError();
    n *= base;
    uint64_t n1 = n + d;
    // An unsigned sum that wrapped is smaller than what it started from.
    if (n1 < n) return rangeError();
    n = n1;
  }
  if (underscores && !underscoreOK(s)) return parseError();
  // The negative side reaches one further than the positive: -2^63 fits and 2^63 does not. That
  // one value is returned as INT64_MIN directly, as 2^63 has no positive int64_t to negate.
  const uint64_t limit = uint64_t(1) << 63;
  if (!neg && n >= limit) return rangeError();
  if (neg && n > limit) return rangeError();
  if (neg) return n == limit ? INT64_MIN : -int64_t(n);
  return int64_t(n);
}

// Only these spellings count; "yes" or "tRUE" is a parse error.
Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return parseError();
}

class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string def) : v(std::move(def)) {}
  Error set(std::string_view text) override {
    v = std::string(text);
    return {};
  }
  std::string str() const override { return v; }
  std::string typeName() const override { return "string"; }
  std::string v;
};

// isBool lets parse accept the flag without a value, and the empty type name leaves the usage
// report with the flag's name alone.
class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool def) : v(def) {}
  Error set(std::string_view text) override {
    auto r = parseBool(text);
    if (!r) return r.error();
    v = *r;
    return {};
  }
  std::string str() const override { return v ? "true" : "false"; }
  bool isBool() const override { return true; }
  std::string typeName() const override { return ""; }
  std::string zeroText() const override { return "false"; }
  bool v;
};

class IntValue : public FlagValue {
 public:
  explicit IntValue(int64_t def) : v(def) {}
  Error set(std::string_view text) override {
    auto r = parseInt(text);
    // Returning before the assignment keeps the earlier value when the text is refused.
    if (!r) return r.error();
    v = *r;
    return {};
  }
  std::string str() const override { return std::to_string(v); }
  std::string typeName() const override { return "int"; }
  std::string zeroText() const override { return "0"; }
  int64_t v;
};

class DurationValue : public FlagValue {
 public:
  explicit DurationValue(Duration def) : v(def) {}
  Error set(std::string_view text) override {
    auto r = parseDuration(text);
    // The flag's report names the value already; the parser's own text
    // would repeat it.
    if (!r) return parseError();
    v = *r;
    return {};
  }
  std::string str() const override { return formatDuration(v); }
  std::string typeName() const override { return "duration"; }
  std::string zeroText() const override { return "0s"; }
  Duration v;
};

// The type word of the usage report and the usage with its back quotes
// removed.
std::pair<std::string, std::string> unquoteUsage(const FlagValue& value, const std::string& usage) {
  // "write to `file` now" gives the type word "file" and the usage "write to file now". A lone
  // back quote is left in place and the value's own type name is used.
  size_t i = usage.find('`');
  if (i != std::string::npos) {
    size_t j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  return {value.isBool() ? std::string() : value.typeName(), usage};
}

}  // namespace

bool helpRequested(const Error& e) { return e.is<HelpRequestedError>(); }

// Each use of the flag adds one item instead of replacing the last. Commas are not split, so "a,b"
// is a single item.
Error RepeatedString::set(std::string_view text) {
  std::string v = trim(text);
  if (v.empty()) return errorf("empty value is not allowed");
  items_.push_back(std::move(v));
  return {};
}

std::string RepeatedString::str() const { return join(items_, ","); }

// `value` is the object parse writes to. For the typed definers `owned` holds that same object;
// for Var `owned` is null and the caller's object must outlive its use here.
struct FlagSet::Flag {
  std::string name;
  std::string usage;
  FlagValue* value = nullptr;
  std::unique_ptr<FlagValue> owned;
  std::string defValue;
};

FlagSet::FlagSet(std::string name, std::ostream& out) : name_(std::move(name)), out_(out) {}

// Defined below Flag because destroying the held flags needs the complete type.
FlagSet::~FlagSet() = default;

// A bad name is the program's mistake, not the user's, hence the exception. parse could never
// match such a name: it strips leading dashes and cuts the name at "=".
void FlagSet::define(const std::string& name, FlagValue* v, std::unique_ptr<FlagValue> owned, std::string usage) {
  std::string fault;
  if (startsWith(name, "-")) {
    fault = format("flag %q begins with -", {name});
  } else if (contains(name, "=")) {
    fault = format("flag %q contains =", {name});
  } else if (flags_.count(name)) {
    fault = name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name;
  }
  if (!fault.empty()) {
    out_ << fault << "\n";
    throw std::logic_error(fault);
  }
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->usage = std::move(usage);
  f->value = v;
  f->owned = std::move(owned);
  // Taken before any parsing, so the usage report can still show the default after the value has
  // changed.
  f->defValue = v->str();
  flags_[name] = std::move(f);
}

std::string& FlagSet::String(const std::string& name, std::string def, std::string usage) {
  auto v = std::make_unique<StringValue>(std::move(def));
  // The reference points into the heap object, which stays put when its unique_ptr moves, so it is
  // valid as long as the set holds the flag. `raw` is fetched before the call because the order in
  // which arguments are evaluated is not fixed, and v may already be empty.
  std::string& ref = v->v;
  FlagValue* raw = v.get();
  define(name, raw, std::move(v), std::move(usage));
  return ref;
}

bool& FlagSet::Bool(const std::string& name, bool def, std::string usage) {
  auto v = std::make_unique<BoolValue>(def);
  bool& ref = v->v;
  FlagValue* raw = v.get();
  define(name, raw, std::move(v), std::move(usage));
  return ref;
}

int64_t& FlagSet::Int(const std::string& name, int64_t def, std::string usage) {
  auto v = std::make_unique<IntValue>(def);
  int64_t& ref = v->v;
  FlagValue* raw = v.get();
  define(name, raw, std::move(v), std::move(usage));
  return ref;
}

Duration& FlagSet::Dur(const std::string& name, Duration def, std::string usage) {
  auto v = std::make_unique<DurationValue>(def);
  Duration& ref = v->v;
  FlagValue* raw = v.get();
  define(name, raw, std::move(v), std::move(usage));
  return ref;
}

void FlagSet::Var(FlagValue& value, const std::string& name, std::string usage) {
  define(name, &value, nullptr, std::move(usage));
}

// Control characters are escaped only in what is printed; the returned error carries the message
// as it was given.
Error FlagSet::fail(std::string message) {
  out_ << escapeControls(message) << "\n";
  usage();
  return errorf(std::move(message));
}

// Flags end at the first word that is not one: "-n 5 x -v" with an integer n sets n to 5 and
// leaves "x" and "-v" positional. Flags set before a fault keep their new values.
Error FlagSet::parse(const std::vector<std::string>& words) {
  size_t i = 0;
  // On return the words not consumed are the positional ones (after a
  // fault: the words after the faulty one).
  auto rest = [&] { args_.assign(words.begin() + std::ptrdiff_t(i), words.end()); };
  while (i < words.size()) {
    const std::string& s = words[i];
    // A lone "-" is positional and stays in the rest; "--" below also ends the flags but is itself
    // consumed.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rest();
      return fail("bad flag syntax: " + s);
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // "=" cannot be the name's first character (refused above).
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      // Only the first "=" splits, so "-name=a=b" has the value "a=b", and "-name=" has an empty
      // value that still counts as given. The value is copied out before the name is cut.
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      rest();
      // Reached only when the set defines no such flag, so a program may give "h" or "help" a
      // meaning of its own.
      if (name == "help" || name == "h") {
        usage();
        return makeError<HelpRequestedError>();
      }
      return fail("flag provided but not defined: -" + name);
    }
    FlagValue& fv = *it->second->value;
    // A boolean never takes the next word: "-v false" sets v to true and leaves "false"
    // positional, so turning it off needs "-v=false".
    if (fv.isBool()) {
      if (hasValue) {
        if (Error e = fv.set(value)) {
          rest();
          return fail(format("invalid boolean value %q for -%s: %v", {value, name, e.message()}));
        }
      } else if (Error e = fv.set("true")) {
        rest();
        return fail(format("invalid boolean flag %s: %v", {name, e.message()}));
      }
    } else {
      if (!hasValue && i < words.size()) {
        // The next word is taken whatever it looks like, which lets "-n -5" pass a negative
        // number.
        value = words[i++];
        hasValue = true;
      }
      if (!hasValue) {
        rest();
        return fail("flag needs an argument: -" + name);
      }
      if (Error e = fv.set(value)) {
        rest();
        return fail(format("invalid value %q for flag -%s: %v", {value, name, e.message()}));
      }
    }
    // Marked only once the value was accepted, so isSet tells a flag given with its default value
    // from one not given.
    actual_[name] = true;
  }
  rest();
  return {};
}

bool FlagSet::isSet(const std::string& name) const { return actual_.count(name) > 0; }

bool FlagSet::isDefined(const std::string& name) const { return flags_.count(name) > 0; }

void FlagSet::printDefaults() const {
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    auto [type, usage] = unquoteUsage(*f->value, f->usage);
    if (!type.empty()) line += " " + type;
    // A one-letter boolean keeps its usage on the same line; four spaces
    // before the tab line up under 4- and 8-column tab stops alike.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // Both sides are text: a default that prints as its type's zero, such as "0s" for a duration,
    // is left out as saying nothing.
    if (f->defValue != f->value->zeroText()) {
      if (dynamic_cast<const StringValue*>(f->value)) {
        line += " (default " + quote(f->defValue) + ")";
      } else {
        line += " (default " + f->defValue + ")";
      }
    }
    out_ << line << "\n";
  }
}

void FlagSet::usage() const {
  if (name_.empty()) {
    out_ << "Usage:\n";
  } else {
    out_ << "Usage of " << name_ << ":\n";
  }
  printDefaults();
}

}  // namespace ks::flags
