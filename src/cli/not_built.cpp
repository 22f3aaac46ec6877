// Command groups that this build does not carry yet. Each still answers the
// forms that need no platform (the bare group word, an unknown sub-command,
// its own help request) the way the finished group will; every command it
// would run answers with a NotImplemented error naming the command as typed.
// A group's own file replaces its entry here when the group is built.
#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/usage/usage_table.h"

namespace ks::cli {
namespace {

using SubCommands = std::initializer_list<std::string_view>;

bool knownPath(const std::string& path) { return !usage::Lookup(path).empty() || helpWriterFor(path) != nullptr; }

// "ks " and the longest command path the words begin with ("ks billing admin
// drift"), the group alone when its first word names none. Every shorter
// prefix of a path is itself known, so the first unknown prefix ends it.
std::string operation(std::string_view group, const Words& args) {
  std::string path(group);
  for (const std::string& w : args) {
    std::string longer = path + " " + w;
    if (!knownPath(longer)) break;
    path = std::move(longer);
  }
  return "ks " + path;
}

int notBuilt(std::string_view group, const Words& args, std::ostream& err) {
  return writeError(err, notImplemented(operation(group, args)));
}

bool among(std::string_view word, SubCommands subs) {
  return std::find(subs.begin(), subs.end(), word) != subs.end();
}

// A first word that names one of the group's sub-commands is not built yet;
// any other is refused the way the group refuses it.
int subCommand(std::string_view group, SubCommands subs, const Words& args, std::ostream& err) {
  if (among(args[0], subs)) return notBuilt(group, args, err);
  return writeError(err, format("unknown %s command: %s", {group, args[0]}));
}

}  // namespace

int runViewSource(const Context&, const Words& a, std::ostream&, std::ostream& err) {
  if (a.empty()) {
    writeViewSourceHelp(err);
    return 0;
  }
  return subCommand("view-source", {"init", "package", "upload"}, a, err);
}

int runViewServing(const Context&, const Words& a, std::ostream&, std::ostream& err) {
  if (a.empty()) return writeError(err, "usage: " + std::string(usage::Lookup("view-serving")));
  return subCommand("view-serving", {"smoke", "test"}, a, err);
}

int runSetup(const Context&, const Words& a, std::ostream&, std::ostream& err) { return notBuilt("setup", a, err); }

}  // namespace ks::cli
