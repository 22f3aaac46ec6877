/*
 * Supplies the view-serving command group, built once on first call.
 */
#include "cli/commands.h"
#include "cli/group.h"

namespace ks::cli {

const Group& viewServingGroup() {
  static const Group g{.word = "view-serving", .entry = contextEntry<runViewServing>};
  return g;
}

}  // namespace ks::cli
