// The command table of a group (or of a verb with verbs of its own): each
// verb's word, its handler and the usage row it answers to. The table drives
// the dispatch, gives the group's usage line and is what the consistency
// test holds against the usage table, the lifecycle inventory and the help.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/group.h"

namespace ks::cli {

// A verb's handler: the run's context, naming the entry's path ("workflow
// delete", Context::commandPath), and the words beginning with the verb
// itself (args[0] is the verb).
using CommandRun = int (*)(const Context&, const Words&, std::ostream&, std::ostream&);
// The same for a verb that reads standard input (`auth configure
// --token-stdin`, `mcp serve`).
using CommandRunWithInput = int (*)(const Context&, const Words&, std::istream&, std::ostream&, std::ostream&);

// Adapters for a handler that takes only the words after the verb.
template <int (*F)(const Context&, const Words&, std::ostream&, std::ostream&)>
int afterVerb(const Context& c, const Words& w, std::ostream& o, std::ostream& e) {
  return F(c, Words(w.begin() + 1, w.end()), o, e);
}
template <int (*F)(const Context&, const Words&, std::istream&, std::ostream&, std::ostream&)>
int afterVerbWithInput(const Context& c, const Words& w, std::istream& i, std::ostream& o, std::ostream& e) {
  return F(c, Words(w.begin() + 1, w.end()), i, o, e);
}

// A handler of either shape; a table line names the routine itself.
class CommandHandler {
 public:
  CommandHandler(std::nullptr_t = nullptr) {}
  CommandHandler(CommandRun run) : run_(run) {}
  CommandHandler(CommandRunWithInput run) : runWithInput_(run) {}

  int operator()(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err) const;
  bool operator==(std::nullptr_t) const { return run_ == nullptr && runWithInput_ == nullptr; }

 private:
  CommandRun run_ = nullptr;
  CommandRunWithInput runWithInput_ = nullptr;
};

struct CommandTable;

struct Command {
  std::string_view word;
  CommandHandler run = nullptr;
  // The usage table's path for this verb ("workflow list"); empty when the
  // verb has no row of its own.
  std::string_view usage = {};
  // The table of the verb's own verbs, when it has them ("instance data").
  const CommandTable* sub = nullptr;
  // A verb the group's usage line and help leave out (`auth assume`); it
  // runs like the others.
  bool unlisted = false;
  // A verb the answer to a bare group word leaves out while the usage line
  // of its help names it (bare `ks run` omits `artifact`).
  bool leftOutOfBare = false;
};

struct CommandTable {
  // The command path the verbs follow: "workflow", "instance data".
  std::string_view path;
  // In the order the usage line lists them.
  std::vector<Command> commands = {};
  // The usage line; empty means "usage: ks <path> ", the verbs joined by
  // "|" (verbList) and usageTail. A group whose line does not follow its
  // table keeps its own text here.
  std::string_view usageLine = {};
  // What the built usage line ends with after the verbs (" <instance_id>").
  std::string_view usageTail = {};
  // The answer to no verb at all. Groups differ here (a plain line or an
  // error object, exit 1 or 2), so each table names its own; nullptr is
  // bareUsageError.
  int (*bare)(const CommandTable&, std::ostream& out, std::ostream& err) = nullptr;
  // The answer to a word that no entry names; nullptr is the error object
  // "unknown <path> command: <word>", exit 1.
  int (*unknown)(const CommandTable&, const std::string& word, std::ostream& out, std::ostream& err) = nullptr;
  // The handler of no words at all, for a path that is a command of its own
  // besides its verbs (bare `ks mcp` serves, `ks git branches` lists); set,
  // it stands in for `bare`.
  CommandHandler bareRun = nullptr;
  // The handler of every word, for a path that takes flags and arguments but
  // no verbs (`ks setup`, `ks api-resources`); set, the table has no entries
  // and none of the answers above.
  CommandHandler flagsOnly = nullptr;
};

// The entry for a verb, nullptr for none.
const Command* findCommand(const CommandTable& t, std::string_view word);
// "list|create|..." in table order, unlisted verbs left out.
std::string verbList(const CommandTable& t);
// The table's usage line ("usage: ks workflow list|create|...").
std::string usageLine(const CommandTable& t);
// The usage line a bare word is answered with: the table's usage line
// without the verbs marked leftOutOfBare.
std::string bareUsageLineOf(const CommandTable& t);
// Runs the verb args[0] names, or the table's answer to a bare or unknown word.
// The handler's context names the path it runs: the table's path and the
// verb, or the table's own path for `bareRun` and `flagsOnly`.
int runCommand(const CommandTable& t, const Context& ctx, const Words& args, std::istream& in, std::ostream& out,
               std::ostream& err);
// The same for a table whose verbs read no input: a verb that does reads an
// empty standard input.
int runCommand(const CommandTable& t, const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

// The common answers to a bare word.
// The bare usage line (bareUsageLineOf) as a plain line on standard error,
// exit 2.
int bareUsageLine(const CommandTable& t, std::ostream& out, std::ostream& err);
// The bare usage line as an error object, exit 1.
int bareUsageError(const CommandTable& t, std::ostream& out, std::ostream& err);

}  // namespace ks::cli
