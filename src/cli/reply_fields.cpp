/*
 * Copies single members of a decoded JSON reply into the caller's variables, writing a target only
 * after the member's type has been checked, so a failed read leaves the old value in place.
 */
#include "cli/reply_fields.h"

namespace ks::cli {
Error replyFieldError(const json::Value& v, std::string_view field, std::string_view want) {
  // For field "total" wanted as "integer", the message reads "cannot read T for field total as
  // integer", T being the type found. An empty field drops the middle part.
  std::string where = field.empty() ? "" : " for field " + std::string(field);
  return errorf("cannot read " + std::string(json::decoderTypeName(v)) + where + " as " + std::string(want));
}

Error readReplyText(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return {};
  if (!v->isString()) return replyFieldError(*v, key, "string");
  out = v->str();
  return {};
}

Error readReplyInt(const json::Value& obj, std::string_view key, int64_t& out) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return {};
  // A number that asInt cannot give as an integer ends in the same error as a value that is no
  // number.
  auto n = v->isNumber() ? v->asInt() : std::nullopt;
  if (!n) return replyFieldError(*v, key, "integer");
  out = *n;
  return {};
}

Error readReplyBool(const json::Value& obj, std::string_view key, bool& out) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return {};
  if (!v->isBool()) return replyFieldError(*v, key, "bool");
  out = v->boolean();
  return {};
}

Error readReplyTextList(const json::Value& obj, std::string_view key, std::vector<std::string>& out) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return {};
  if (!v->isArray()) return replyFieldError(*v, key, "array of strings");
  std::vector<std::string> items;
  for (const json::Value& item : v->items()) {
    // A null item becomes an empty string, so positions are kept: ["a", null] gives two entries.
    if (item.isNull()) {
      items.emplace_back();
      continue;
    }
    if (!item.isString()) return replyFieldError(item, key, "string");
    items.push_back(item.str());
  }
  // The list is built aside and replaces the target as a whole; a bad third item leaves the target
  // untouched.
  out = std::move(items);
  return {};
}

}  // namespace ks::cli
