// The one reader of TOML in the program, used only on the way to writing the
// Codex file, so no other command pays for it.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/codex_scan.h"

namespace ks::mcplifecycle {

namespace {

std::string describe(const toml::parse_error& e) {
  return std::string(e.description()) + " at line " + std::to_string(e.source().begin.line) + ", column " +
         std::to_string(e.source().begin.column);
}

// Line and column (in characters) of a byte, counted from 1 as the reader counts.
std::string where(std::string_view text, size_t at) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool declaresOurServer(const toml::table& root, const std::string& serverPath, const std::vector<std::string>& args) {
  const toml::table* servers = root["mcp_servers"].as_table();
  const toml::table* ours = servers ? (*servers)[kServerName].as_table() : nullptr;
  if (!ours || ours->is_inline()) return false;
  std::optional<std::string_view> command = (*ours)["command"].value<std::string_view>();
  const toml::array* list = (*ours)["args"].as_array();
  if (!command || *command != serverPath || !list || list->size() != args.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string_view> a = (*list)[i].value<std::string_view>();
    if (!a || *a != args[i]) return false;
  }
  return true;
}

}  // namespace

Error checkCodexConfig(const std::string& path, std::string_view original, std::string_view written,
                       const std::string& serverPath, const std::vector<std::string>& args) {
  // toml++ 3.3 reaches a point it holds unreachable when it classifies a
  // character beyond ASCII where TOML allows only ASCII (outside strings and
  // comments), so such a file, no TOML anyway, never reaches it.
  if (scanCodex(written).strayByte != std::string_view::npos) {
    const size_t at = scanCodex(original).strayByte;
    if (at != std::string_view::npos) {
      return errorf("parse codex config " + path + ": character beyond ASCII outside a string at " + where(original, at));
    }
    return errorf("codex config " + path + " cannot take the managed block: character beyond ASCII outside a string");
  }
  toml::parse_result next = toml::parse(written, std::string_view(path));
  if (!next) {
    // A file that was no valid TOML before is reported where the user can
    // find the fault: in the file as it is.
    toml::parse_result now = toml::parse(original, std::string_view(path));
    if (!now) return errorf("parse codex config " + path + ": " + describe(now.error()));
    return errorf("codex config " + path + " cannot take the managed block: " +
                  std::string(next.error().description()));
  }
  if (!declaresOurServer(next.table(), serverPath, args)) {
    return errorf("codex config " + path + " cannot take the managed block: mcp_servers." + std::string(kServerName) +
                  " does not read back as the block's table");
  }
  return {};
}

}  // namespace ks::mcplifecycle
