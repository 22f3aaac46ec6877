/*
 * Builds the errors that tools raise and turns them into JSON-RPC error objects, picking the
 * conversion by the error's detail type rather than by its text.
 */
#include "mcp/core/errors.h"

namespace ks::mcp {

Error classified(std::string kind, std::string message, std::optional<json::Value> data) {
  return makeError<ClassifiedError>(std::move(kind), std::move(message), std::move(data));
}

Error toolError(int code, std::string message) { return makeError<ToolRPCError>(code, std::move(message)); }

json::Value RPCError::toJSON() const {
  json::Value v = json::Value::record();
  v.set("code", Code);
  v.set("message", Message);
  if (Data) v.set("data", *Data);
  return v;
}

RPCError invalidParams(const Error& e) {
  RPCError r{kInvalidParams, e.message(), std::nullopt};
  if (const auto* c = e.as<ClassifiedError>(); c && c->Data) r.Data = c->Data;
  return r;
}

// toolError(-32603, "x") comes back with code -32603 and text "x"; classified("K", "m") falls
// through and becomes -32602 with "K: m".
RPCError classifyToolError(const Error& e) {
  if (const auto* t = e.as<ToolRPCError>()) return RPCError{t->Code, t->Message, std::nullopt};
  return invalidParams(e);
}

Error endOfInput() { return makeError<EndOfInput>(); }
bool isEndOfInput(const Error& e) { return e.is<EndOfInput>(); }

}  // namespace ks::mcp
