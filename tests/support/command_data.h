// The command table the usage table and the lifecycle inventory are
// generated from (data/commands/commands.tsv), read as the tests' one source
// of the tables' counts and orders: a test holds the program's answers to
// these lines instead of to numbers of its own, so adding a verb's line moves
// no test. Columns and their meaning: data/README.md.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ks::test {

struct CommandLine {
  std::string path;   // "workflow list", "run list --workflow", "--version"
  std::string usage;  // the usage row, "" for none
  // An inventory kind; "" for no row of its own; "-" for a path the
  // inventory leaves out with every path under it.
  std::string kind;
  std::string method;
  std::string backendPath;
  std::string command;       // "usage": the usage row
  std::string requiresFlag;  // "--yes" or ""
  std::string description;

  // The inventory row's name.
  std::string name() const { return "ks " + path; }
  bool inInventory() const { return !kind.empty() && kind != "-"; }
  // The row's command as the inventory gives it: the usage row for "usage".
  std::string commandText() const { return command == "usage" ? usage : command; }
};

// Every line in the file's order. A file that cannot be read fails the
// calling test and gives no lines.
const std::vector<CommandLine>& commandLines();
// The lines with a usage row: the usage table, in its order.
std::vector<CommandLine> usageLines();
// The lines with an inventory row: the inventory, in its order.
std::vector<CommandLine> inventoryLines();
// The place of the row named `name` ("ks workflow create") in the inventory,
// or npos.
std::size_t inventoryIndex(std::string_view name);
// Whether the inventory leaves `path` out: a line of it or of a path above
// it has kind "-".
bool leftOutOfInventory(std::string_view path);

// The usage line of the command table at `path` ("org", "instance data") as
// tests/cli/usage_lines.tsv holds it, the one copy of those lines the tests
// keep: CommandTables.UsageLinesAreTheCommittedOnes holds every table to
// it, and a test of a group's bare or help answer takes its line from here.
// A path the file lacks fails the calling test and gives "".
std::string usageLineOf(std::string_view path);
// The file's lines as "<path>\t<usage line>", in its order.
const std::vector<std::string>& committedUsageLines();
// Where that file is.
std::string usageLinesFile();
// A file of the checkout by its path from the root ("README.md").
std::string sourceFile(std::string_view rel);

}  // namespace ks::test
