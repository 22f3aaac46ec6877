/*
 * Judges JSON values against the kinds a member table names, and words a mismatch as a clause that
 * callers set into longer messages. membersFault looks up each table member in the entry and hands
 * those present to memberFault, which picks the test by kind. An empty string means no fault.
 */
#include "mcplifecycle/entry_members.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ks::mcplifecycle {

namespace {

using K = MemberKind;

// The largest whole number a JavaScript number holds exactly, the bound
// both agents hold a `timeout` to.
constexpr double kLargestWhole = 9007199254740991.0;

bool positiveWhole(const json::Value& v) {
  const std::optional<double> d = v.isNumber() ? v.asDouble() : std::nullopt;
  // 1000 passes; 1.5 floors to 1 and fails.
  return d && *d > 0 && *d <= kLargestWhole && std::floor(*d) == *d;
}

// An empty list passes.
bool allTexts(std::span<const json::Value> items) {
  return std::all_of(items.begin(), items.end(), [](const json::Value& w) { return w.isString(); });
}

// An empty object passes, as the `env` a fresh registration writes must.
bool textMap(const json::Value& v) {
  if (!v.isObject()) return false;
  const std::span<const json::Member> ms = v.members();
  return std::all_of(ms.begin(), ms.end(), [](const json::Member& m) { return m.value.isString(); });
}

// The names the agents give a list of their own in the plural.
bool plural(std::string_view name) { return name == "args" || name == "headers"; }

}  // namespace

std::string memberFault(const EntryMember& m, const json::Value& value) {
  const std::string its = "its \"" + std::string(m.name) + "\" ";
  const std::string are = plural(m.name) ? "are" : "is";
  const std::string doNot = plural(m.name) ? "do not" : "does not";
  switch (m.kind) {
    case K::Text: return value.isString() ? "" : its + are + " not a text";
    case K::FilledText:
      if (!value.isString()) return its + are + " not a text";
      return value.str().empty() ? its + are + " empty" : "";
    case K::Texts: return value.isArray() && allTexts(value.items()) ? "" : its + are + " not a list of texts";
    case K::TextMap: return textMap(value) ? "" : its + doNot + " map names to texts";
    case K::PositiveWhole:
      // 9007199254740992 is whole and above 0, so the general message would be untrue of it. A
      // number without a double counts as 0 here and gets that message.
      if (!positiveWhole(value) && value.isNumber() && value.asDouble().value_or(0) > kLargestWhole)
        return its + are + " above 9007199254740991";
      return positiveWhole(value) ? "" : its + are + " not a whole number above 0";
    case K::Bool: return value.isBool() ? "" : its + are + " not true or false";
    case K::Object: return value.isObject() ? "" : its + are + " not an object";
    case K::ObjectOrFalse:
      return value.isObject() || (value.isBool() && !value.boolean()) ? "" : its + are + " neither an object nor false";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

// Table order decides which fault is told. Absent members are no fault, nor is an entry that is no
// object: claudeSkipReason tests for both itself.
std::string membersFault(std::span<const EntryMember> table, const json::Value& entry) {
  for (const EntryMember& m : table) {
    const json::Value* v = entry.isObject() ? entry.find(m.name) : nullptr;
    if (!v) continue;
    if (std::string fault = memberFault(m, *v); !fault.empty()) return fault;
  }
  return {};
}

}  // namespace ks::mcplifecycle
