/*
 * Turns reply bytes into a JSON object and reads typed members out of it, in two styles. The first
 * style hands back the value itself, so an absent or null member becomes an empty string, false or
 * a null pointer. The second writes into a target the caller has already filled, so its default
 * survives an absent or null member. In both, a wrong type comes back as an error that names the
 * member.
 */
#include "platform/reply.h"

#include "base/strings.h"

namespace ks::platform {
namespace {

Error typeFault(std::string_view key, std::string_view want) { return errorf(format("%s is not %s", {key, want})); }

}  // namespace

const std::string& replyBytes(const Response& r) { return r.Body.empty() ? r.Text : r.Body; }

Result<json::Value> decodeObject(std::string_view bytes, bool keepOrder) {
  // The syntax check first, so that an empty or cut-off reply reads as one.
  if (Error e = json::validate(bytes)) return e;
  json::ParseOptions opts;
  opts.keepOrder = keepOrder;
  auto doc = json::parse(bytes, opts);
  if (!doc) return doc.error();
  if (doc->isNull()) return keepOrder ? json::Value::record() : json::Value::object();
  if (!doc->isObject()) return errorf("the reply is not a JSON object");
  return std::move(*doc);
}

// An absent member, null and "" all give "", so the caller cannot tell them apart.
Result<std::string> textMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return std::string();
  if (!v->isString()) return typeFault(key, "a string");
  return std::string(v->str());
}

Result<bool> boolMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return false;
  if (!v->isBool()) return typeFault(key, "a boolean");
  return v->boolean();
}

Result<const json::Value*> listMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  // The cast makes this a successful Result holding a null pointer, so callers check the Result
  // for a fault first and the pointer for absence second.
  if (!v || v->isNull()) return static_cast<const json::Value*>(nullptr);
  if (!v->isArray()) return typeFault(key, "a list");
  return v;
}

Result<const json::Value*> objectMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return static_cast<const json::Value*>(nullptr);
  if (!v->isObject()) return typeFault(key, "an object");
  return v;
}

Error replyFieldError(const json::Value& v, std::string_view field, std::string_view want) {
  std::string where = field.empty() ? "" : " for field " + std::string(field);
  return errorf("cannot read " + std::string(json::decoderTypeName(v)) + where + " as " + std::string(want));
}

// Reading the document 5 gives "cannot read number as object": the empty field name drops the "for
// field" part.
Result<json::Value> decodeReplyRecord(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  if (doc->isNull()) return json::Value::object();
  if (!doc->isObject()) return replyFieldError(*doc, "", "object");
  return std::move(*doc);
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
  // A number that asInt() cannot give is a fault just as a string is, and out keeps its old value.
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
  // Collected aside so that a bad item leaves out untouched: ["a", null, 5] fails at 5 after two
  // good items.
  std::vector<std::string> items;
  for (const json::Value& item : v->items()) {
    if (item.isNull()) {
      items.emplace_back();
      continue;
    }
    if (!item.isString()) return replyFieldError(item, key, "string");
    items.push_back(item.str());
  }
  // An empty list does replace the target, unlike an absent or null one.
  out = std::move(items);
  return {};
}

}  // namespace ks::platform
