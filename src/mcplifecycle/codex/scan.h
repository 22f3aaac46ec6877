// Where a Codex configuration keeps its comments and where it declares our
// server, read as TOML reads it: marker text inside a string is the user's
// text, and a table is ours whatever quoting or spacing spells its name.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace ks::mcplifecycle {

// Tables and arrays nested deeper than this, counted by the parts of the
// keys and headers and by the brackets that reach a value, make a document
// ks refuses: walking one could exhaust the stack. Codex itself reads no key
// of more than 80 parts nor values nested deeper than that, so no file it
// reads comes near. An array of tables adds a level the header does not
// spell, so the real depth is at most twice this.
inline constexpr size_t kMaxCodexDepth = 1000;

// A table header: `ours` when it names mcp_servers.kestrova or a table
// below it, `below` for the latter.
struct CodexHeader {
  size_t at = 0;
  bool ours = false;
  bool below = false;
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
  // Where the first key, header or value nested deeper than kMaxCodexDepth
  // starts; the scan stops there, and what it found is not the whole text.
  size_t tooDeepAt = std::string_view::npos;
  bool tooDeep() const { return tooDeepAt != std::string_view::npos; }
};

// The length of the UTF-8 byte order mark the text opens with: 3 or 0. The
// mark is no part of the first line, which is read after it.
size_t byteOrderMark(std::string_view text);

CodexScan scanCodex(std::string_view text);

}  // namespace ks::mcplifecycle
