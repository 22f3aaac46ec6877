// The server's error model: the classified error every tool and resource
// raises, the tool error that carries its own JSON-RPC code, and the JSON-RPC
// error object both become.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace ks::mcp {

// JSON-RPC codes the server answers with.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// A failure with a kind word the agent can act on (AmbiguousWorkflowRef,
// NotImplemented, PlatformNotFound, ProfileMissing, ResourceTemplateRequired,
// RulebookLoadError, RulebookRuleRequired, RulebookScopeTooBroad,
// UnknownDocsTopic, UnknownResource, UnknownRulebookRule, UnknownRulebookTag).
// Its text is "Kind: Message"; Data, when set, becomes the JSON-RPC error's
// data. Callers find it through the wrapping chain, never by its text.
class ClassifiedError : public ErrorDetail {
 public:
  ClassifiedError(std::string kind, std::string message, std::optional<json::Value> data = std::nullopt)
      : Kind(std::move(kind)), Message(std::move(message)), Data(std::move(data)) {}
  std::string message() const override { return Kind + ": " + Message; }

  std::string Kind;
  std::string Message;
  std::optional<json::Value> Data;
};

Error classified(std::string kind, std::string message, std::optional<json::Value> data = std::nullopt);

// A tool failure that must reach the agent with a code other than -32602.
// Its text is the message alone.
class ToolRPCError : public ErrorDetail {
 public:
  ToolRPCError(int code, std::string message) : Code(code), Message(std::move(message)) {}
  std::string message() const override { return Message; }

  int Code;
  std::string Message;
};

Error toolError(int code, std::string message);

// The JSON-RPC error object: code, message and data (left out when none).
struct RPCError {
  int Code = 0;
  std::string Message;
  std::optional<json::Value> Data;

  json::Value toJSON() const;
};

// -32602 with the error's full text, and the data of the first classified
// error in the chain when it has some.
RPCError invalidParams(const Error& e);
// A ToolRPCError keeps its code and message (no data); anything else goes
// through invalidParams.
RPCError classifyToolError(const Error& e);

// The end of the request stream: the one way the server stops cleanly.
class EndOfInput : public ErrorDetail {
 public:
  std::string message() const override { return "EOF"; }
};
Error endOfInput();
bool isEndOfInput(const Error& e);

}  // namespace ks::mcp
