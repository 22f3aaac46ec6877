// `ks surface`: prints what the MCP server offers a coding agent (the builder
// operations, the literal resources and a step's gateway) and a short map of
// which work belongs to the command line and which to the MCP server. It
// reads no profile and sends nothing.
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/surfacecmd/surface_command.h"
#include "cli/group.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/output.h"
#include "cli/usage_fault.h"
#include "json/json.h"
#include "surface/surface.h"

namespace ks::cli {
namespace {

json::Value surfaceOverview() {
  json::Value boundary = json::Value::object();
  boundary.set("cli",
               "auth/profile/backend selection, MCP lifecycle, workflow fleet, instances/files, runs/tests, "
               "deploy/release, evidence, and view-serving checks");
  boundary.set("mcp",
               "workflow-builder step configuration, docs queries, workflow orientation, operation planning, and "
               "builder-step writes");

  json::Value firstCalls = json::Value::array({
      json::Value("ks auth inspect"),
      json::Value("ks mcp doctor --agent all --json"),
      json::Value("ks surface resources"),
      json::Value("ks surface operations --step <1-7>"),
      json::Value("Use MCP tools/list plus kestrova.docs.list_topics for builder-step work"),
  });

  // Keys are the step numbers as text, from "1" up to kStepCount. The counts are taken from the
  // catalogue itself, so they follow it when operations are added or removed.
  json::Value counts = json::Value::object();
  for (int step = 1; step <= surface::kStepCount; ++step) {
    counts.set(std::to_string(step), surface::OperationsByStep(step).size());
  }

  json::Value v = json::Value::object();
  v.set("product", "Kestrova CLI surface");
  v.set("boundary", std::move(boundary));
  v.set("first_calls", std::move(firstCalls));
  v.set("operation_counts_by_builder_step", std::move(counts));
  v.set("not_implemented_policy",
        "Planned-but-missing entrypoints fail with NotImplemented instead of mocks or placeholder behavior.");
  return v;
}

// A decimal integer with an optional sign, nothing around it.
Result<int64_t> parseStepNumber(const std::string& word) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    negative = word[i] == '-';
    ++i;
  }
  // Catches the empty word and a lone "+" or "-", neither of which has a digit for the loop to
  // reject.
  if (i == word.size()) return errorf(format("parse step %q: invalid syntax", {word}));
  // Accumulate as a negative number so that the most negative value fits.
  int64_t n = 0;
  bool overflow = false;
  for (; i < word.size(); ++i) {
    char c = word[i];
    if (c < '0' || c > '9') return errorf(format("parse step %q: invalid syntax", {word}));
    int digit = c - '0';
    // Tests whether n * 10 - digit would pass the minimum before computing it, since signed
    // overflow is undefined. The division rounds toward zero, which makes the bound exact: with n
    // at -922337203685477580, digit 8 lands on the minimum and is accepted, while digit 9 gives
    // the bound -922337203685477579 and sets overflow.
    if (n < (std::numeric_limits<int64_t>::min() + digit) / 10) overflow = true;
    // After an overflow the loop goes on without accumulating, so the remaining characters are
    // still checked: twenty nines followed by "x" are reported as invalid syntax, not as out of
    // range.
    if (!overflow) n = n * 10 - digit;
  }
  // The minimum has no positive counterpart. "-9223372036854775808" is therefore accepted, but the
  // same digits without the minus are out of range and must not reach the negation below.
  if (overflow || (!negative && n == std::numeric_limits<int64_t>::min())) {
    return errorf(format("parse step %q: value out of range", {word}));
  }
  // n holds the digits as a negative number: "-7" is returned as it stands, "7" is turned from -7
  // to 7.
  return negative ? n : -n;
}

// Expects the words after the verb, flags only; runOperations strips the verb.
int surfaceOperations(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  int64_t& step = fs->Int("step", 0, "Workflow-builder step number");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return exitCodeFor(parsed);
  // The default 0 stands for no filter, so leaving out --step prints the whole catalogue; an
  // explicit 0 or a negative number does the same.
  if (step < 1) return writeJSON(out, surface::toJSON(surface::Operations()));
  // A number past any step (however large) selects nothing; it must not be
  // narrowed into the range of a real step.
  if (step > std::numeric_limits<int>::max()) return writeJSON(out, json::Value());
  return writeJSON(out, surface::toJSON(surface::OperationsByStep(static_cast<int>(step))));
}

int surfaceStep(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // args[0] is the verb itself and args[1] the step number, hence the minimum of two.
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  Result<int64_t> n = parseStepNumber(args[1]);
  if (!n.ok()) return writeError(err, n.error());
  // The cast to int is reached only for a number IsStep accepts; all others are handed on as 0.
  // Casting first could wrap a huge number into a real step. What becomes of 0 is left to
  // StepGateway, whose error is reported below.
  int step = surface::IsStep(*n) ? static_cast<int>(*n) : 0;
  Result<json::Value> gateway = surface::StepGateway(step);
  if (!gateway.ok()) return writeError(err, gateway.error());
  return writeJSON(out, *gateway);
}

// The surface is compiled-in data: its verbs read nothing of the run but
// their own path.
int runOverview(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The 1 leaves room for the verb, which is still the first word here.
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return writeJSON(out, surfaceOverview());
}

int runResources(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return writeJSON(out, surface::toJSON(surface::Resources()));
}

int runOperations(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Drops the verb so that the flag set sees only what follows it; args must hold at least that
  // one word.
  return surfaceOperations(ctx, Words(args.begin() + 1, args.end()), out, err);
}

int runStep(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return surfaceStep(ctx, args, out, err);
}

// No verb prints the whole surface.
int writeWholeSurface(const CommandTable&, std::ostream& out, std::ostream&) {
  // Joins what the overview, resources and unfiltered operations verbs print, from the same
  // sources, under one key each. Step gateways are not included.
  json::Value v = json::Value::object();
  v.set("overview", surfaceOverview());
  v.set("resources", surface::toJSON(surface::Resources()));
  v.set("operations", surface::toJSON(surface::Operations()));
  return writeJSON(out, v);
}

const CommandTable& surfaceCommands() {
  // Built on the first call and kept until the program ends, which the returned reference and the
  // pointer stored in surfaceGroup rely on.
  static const CommandTable t{.path = "surface",
                              .commands =
                                  {
                                      {"overview", runOverview, "surface overview"},
                                      {"resources", runResources, "surface resources"},
                                      {"operations", runOperations, "surface operations"},
                                      {"step", runStep, "surface step"},
                                  },
                              .bare = writeWholeSurface};
  return t;
}

}  // namespace

int runSurface(const Words& args, std::ostream& out, std::ostream& err) {
  // This entry receives words only, so an empty context is passed to satisfy the signature that
  // the table's handlers share with other commands.
  static const Context none;
  return runCommand(surfaceCommands(), none, args, out, err);
}

int writeSurfaceHelp(std::ostream& out) {
  out << usageLine(surfaceCommands())
      << "\n"
         "\n"
         "Surface commands expose the compact CLI/MCP operation inventory. Use overview\n"
         "for first orientation, resources for literal MCP resources, operations for the\n"
         "full lifecycle table, and step <1-7> for builder-step-specific MCP operations.\n";
  return exitcode::kSuccess;
}

const Group& surfaceGroup() {
  static const Group g{.word = "surface",
                       .entry = wordsEntry<runSurface>,
                       .help = {{"surface", writeSurfaceHelp}},
                       .commands = &surfaceCommands()};
  return g;
}

}  // namespace ks::cli
