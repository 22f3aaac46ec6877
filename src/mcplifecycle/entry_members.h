// The members of a server entry that Claude Code and OpenCode read, each
// with the kind of value it takes, as the agents were seen to take them
// (`claude mcp list`, `opencode debug config`): a member of another kind
// makes Claude Code skip the entry ("invalid MCP server config") and
// OpenCode drop it to its `enabled` alone (or refuse its configuration).
// Status judges an entry by these tables, and register keeps a user's
// member only where the table takes it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json/json.h"

namespace ks::mcplifecycle {

enum class MemberKind {
  Text,
  // A text of at least one character (Claude Code's `command`).
  FilledText,
  Texts,
  // An object whose every value is a text (the variables, the headers).
  TextMap,
  // A whole number from 1 to 2^53 - 1, the largest JavaScript holds
  // exactly: 1e3 is one, 1.5 and 9007199254740993 are none.
  PositiveWhole,
  Bool,
  Object,
  ObjectOrFalse,
};

struct EntryMember {
  std::string_view name;
  MemberKind kind;
};

// Claude Code's members of an entry of `type` ("stdio", "http", "sse",
// "ws"); none for a type it does not know. Members outside the table are
// passed over by the agent.
std::span<const EntryMember> claudeMembers(std::string_view type);
// OpenCode's members of an entry of `type` ("local", "remote").
std::span<const EntryMember> openCodeMembers(std::string_view type);

// Why `value` is no value of `m` ("its \"env\" does not map names to
// texts"); "" where the agent takes it. `null` is a value of no kind.
std::string memberFault(const EntryMember& m, const json::Value& value);
// The fault of the first member of `table` that `entry` holds with a value
// the agent does not take; "" where it takes them all.
std::string membersFault(std::span<const EntryMember> table, const json::Value& entry);

}  // namespace ks::mcplifecycle
