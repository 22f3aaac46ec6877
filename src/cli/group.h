// The command-group descriptor: what one group tells the shell about itself.
// The dispatch table, the help table and the alias list are built from the
// descriptors listed in groups.def; adding a group is one folder that defines
// its descriptor routine and one line there.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.h"

namespace ks::cli {

using Words = std::vector<std::string>;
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

// What a group that is not built yet answers without a platform: the bare
// group word, an unknown sub-command and its help word, as the finished
// group will; every command it would run answers with a NotImplemented error
// naming the command as typed.
struct PendingGroup {
  enum class Answer {
    NotBuilt,     // the NotImplemented error object, exit 1
    UsageLine,    // "usage: " + usage as a plain line on standard error, exit 2
    UsageError,   // the error object "usage: " + usage, exit 1
    HelpOnError,  // the group's help on standard error, exit 0
    Unknown,      // the error object "unknown <group> command: <word>", exit 1
  };
  // The first words of the group's commands.
  std::vector<std::string_view> commands{};
  // The answer to the group word alone.
  Answer bare = Answer::NotBuilt;
  // The grammar that UsageLine and UsageError print; empty means the usage
  // table's row for the group word (and `under`).
  std::string_view usage{};
  // The answer to a first word that names no command.
  Answer unknown = Answer::Unknown;
  // A word the commands sit under ("tag" for `release tag suggest`); the
  // words without it get the bare answer.
  std::string_view under{};
  // A help request among the words (after `under`) prints the group's help.
  bool answersHelp = false;
};

struct Group {
  std::string_view word{};
  std::vector<std::string_view> aliases{};
  // The group's entry; nullptr while the group is not built.
  GroupEntry entry = nullptr;
  // The help table's rows of this group (command path -> writer).
  std::vector<HelpEntry> help{};
  // The answers of a group without an entry.
  std::optional<PendingGroup> pending{};
};

// Every group, in the order of groups.def.
const std::vector<const Group*>& groups();
// The group a first word names (its word or an alias), nullptr for none.
const Group* findGroup(std::string_view word);
// Runs the group on the words after its word.
int runGroup(const Group& g, const Context& ctx, const Words& args, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace ks::cli
