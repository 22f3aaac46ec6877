/*
 * Reads tool arguments out of a decoded JSON object and writes results back as JSON text. Most
 * readers return a value or an error with a fixed message; workflowRefArg and mapString instead
 * pass over members they cannot use. Integers given as numbers go through truncated, and those
 * given as text through parseDecimal, which only stepArg allows. On the way out,
 * appendToolTextResult wraps what appendQuotedJSONText writes, and mustJSON is the fallback.
 */
#include "mcp/core/args.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/strings.h"

namespace ks::mcp {
namespace {

// The number truncated toward zero; one beyond the 64-bit range is clamped
// to its end, so that a huge step number meets the caller's range check
// rather than a type error.
std::optional<int64_t> truncated(const json::Value& v) {
  auto d = v.asDouble();
  if (!d || std::isnan(*d)) return std::nullopt;
  double t = std::trunc(*d);
  // Casting an out-of-range double to int64_t is undefined, so both ends are tested first. -2^63
  // is exactly a double and fits, hence <; INT64_MAX is not, and the double next to it, 2^63, is
  // already too large, hence >=.
  if (t < -9223372036854775808.0) return INT64_MIN;
  if (t >= 9223372036854775808.0) return INT64_MAX;
  return int64_t(t);
}

std::optional<int64_t> parseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Parsing as unsigned leaves room for the magnitude of INT64_MIN and makes from_chars refuse a
  // second sign, as in "+-5".
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative ? n > uint64_t(INT64_MAX) + 1 : n > uint64_t(INT64_MAX)) return std::nullopt;
  // Negating in unsigned arithmetic avoids signed overflow: for n = 2^63, 0 - n is 2^63 again,
  // which converts to INT64_MIN.
  return negative ? int64_t(0 - n) : int64_t(n);
}

}  // namespace

std::string plainDecimal(const json::Value& v) {
  auto d = v.asDouble();
  if (!d || !std::isfinite(*d)) return v.numberText();
  // Fixed form can be long: the largest double has 309 digits, and the smallest ones need over 300
  // zeros after the point.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
  if (ec != std::errc()) return v.numberText();
  std::string s(buf, end);
  return s == "-0" ? "-0" : s;
}

Result<std::string> requiredString(const json::Value& args, std::string_view name) {
  const json::Value* v = args.find(name);
  if (!v) return errorf(format("%s is required", {name}));
  if (!v->isString() || isBlank(v->str())) return errorf(format("%s must be a non-empty string", {name}));
  return trim(v->str());
}

Result<std::string> optionalStringArgument(const json::Value& args, std::string_view name, std::string_view def) {
  const json::Value* v = args.find(name);
  if (!v) return std::string(def);
  if (!v->isString()) return errorf(format("%s must be a string", {name}));
  if (isBlank(v->str())) return std::string(def);
  return trim(v->str());
}

Result<int64_t> intArg(const json::Value& args, std::string_view name) {
  const json::Value* v = args.find(name);
  if (!v) return errorf(format("%s is required", {name}));
  if (v->isNumber())
    if (auto n = truncated(*v)) return *n;
  return errorf(format("%s must be integer", {name}));
}

Result<int64_t> stepArg(const json::Value& args) {
  // Presence decides, not validity: a null or textual step_number is an error even when step is
  // usable.
  if (args.has("step_number")) return intArg(args, "step_number");
  const json::Value* v = args.find("step");
  if (!v) return errorf("step_number is required");
  Error bad = errorf("step must be an integer or stepN");
  if (v->isNumber()) {
    if (auto n = truncated(*v)) return *n;
    return bad;
  }
  if (!v->isString()) return bad;
  std::string_view s = v->str();
  if (startsWith(s, "step")) s.remove_prefix(4);
  // "step3", "step 3" and "3" all give 3; "3.5" is refused because parseDecimal must use up the
  // whole text.
  if (auto n = parseDecimal(trimView(s))) return *n;
  return bad;
}

std::string workflowRefArg(const json::Value& args) {
  for (std::string_view name : {"workflow_ref", "definition_id"}) {
    const json::Value* v = args.find(name);
    // An unusable workflow_ref is skipped without an error, so {"workflow_ref": 7,
    // "definition_id": "d1"} gives "d1".
    if (v && v->isString() && !isBlank(v->str())) return trim(v->str());
  }
  return "";
}

std::map<std::string, std::string> mapString(const json::Value& v) {
  std::map<std::string, std::string> out;
  if (!v.isObject()) return out;
  for (const auto& m : v.members()) {
    const json::Value& x = m.value;
    if (x.isString())
      out[m.key] = x.str();
    else if (x.isNumber())
      out[m.key] = plainDecimal(x);
    else if (x.isBool())
      out[m.key] = x.boolean() ? "true" : "false";
  }
  return out;
}

std::string mustJSON(const json::Value& v) {
  auto text = json::encode(v);
  if (!text) return "{\"error\":" + json::quoteString(text.error().message()) + "}";
  std::string s = std::move(*text);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void appendQuotedJSONText(std::string& out, const json::Value& v) {
  // A true result is a failed encoding; mustJSON then supplies the error object, so the reader
  // still gets valid JSON.
  if (json::appendQuotedEncoding(out, v)) out += json::quoteString(mustJSON(v));
}

void appendToolTextResult(std::string& out, const json::Value& v) {
  out += "{\"content\":[{\"text\":";
  appendQuotedJSONText(out, v);
  out += ",\"type\":\"text\"}]}";
}

}  // namespace ks::mcp
