// The command-group descriptor: what one group tells the shell about itself.
// The dispatch table, the help table and the alias list are built from the
// descriptors listed in groups.def. Adding a group is a folder that defines
// its descriptor routine and one line there, with its lines in the command
// data, its line in the top-level help and its tables' usage lines in the
// tests (ARCHITECTURE.md, "Adding a command group").
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.h"

namespace ks::cli {

using Words = std::vector<std::string>;
struct CommandTable;
using Context = config::Context;

// How the shell calls a group: the run's context, the words after the group
// word, standard input, output and error; the exit code comes back.
using GroupEntry = int (*)(const Context&, const Words&, std::istream&, std::ostream&, std::ostream&);

// Adapters for the two narrower entry shapes (most groups never read
// standard input; two take no context).
template <int (*F)(const Context&, const Words&, std::ostream&, std::ostream&)>
int contextEntry(const Context& c, const Words& w, std::istream&, std::ostream& o, std::ostream& e) {
  return F(c, w, o, e);
}
template <int (*F)(const Words&, std::ostream&, std::ostream&)>
int wordsEntry(const Context&, const Words& w, std::istream&, std::ostream& o, std::ostream& e) {
  return F(w, o, e);
}

// A help writer prints a fixed text and a newline and returns 0.
using HelpWriter = int (*)(std::ostream&);
struct HelpEntry {
  std::string_view path;  // "" is the root
  HelpWriter writer;
};

struct Group {
  std::string_view word{};
  std::vector<std::string_view> aliases{};
  // The group's entry: every word after the group word goes to it.
  GroupEntry entry = nullptr;
  // The help table's rows of this group (command path -> writer).
  std::vector<HelpEntry> help{};
  // The group's command table (cli/command_table.h), when its verbs are
  // dispatched by one: the consistency test holds it against the usage
  // table, the inventory and the help.
  const CommandTable* commands = nullptr;
};

// Every group, in the order of groups.def.
const std::vector<const Group*>& groups();
// The group a first word names (its word or an alias), nullptr for none.
const Group* findGroup(std::string_view word);
// Runs the group on the words after its word.
int runGroup(const Group& g, const Context& ctx, const Words& args, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace ks::cli
