// Help writers of command groups that this build does not carry yet: each
// prints "usage: " and the group's grammar. Each group's own file replaces its
// writer here when the group is built: delete the writer's line below when
// adding the real one.
#include <ostream>
#include <string_view>

#include "cli/commands.h"
#include "cli/help.h"
#include "cli/usage/usage_table.h"

namespace ks::cli {
namespace {

// Help writers report 0 whatever happens to the write.
int pending(std::ostream& out, std::string_view row) {
  writeUsage(out, row);
  return 0;
}

}  // namespace

int writeSetupHelp(std::ostream& out) { return pending(out, usage::Lookup("setup")); }
int writeViewSourceHelp(std::ostream& out) { return pending(out, "ks view-source init|package|upload"); }

}  // namespace ks::cli
