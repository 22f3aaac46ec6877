// Local help: the top-level usage text, the help table, help interception and
// the small fixed tables that live beside them. Nothing here needs a profile
// or the network.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/group.h"
#include "cli/usage_fault.h"

namespace ks::cli {

// ---- Writers -------------------------------------------------------------

// The top-level usage text and a newline (the help table's entry for the
// empty path). Write failures are ignored; 0.
int writeHelp(std::ostream& out);
int writeRootHelp(std::ostream& out);
// "usage: " + row + "\n"; 0, or 1 when the write fails.
int writeUsage(std::ostream& out, std::string_view row);

// A help that lists commands gives each by its usage row, read from the usage
// table, so that the list cannot part from the rows.
//
// "  " + the row of each path + "\n", in the order given; a row of
// alternatives ("ks git branches | ks git branches create ...") gives a line
// to each.
std::string helpRows(std::initializer_list<std::string_view> paths);
// One line: "  " + the row of `path` (of a row of alternatives, the one
// counted by `alternative` from 0), then `note` from `column` on (after one
// space when the row reaches the column).
std::string helpRowWithNote(std::string_view path, std::string_view note, std::size_t column,
                            std::size_t alternative = 0);

// ---- Help table ------------------------------------------------------------

// Every entry: the root, then each group's (group.h), in group order.
std::span<const HelpEntry> helpEntries();
// The writer for a path, nullptr when the help table has none.
HelpWriter helpWriterFor(std::string_view path);
// The path's help writer, else its usage row through writeUsage; the code, or
// nullopt when neither table knows the path (the legacy table is not asked).
std::optional<int> writeHelpForPath(std::string_view path, std::ostream& out);

// ---- Side tables -----------------------------------------------------------

// The group word a first word names through an alias ("evals" -> "eval"),
// or the word itself.
std::string_view resolveAlias(std::string_view word);

// ---- Help requests ---------------------------------------------------------

// "help", "--help" or "-h".
bool isHelpArg(std::string_view word);
// A word of at least two characters that begins with "-" and holds no "=":
// a help flag right after it is that flag's value.
bool isBareFlag(std::string_view word);

struct HelpToken {
  std::size_t index = 0;
  bool verb = false;  // the word "help" in first place
};
// The help token ahead of any "--", or nullopt.
std::optional<HelpToken> helpTokenIndex(const std::vector<std::string>& words);
// Whether the words ask for help: "help", "-h" or "--help" first, or "-h" or
// "--help" later unless it is a bare flag's value; "--" ends the scan.
bool isHelpRequest(const std::vector<std::string>& words);
// A verb's handler F of the words after the verb that first answers a help
// request among those words with the verb's usage row (`environment plan
// --file x -h`).
template <int (*F)(const Context&, const Words&, std::ostream&, std::ostream&)>
int helpOrRun(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const Words rest(args.begin() + 1, args.end());
  if (isHelpRequest(rest)) return writeUsage(out, usageRowOf(ctx));
  return F(ctx, rest, out, err);
}
// Answers -h/--help for the longest known command path in front of it (the
// first word's alias applied). The code when it answered, nullopt when the
// words should go on to dispatch.
std::optional<int> interceptHelp(const std::vector<std::string>& words, std::ostream& out);

}  // namespace ks::cli
