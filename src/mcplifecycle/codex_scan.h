// Where a Codex configuration keeps its comments and where it declares our
// server, read as TOML reads it: marker text inside a string is the user's
// text, and a table is ours whatever quoting or spacing spells its name.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace ks::mcplifecycle {

// A table header: `ours` when it names mcp_servers.kestrova or a table
// below it.
struct CodexHeader {
  size_t at = 0;
  bool ours = false;
};

struct CodexScan {
  // [begin, end) of every comment, from its '#' to the end of its line.
  std::vector<std::pair<size_t, size_t>> comments;
  // The offset of each expression that defines mcp_servers.kestrova: a
  // [mcp_servers.kestrova] or [[mcp_servers.kestrova]] header in any
  // spelling, a dotted key reaching into it, or a key `kestrova` under
  // [mcp_servers] (inline tables included). A sub-table header such as
  // [mcp_servers.kestrova.env] only extends the table and is not counted.
  std::vector<size_t> declarations;
  // Every table header, in order; one whose name does not read is not ours.
  std::vector<CodexHeader> headers;
  // The text ends inside a string that never closes.
  bool endsInString = false;
};

CodexScan scanCodex(std::string_view text);

}  // namespace ks::mcplifecycle
