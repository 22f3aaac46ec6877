// Descriptors of the command groups this build does not carry yet. Each
// answers the forms that need no platform (the bare group word, an unknown
// sub-command, its help) the way the finished group will; a group's own
// folder replaces its descriptor here when the group is built.
#include <ostream>
#include <string>
#include <string_view>

#include "cli/group.h"
#include "cli/help.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

using Answer = PendingGroup::Answer;

// Help writers report 0 whatever happens to the write.
int pending(std::ostream& out, std::string_view row) {
  writeUsage(out, row);
  return 0;
}

int writeSetupHelp(std::ostream& out) { return pending(out, usage::Lookup("setup")); }
int writeViewSourceHelp(std::ostream& out) { return pending(out, "ks view-source init|package|upload"); }

}  // namespace

const Group& viewSourceGroup() {
  static const Group g{
      .word = "view-source",
      .help = {{"view-source", writeViewSourceHelp}},
      .pending = PendingGroup{.commands = {"init", "package", "upload"}, .bare = Answer::HelpOnError}};
  return g;
}

const Group& viewServingGroup() {
  static const Group g{.word = "view-serving",
                       .pending = PendingGroup{.commands = {"smoke", "test"}, .bare = Answer::UsageError}};
  return g;
}

const Group& setupGroup() {
  static const Group g{.word = "setup",
                       .help = {{"setup", writeSetupHelp}},
                       .pending = PendingGroup{.bare = Answer::NotBuilt, .unknown = Answer::NotBuilt}};
  return g;
}

}  // namespace ks::cli
