/*
 * Ties the `view-source` command word to its runner and help writer.
 */
#include "cli/commands.h"
#include "cli/group.h"

namespace ks::cli {

const Group& viewSourceGroup() {
  // Built on the first call; the returned reference stays valid afterwards.
  static const Group g{.word = "view-source",
                       .entry = contextEntry<runViewSource>,
                       .help = {{"view-source", writeViewSourceHelp}}};
  return g;
}

}  // namespace ks::cli
