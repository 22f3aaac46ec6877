// OpenCode's members of a server entry, by type, as `opencode debug config`
// was seen to take them (entry_members.h says how they are used).
#include "mcplifecycle/entry_members.h"

namespace ks::mcplifecycle {

namespace {

using K = MemberKind;

constexpr EntryMember kOpenCodeLocal[] = {
    {"command", K::Texts},         {"cwd", K::Text}, {"environment", K::TextMap}, {"enabled", K::Bool},
    {"timeout", K::PositiveWhole},
};
constexpr EntryMember kOpenCodeRemote[] = {
    {"url", K::Text},
    {"enabled", K::Bool},
    {"headers", K::TextMap},
    {"oauth", K::ObjectOrFalse},
    {"timeout", K::PositiveWhole},
};

}  // namespace

std::span<const EntryMember> openCodeMembers(std::string_view type) {
  if (type == "local") return kOpenCodeLocal;
  if (type == "remote") return kOpenCodeRemote;
  return {};
}

}  // namespace ks::mcplifecycle
