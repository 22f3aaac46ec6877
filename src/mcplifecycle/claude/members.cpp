// Claude Code's members of a server entry, by type, as `claude mcp list`
// was seen to take them (entry_members.h says how they are used).
#include "mcplifecycle/entry_members.h"

namespace ks::mcplifecycle {

namespace {

using K = MemberKind;

constexpr EntryMember kClaudeCommand[] = {
    {"command", K::FilledText},    {"args", K::Texts},      {"env", K::TextMap},
    {"timeout", K::PositiveWhole}, {"alwaysLoad", K::Bool},
};
// http and sse; a ws server takes no `oauth` (Claude Code passes it over).
constexpr EntryMember kClaudeRemote[] = {
    {"url", K::Text},     {"headers", K::TextMap},       {"headersHelper", K::Text},
    {"oauth", K::Object}, {"timeout", K::PositiveWhole}, {"alwaysLoad", K::Bool},
};
constexpr EntryMember kClaudeSocket[] = {
    {"url", K::Text},        {"headers", K::TextMap}, {"headersHelper", K::Text}, {"timeout", K::PositiveWhole},
    {"alwaysLoad", K::Bool},
};

}  // namespace

std::span<const EntryMember> claudeMembers(std::string_view type) {
  if (type == "stdio") return kClaudeCommand;
  if (type == "http" || type == "sse") return kClaudeRemote;
  if (type == "ws") return kClaudeSocket;
  return {};
}

}  // namespace ks::mcplifecycle
