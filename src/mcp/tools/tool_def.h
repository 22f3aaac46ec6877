// One MCP tool as the server declares it: the record tools/list shows and
// the routine tools/call runs, side by side in one file of tools/def/, so
// that the listing and the dispatch cannot drift apart. tools.def lists them.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/call_context.h"

namespace ks::mcp {

struct RulebookCorpus;

// What one tool call works with.
struct ToolCall {
  const CallContext& call;       // the call's Store (its organisation applied), profile and client
  const RulebookCorpus* corpus;  // null: the docs tools fail with RulebookLoadError
  const json::Value& args;
};

struct ToolDef {
  std::string name;
  std::string description;
  json::Value inputSchema;
  Result<json::Value> (*run)(const ToolCall&);
};

// {"type": type}, the start of every property schema.
json::Value schemaOf(std::string type);
// A list of texts, for enums and fixed answers.
json::Value textList(std::initializer_list<const char*> words);
// The object schema of a tool's arguments: its own properties, then the
// organization property every tool takes; closed adds
// additionalProperties false.
json::Value toolInputSchema(std::initializer_list<std::pair<const char*, json::Value>> props, bool closed = false);

// The docs tools need the verified rulebook.
Error corpusRequired(const RulebookCorpus* corpus);

}  // namespace ks::mcp
