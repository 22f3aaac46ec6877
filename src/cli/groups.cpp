// The registry of command groups: the descriptors of groups.def and the
// answers of a group that is not built yet.
#include <algorithm>
#include <ostream>

#include "base/strings.h"
#include "cli/errors.h"
#include "cli/group.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"

namespace ks::cli {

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

const Group* findGroup(std::string_view word) {
  for (const Group* g : groups()) {
    if (g->word == word) return g;
    if (std::find(g->aliases.begin(), g->aliases.end(), word) != g->aliases.end()) return g;
  }
  return nullptr;
}

namespace {

using Answer = PendingGroup::Answer;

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

int groupHelp(const Group& g, std::ostream& out) {
  HelpWriter w = helpWriterFor(g.word);
  return w ? w(out) : 0;
}

int answer(const Group& g, Answer a, const Words& args, std::string_view word, std::ostream& err) {
  const PendingGroup& p = *g.pending;
  std::string path(g.word);
  if (!p.under.empty()) path += " " + std::string(p.under);
  std::string_view row = p.usage.empty() ? usage::Lookup(path) : p.usage;
  switch (a) {
    case Answer::NotBuilt:
      return writeError(err, notImplemented(operation(g.word, args)));
    case Answer::UsageLine:
      err << "usage: " << row << "\n";
      return exitcode::kMisuse;
    case Answer::UsageError:
      return usageFault(err, row);
    case Answer::HelpOnError:
      groupHelp(g, err);
      return exitcode::kSuccess;
    case Answer::Unknown:
      break;
  }
  return writeError(err, format("unknown %s command: %s", {g.word, word}));
}

int runPending(const Group& g, const Words& args, std::ostream& out, std::ostream& err) {
  const PendingGroup& p = *g.pending;
  Words rest = args;
  if (!p.under.empty()) {
    if (args.empty() || args[0] != p.under) return answer(g, p.bare, args, "", err);
    rest.erase(rest.begin());
  }
  if (p.answersHelp && isHelpRequest(rest)) return groupHelp(g, out);
  if (rest.empty()) return answer(g, p.bare, args, "", err);
  if (std::find(p.commands.begin(), p.commands.end(), rest[0]) != p.commands.end())
    return answer(g, Answer::NotBuilt, args, rest[0], err);
  return answer(g, p.unknown, args, rest[0], err);
}

}  // namespace

int runGroup(const Group& g, const Context& ctx, const Words& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  if (g.entry) return g.entry(ctx, args, in, out, err);
  if (g.pending) return runPending(g, args, out, err);
  return writeError(err, notImplemented(operation(g.word, args)));
}

}  // namespace ks::cli
