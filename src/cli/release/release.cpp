// `ks release tag`: the platform's suggestion for the next release tag, and
// the enterprise-wide release under an explicit tag (the same release as
// `ks deploy release --all`). Release tags are organisation-wide.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/release_all.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/platform_call.h"

namespace ks::cli {

// Declared before the unnamed namespace because runTag calls it and the definition stands at the
// end of the file, outside that namespace. Declared inside, it would name a different function.
int writeReleaseHelp(std::ostream& out);
namespace {

int runReleaseTagCreate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runReleaseTagSuggest(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

// There is no bare handler in this table: runTag deals with a missing verb before it calls
// runCommand.
const CommandTable& tagCommands() {
  static const CommandTable t{.path = "release tag",
                              .commands = {
                                  {"suggest", afterVerb<runReleaseTagSuggest>, "release tag suggest"},
                                  {"create", afterVerb<runReleaseTagCreate>, "release tag create"},
                              }};
  return t;
}

// The group has the one verb `tag`: `release tag` alone and any word but
// `tag` get tag's usage line, which lists its verbs.
int releaseUsage(const CommandTable&, std::ostream&, std::ostream& err) {
  return writeError(err, usageLine(tagCommands()));
}
int releaseUsageFor(const CommandTable& t, const std::string&, std::ostream& out, std::ostream& err) {
  return releaseUsage(t, out, err);
}

int runTag(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // args[0] is `tag`, so fewer than two words means that no verb was given.
  if (args.size() < 2) return writeError(err, usageLine(tagCommands()));
  const Words afterTag = after(args, 1);
  // Tested on the words after `tag` and before dispatch, so a help request here prints the whole
  // group's help and the verb does not run.
  if (isHelpRequest(afterTag)) return writeReleaseHelp(out);
  return runCommand(tagCommands(), ctx, afterTag, out, err);
}

const CommandTable& releaseCommands() {
  static const CommandTable t{.path = "release",
                              .commands = {{"tag", runTag, "release tag", &tagCommands()}},
                              .bare = releaseUsage,
                              .unknown = releaseUsageFor};
  return t;
}

// Reads its words by hand, so the flag may stand on either side of the tag: `create v2 --all` and
// `create --all v2` do the same. The faults are reported in a fixed order: unknown option, number
// of tags, then missing --all.
int runReleaseTagCreate(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  bool all = false;
  Words tags;
  for (const std::string& w : rest) {
    // Only these two exact spellings match. Something like --all=true falls through to the
    // unknown-option error, so the confirmation cannot be given by a near miss.
    if (w == "--all" || w == "-all") {
      all = true;
    } else if (startsWith(w, "-")) {
      return writeError(err, format("unknown option %q for ks release tag create. Usage: ks release tag create <tag> "
                                    "--all",
                                    {w}));
    } else {
      tags.push_back(w);
    }
  }
  // Extra words are refused and not dropped. `create v2 wf1 --all` collects two tags and stops
  // here; otherwise someone who meant one workflow would release all of them.
  if (tags.size() != 1)
    return writeError(err,
                      "ks release tag create takes exactly one tag and cannot be scoped to a workflow — a "
                      "release covers ALL deployable workflows. Usage: ks release tag create <tag> --all (single "
                      "workflow: ks deploy draft <definition-id>)");
  // --all selects nothing, since the release has no narrower form. It is the user's confirmation,
  // and without it no request is sent.
  if (!all)
    return writeError(err,
                      "ks release tag create publishes an enterprise-wide production release of ALL deployable "
                      "workflows (same as ks deploy release).\n  To proceed: ks release tag create <tag> --all");
  return releaseAllDeployableWorkflows(ctx, out, err, tags[0]);
}

// The request goes out only when no word follows the verb. `suggest wf1` sends nothing and is
// refused as misuse with "wf1" quoted, so that nobody takes the answer for a suggestion about that
// workflow. When there are several words, only the first is quoted.
int runReleaseTagSuggest(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  if (rest.empty()) return platformCall(ctx, out, err, "GET", "/api/workflows/deploy/suggest-version");
  return exitCodeFor(
      writeRefusal(err,
                   format("ks release tag suggest takes no arguments — release tags are org-wide and the platform has "
                          "no per-workflow suggestion, so %q would be ignored. Usage: %s",
                          {rest[0], "ks release tag suggest"}),
                   FailureKind::Misuse));
}

}  // namespace

int runRelease(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(releaseCommands(), ctx, args, out, err);
}

int writeReleaseHelp(std::ostream& out) {
  // The column where the notes begin. The padded line below uses the same width, so its text
  // continues under the note for create.
  constexpr std::size_t kNoteColumn = 39;
  out << usageLine(tagCommands()) << R"(

Release tags are org-wide: one tag covers every deployable workflow.

)" << helpRowWithNote("release tag suggest", "the platform's suggestion for the next tag", kNoteColumn)
      << helpRowWithNote("release tag create", "release ALL deployable workflows under <tag>", kNoteColumn)
      << std::string(kNoteColumn, ' ') << R"((same as ks deploy release --all --tag <tag>)

For a single workflow use ks deploy draft <definition-id>.
)";
  return exitcode::kSuccess;
}

// Only `release` needs a help entry here, because runTag answers help requests that come after
// `tag`.
const Group& releaseGroup() {
  static const Group g{.word = "release",
                       .entry = contextEntry<runRelease>,
                       .help = {{"release", writeReleaseHelp}},
                       .commands = &releaseCommands()};
  return g;
}

}  // namespace ks::cli
