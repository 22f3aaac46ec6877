// The canonical form of a rulebook entry and its digest. The form is fixed
// independently of the output encoder (sorted keys, no white space, only the
// characters JSON requires escaped, U+2028/U+2029 escaped, other text as raw
// UTF-8), so a re-indented or re-ordered catalogue keeps every digest.
#include <algorithm>

#include "base/sha256.h"
#include "base/utf8.h"
#include "json/texts.h"
#include "mcp/docs/rulebook.h"

namespace ks::mcp {
namespace {

using json::texts;
using json::Value;

// Appends s as a quoted JSON string, one decoded character at a time. Both keys and string values
// pass through here, so a change to one escape changes the digest of each entry that holds that
// character.
void canonicalString(std::string_view s, std::string& out) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = utf8::decode(s.substr(i));
    // A byte that can't be decoded becomes the three bytes of U+FFFD, and the scan moves on by one
    // byte. The length test keeps a longer sequence out of this branch, so that is copied as it
    // stands.
    if (cp == utf8::kInvalid && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += "\xEF\xBF\xBD";
      i += 1;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out.push_back(hex[cp >> 4]);
          out.push_back(hex[cp & 15]);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
}

// The generic value as read back from the entry's encoding: maps sorted by
// key in byte order, lists in order, numbers as their text.
void canonicalValue(const Value& v, std::string& out) {
  switch (v.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += v.boolean() ? "true" : "false"; return;
    // The text is not normalised: 1 and 1.0 would give different digests.
    case Value::Type::Number: out += v.numberText(); return;
    case Value::Type::String: canonicalString(v.str(), out); return;
    case Value::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        canonicalValue(item, out);
      }
      out.push_back(']');
      return;
    }
    case Value::Type::Object: {
      std::vector<const json::Member*> ms;
      for (const auto& m : v.members()) ms.push_back(&m);
      // Sorting pointers leaves the value itself untouched, and the stable sort keeps members with
      // equal keys in their given order.
      std::stable_sort(ms.begin(), ms.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
      out.push_back('{');
      bool first = true;
      for (const auto* m : ms) {
        if (!first) out.push_back(',');
        first = false;
        canonicalString(m->key, out);
        out.push_back(':');
        canonicalValue(m->value, out);
      }
      out.push_back('}');
      return;
    }
    case Value::Type::Raw: out += v.str(); return;
  }
}

}  // namespace

// The one encoding of a whole entry, shared by the digest, the size limit at load and the full
// answer of readTopic. A field added or renamed here therefore changes the digests, and the stored
// content_sha256 values must change with it. Absent steps are written as null, but an empty list
// as [], and the two digest differently.
Value rulebookEntryJSON(const RulebookEntry& e) {
  Value v = Value::record();
  v.set("ref", e.ref);
  v.set("title", e.title);
  v.set("statement", e.statement);
  v.set("why", e.why);
  v.set("reason", e.reason);
  v.set("verification", e.verification);
  v.set("stop_condition", e.stop_condition);
  v.set("topics", e.topics ? texts(*e.topics) : Value());
  if (e.steps) {
    Value a = Value::array();
    for (int64_t s : *e.steps) a.push(static_cast<long long>(s));
    v.set("steps", a);
  } else {
    v.set("steps", nullptr);
  }
  v.set("tags", e.tags ? texts(*e.tags) : Value());
  v.set("priority", static_cast<long long>(e.priority));
  v.set("status", e.status);
  v.set("source_coordinates", e.source_coordinates ? texts(*e.source_coordinates) : Value());
  if (e.derivation) {
    Value d = Value::object();
    for (const auto& [k, val] : *e.derivation) d.set(k, val);
    v.set("derivation", d);
  } else {
    v.set("derivation", nullptr);
  }
  // Left out when empty, so an entry without the capability has the same digest whether its field
  // was absent or an empty string.
  if (!e.missing_runtime_capability.empty()) v.set("missing_runtime_capability", e.missing_runtime_capability);
  v.set("content_sha256", e.content_sha256);
  return v;
}

Result<std::string> rulebookEntryDigest(const RulebookEntry& e) {
  Value v = rulebookEntryJSON(e);
  // An entry can't contain a digest of itself, so the stored one is taken out before hashing.
  v.erase("content_sha256");
  std::string text;
  canonicalValue(v, text);
  return sha256Hex(text);
}

// Orders by the first listed step, then higher priority, then ref. Steps [5,2] sort as 5, and an
// entry without steps counts as 99 and comes after steps 1 to 7. Refs are unique in a loaded
// corpus, so no two of its entries tie.
bool rulebookEntryLess(const RulebookEntry& a, const RulebookEntry& b) {
  auto first = [](const RulebookEntry& e) { return e.steps && !e.steps->empty() ? e.steps->front() : 99; };
  if (first(a) != first(b)) return first(a) < first(b);
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.ref < b.ref;
}

}  // namespace ks::mcp
