/*
 * Two tab-separated files of the checkout are read here and served to tests as lists and lookups.
 * The command table is split, checked and unescaped once, then kept for the whole run; the
 * filtered lists and the inventory lookups work on that copy. The committed usage lines are cached
 * separately and kept as raw text. Problems with the table surface as failures of the test that
 * asks for it.
 */
#include "command_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ks::test {
namespace {

// The header row must equal this list, order included, since readTable fills CommandLine by
// position.
const char* const kColumns[] = {"path",         "usage",   "kind",     "method",
                                "backend_path", "command", "requires", "description"};
constexpr std::size_t kColumnCount = std::size(kColumns);

// Empty parts are kept, so n separators give n + 1 parts: "a\t\tb" gives "a", "" and "b", and an
// empty text gives one empty part. The field count check relies on this.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The four escapes of the data files; false on any other backslash.
bool unescape(std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // A backslash at the very end has nothing to escape. On failure the field keeps its old text,
    // as out is moved in at the end.
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  field = std::move(out);
  return true;
}

// Either fault is empty or lines is; a bad row discards the rows read before it.
struct Table {
  std::vector<CommandLine> lines;
  std::string fault;
};

std::string sourceRoot() {
  const char* src = std::getenv("KS_SOURCE_DIR");
  return src != nullptr ? src : KS_SOURCE_ROOT;
}

Table readTable() {
  const std::string file = sourceRoot() + "/data/commands/commands.tsv";
  std::ifstream in(file, std::ios::binary);
  if (!in) return {{}, file + ": cannot be read"};
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> rows = split(text.str(), '\n');
  // Text that ends in a newline splits into a last empty part, which is checked here and then
  // dropped. A file cut off in the middle of a line is thus refused.
  if (rows.size() < 2 || !rows.back().empty()) return {{}, file + ": no lines, or no line end at the end"};
  rows.pop_back();
  if (split(rows[0], '\t') != std::vector<std::string>(std::begin(kColumns), std::end(kColumns)))
    return {{}, file + ": the columns are not " + rows[0]};
  Table t;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    std::vector<std::string> f = split(rows[k], '\t');
    bool ok = f.size() == kColumnCount;
    // Unescaping follows the split, so an escaped tab stays inside its field. Once ok is false the
    // remaining fields are skipped, and the return below keeps f[7] from being read on a short
    // row.
    for (std::string& field : f) ok = ok && unescape(field);
    if (!ok)
      return {{}, file + ":" + std::to_string(k + 1) + ": not a line of " + std::to_string(kColumnCount) + " fields"};
    t.lines.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
  }
  return t;
}

template <class Keep>
std::vector<CommandLine> linesWhere(Keep keep) {
  std::vector<CommandLine> out;
  for (const CommandLine& l : commandLines())
    if (keep(l)) out.push_back(l);
  return out;
}

}  // namespace

const std::vector<CommandLine>& commandLines() {
  // The file is read on the first call. The fault is stored with the lines, so each later caller
  // fails as well, not just the first test to ask.
  static const Table table = readTable();
  if (!table.fault.empty()) ADD_FAILURE() << table.fault;
  return table.lines;
}

std::vector<CommandLine> usageLines() {
  return linesWhere([](const CommandLine& l) { return !l.usage.empty(); });
}

std::vector<CommandLine> inventoryLines() {
  return linesWhere([](const CommandLine& l) { return l.inInventory(); });
}

std::size_t inventoryIndex(std::string_view name) {
  const std::vector<CommandLine> rows = inventoryLines();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].name() == name) return i;
  return std::string_view::npos;
}

bool leftOutOfInventory(std::string_view path) {
  for (const CommandLine& l : commandLines()) {
    if (l.kind != "-") continue;
    // The space after the prefix keeps the match on whole words: a left-out "run" covers "run
    // list" but not "runner". The length test comes first so that the index stays in range.
    if (path == l.path ||
        (path.size() > l.path.size() && path.substr(0, l.path.size()) == l.path && path[l.path.size()] == ' '))
      return true;
  }
  return false;
}

std::string usageLinesFile() { return sourceFile("tests/cli/usage_lines.tsv"); }

std::string sourceFile(std::string_view rel) { return sourceRoot() + "/" + std::string(rel); }

// An unreadable file gives no lines and no failure here; usageLineOf then fails for whatever path
// it is asked.
const std::vector<std::string>& committedUsageLines() {
  static const std::vector<std::string> lines = [] {
    std::ifstream in(usageLinesFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> rows = split(text.str(), '\n');
    if (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }();
  return lines;
}

std::string usageLineOf(std::string_view path) {
  // With the tab in the lead, "org" cannot match a line for "org list".
  const std::string lead = std::string(path) + "\t";
  for (const std::string& line : committedUsageLines())
    if (line.compare(0, lead.size(), lead) == 0) return line.substr(lead.size());
  ADD_FAILURE() << usageLinesFile() << " has no line for \"" << path << "\"";
  return "";
}

}  // namespace ks::test
