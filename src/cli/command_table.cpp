/*
 * Turns a table of verbs into both the dispatch and the usage text of a group, so the two come
 * from one list of entries. runCommand tries flagsOnly first, then the answers to an empty command
 * line, then the named verb, and last the answer to an unknown word. Handlers get the context with
 * commandPath set, and their words still begin with the verb.
 */
#include "cli/command_table.h"

#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/output.h"

namespace ks::cli {

int CommandHandler::operator()(const Context& ctx, const Words& args, std::istream& in, std::ostream& out,
                               std::ostream& err) const {
  // An empty handler must not be called, as run_ is null too. runCommand tests flagsOnly and
  // bareRun first but not an entry's run, so each entry needs a handler.
  if (runWithInput_ != nullptr) return runWithInput_(ctx, args, in, out, err);
  return run_(ctx, args, out, err);
}

const Command* findCommand(const CommandTable& t, std::string_view word) {
  for (const Command& c : t.commands) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

namespace {

std::string verbsOf(const CommandTable& t, bool bare) {
  std::string list;
  for (const Command& c : t.commands) {
    // Skipped verbs leave no stray separator: a, b and c with b unlisted give "a|c".
    if (c.unlisted || (bare && c.leftOutOfBare)) continue;
    if (!list.empty()) list += '|';
    list += c.word;
  }
  return list;
}

std::string usageLineOf(const CommandTable& t, bool bare) {
  // A fixed line wins for both forms, so leftOutOfBare has no effect on such a table.
  if (!t.usageLine.empty()) return std::string(t.usageLine);
  return "usage: ks " + std::string(t.path) + " " + verbsOf(t, bare) + std::string(t.usageTail);
}

}  // namespace

std::string verbList(const CommandTable& t) { return verbsOf(t, false); }

std::string usageLine(const CommandTable& t) { return usageLineOf(t, false); }

std::string bareUsageLineOf(const CommandTable& t) { return usageLineOf(t, true); }

namespace {

// The context a handler runs under: the caller's, naming the path it runs.
Context runningAt(const Context& ctx, std::string path) {
  // Works on a copy, so the caller's commandPath stays as it was.
  Context at = ctx;
  at.commandPath = std::move(path);
  return at;
}

}  // namespace

int runCommand(const CommandTable& t, const Context& ctx, const Words& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
  if (t.flagsOnly != nullptr) return t.flagsOnly(runningAt(ctx, std::string(t.path)), args, in, out, err);
  if (args.empty()) {
    if (t.bareRun != nullptr) return t.bareRun(runningAt(ctx, std::string(t.path)), args, in, out, err);
    return t.bare ? t.bare(t, out, err) : bareUsageError(t, out, err);
  }
  if (const Command* c = findCommand(t, args[0]))
    return c->run(runningAt(ctx, std::string(t.path) + " " + std::string(c->word)), args, in, out, err);
  if (t.unknown) return t.unknown(t, args[0], out, err);
  return writeError(err, format("unknown %s command: %s", {std::string(t.path), args[0]}));
}

int runCommand(const CommandTable& t, const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  std::istringstream none;
  return runCommand(t, ctx, args, none, out, err);
}

int bareUsageLine(const CommandTable& t, std::ostream&, std::ostream& err) {
  err << bareUsageLineOf(t) << "\n";
  return exitCodeFor(kMisused);
}

int bareUsageError(const CommandTable& t, std::ostream&, std::ostream& err) {
  return writeError(err, bareUsageLineOf(t));
}

}  // namespace ks::cli
