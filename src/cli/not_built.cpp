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

}  // namespace

int runSetup(const Context&, const Words& a, std::ostream&, std::ostream& err) { return notBuilt("setup", a, err); }

}  // namespace ks::cli
