// The registry of command groups: the descriptors of groups.def.
#include <algorithm>

#include "cli/group.h"

namespace ks::cli {

// KS_GROUP(auth) in the list becomes a declaration of authGroup(), so a listed group without a
// definition fails at link time.
#define KS_GROUP(name) const Group& name##Group();
#include "cli/groups.def"
#undef KS_GROUP

const std::vector<const Group*>& groups() {
  static const std::vector<const Group*> all{
#define KS_GROUP(name) &name##Group(),
#include "cli/groups.def"
#undef KS_GROUP
  };
  return all;
}

// Compares exactly, case included; when two groups share a word or alias, the earlier one in the
// list wins.
const Group* findGroup(std::string_view word) {
  for (const Group* g : groups()) {
    if (g->word == word) return g;
    if (std::find(g->aliases.begin(), g->aliases.end(), word) != g->aliases.end()) return g;
  }
  return nullptr;
}

int runGroup(const Group& g, const Context& ctx, const Words& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  return g.entry(ctx, args, in, out, err);
}

}  // namespace ks::cli
