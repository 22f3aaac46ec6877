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

Result<std::string> textMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return std::string();
  if (!v->isString()) return typeFault(key, "a string");
  return v->str();
}

Result<bool> boolMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return false;
  if (!v->isBool()) return typeFault(key, "a boolean");
  return v->boolean();
}

Result<const json::Value*> listMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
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

}  // namespace ks::platform
