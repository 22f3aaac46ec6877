// `ks profile revision`: a workflow's lender-profile revisions. The group word
// names the workflow's lender profile, not a login profile; the global
// --profile is refused after it, so the filter flag here is --profile-ref.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/profile/profile.h"
#include "cli/group.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "platform/path.h"

namespace ks::cli {
namespace {

constexpr int64_t kMaxRevisionPage = 100;

// The names in braces are the keys given to FillPath, so a placeholder renamed here must be
// renamed in the calls that fill it.
constexpr const char* kProfileRevisionsPath = "/api/workflows/{definition_id}/profile-revisions";
constexpr const char* kWorkflowEvalRunsPath = "/api/workflows/{definition_id}/eval-runs";
// Activation is addressed by the revision id alone, which is why activate takes no workflow word
// and resolves none.
constexpr const char* kActivationsPath = "/api/profile-revisions/{revision_id}/activations";

// The leading positional words: present, and not a flag written in front of
// them (flags follow the positional words here).
bool havePositionals(const Words& words, size_t n) {
  // The size test comes first so that the loop may index the first n words. With n = 2, `wf
  // --eval-list x` has three words, but the second begins with a dash, so the answer is false and
  // the caller prints its usage row.
  if (words.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (startsWith(words[i], "-")) return false;
  return true;
}

// Sends one GET with a query string. The page and limit are checked before the workflow is
// resolved, so a number out of range is reported without trying the lookup.
int runProfileRevisionList(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (!havePositionals(words, 1)) return exitCodeFor(usageFault(err, row, FailureKind::Misuse));

  auto fs = newFlagSet(ctx.commandPath, err);
  // These are references because parseFlags fills in the values later; a copy taken here would
  // keep the default.
  std::string& profileRef = fs->String("profile-ref", "", "only this profile's revisions");
  int64_t& page = fs->Int("page", 1, "page number (1-based)");
  int64_t& limit = fs->Int("limit", 20, "page size");
  if (auto parsed = parseFlags(*fs, after(words, 1), err); !parsed) return exitCodeFor(parsed);
  // The help text repeats this range and the default of 20 by hand, so a change here has to be
  // made in writeProfileHelp as well.
  if (Error e = checkBounds("limit", limit, 1, kMaxRevisionPage)) {
    return exitCodeFor(writeRefusal(err, e, FailureKind::Misuse));
  }
  // Pages count from 1, so 0 and negative numbers are refused. There is no upper limit on this
  // side.
  if (page < 1) {
    return exitCodeFor(writeRefusal(err, "--page must be at least 1", FailureKind::Misuse));
  }

  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  // An empty value means "not given"; only blanks are a mistake.
  if (!profileRef.empty() && isBlank(profileRef)) {
    return exitCodeFor(writeRefusal(err, "--profile-ref must not be blank", FailureKind::Misuse));
  }

  // The page and limit are sent even at their defaults, 1 and 20. profile_ref is sent only when
  // given, without the blanks around it.
  url::Values query;
  query.Set("page", std::to_string(page));
  query.Set("limit", std::to_string(limit));
  if (!profileRef.empty()) query.Set("profile_ref", trim(profileRef));
  // The path is filled here and not by platformCallAt because the query has to follow the filled
  // path, and platformCall sends the path as given.
  auto path = platform::FillPath(kProfileRevisionsPath, {{"definition_id", *id}});
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "GET", *path + "?" + query.Encode());
}

// Only the workflow word is resolved. The revision word goes into the path as typed, so it must
// already be the id the platform knows.
int runProfileRevisionGet(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (!havePositionals(words, 2)) return exitCodeFor(usageFault(err, row, FailureKind::Misuse));
  // This verb has no flags, so nothing may follow the two positional words.
  if (auto fits = rejectExtraArgs(ctx.commandPath, words, 2, err); !fits) return exitCodeFor(fits);

  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  // The path of one revision is the collection's path plus a second placeholder, so list, create
  // and get stay on the same base path.
  return platformCallAt(ctx, out, err, "GET", std::string(kProfileRevisionsPath) + "/{revision_id}",
                        {{"definition_id", *id}, {"revision_id", words[1]}});
}

int runProfileRevisionCreate(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (!havePositionals(words, 1)) return exitCodeFor(usageFault(err, row, FailureKind::Misuse));

  // The body file is read before the workflow is resolved, so a missing or unreadable draft ends
  // the command without a lookup. This function does not look inside the draft; it passes it on as
  // the request body.
  auto draft = requiredBodyFile(ctx, after(words, 1), err);
  if (!draft) return exitCodeFor(draft);

  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  return platformCallAt(ctx, out, err, "POST", kProfileRevisionsPath, {{"definition_id", *id}}, *draft);
}

// Posts to the revision's activations. The first word is a revision id, not a workflow reference,
// so it goes straight into the path.
int runProfileRevisionActivate(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (!havePositionals(words, 1)) return exitCodeFor(usageFault(err, row, FailureKind::Misuse));

  auto fs = newFlagSet(ctx.commandPath, err);
  bool& overrideBacktest =
      fs->Bool("override-backtest", false,
               "activate an agent-authored draft with no passing back-test (design-write only, audited)");
  if (auto parsed = parseFlags(*fs, after(words, 1), err); !parsed) return exitCodeFor(parsed);

  // Without the override the optional stays empty and the request carries no body. With it the
  // body is an object whose one member, override_backtest, is true. The flag's value is tested,
  // not its presence, so an explicit false is the same as leaving it out.
  std::optional<json::Value> body;
  if (overrideBacktest) {
    body = json::Value::object();
    body->set("override_backtest", true);
  }
  return platformCallAt(ctx, out, err, "POST", kActivationsPath, {{"revision_id", words[0]}}, body);
}

// Creates an eval run of the workflow, not a resource under the revision: the path names the
// workflow, and the revision travels in the body as profile_revision_id.
int runProfileRevisionBacktest(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (!havePositionals(words, 2)) return exitCodeFor(usageFault(err, row, FailureKind::Misuse));

  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& evalList = fs->String("eval-list", "", "eval list (golden list) id to run");
  std::string& workflowRef = fs->String(
      "workflow-ref", "", "release tag to prove against (required: a run against the draft release is never evidence)");
  // Flags start after the two positional words, the workflow and the revision.
  if (auto parsed = parseFlags(*fs, after(words, 2), err); !parsed) return exitCodeFor(parsed);
  // Both flags default to an empty string, so the blank test catches a flag that was left out as
  // well as one given only spaces.
  if (isBlank(evalList)) {
    return exitCodeFor(writeRefusal(err, "--eval-list is required", FailureKind::Misuse));
  }
  // The tag has no default to fall back on, and the message points at the reply field where
  // activate's 409 lists the tags that still need a run.
  if (isBlank(workflowRef)) {
    return exitCodeFor(writeRefusal(
        err, "--workflow-ref is required: the release tag to prove against (see required_release_tags on a 409)",
        FailureKind::Misuse));
  }

  // Resolved only once both required flags are known to be there, so a usage mistake is reported
  // ahead of any lookup problem.
  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  auto path = platform::FillPath(kWorkflowEvalRunsPath, {{"definition_id", *id}});
  if (!path) return writeError(err, path.error());
  // Both switches are fixed for a back-test and are not offered as flags. The blank tests above
  // let surrounding spaces through, so the two flag values are trimmed: " gl1 " is sent as "gl1".
  // The revision word is sent as typed.
  json::Value body = json::Value::object();
  body.set("eval_list_id", trim(evalList));
  body.set("profile_revision_id", words[1]);
  body.set("git_native_execution", true);
  body.set("run_evals", true);
  body.set("workflow_ref", trim(workflowRef));
  return platformCall(ctx, out, err, "POST", *path, body);
}

// A function-local static is built on first use, so profileCommands can point at this table
// without depending on the order in which globals are set up. afterVerb drops the verb, which is
// why words[0] in the handlers is the workflow or, for activate, the revision. The last string in
// each row is the key that the help text also uses for its rows.
const CommandTable& revisionCommands() {
  static const CommandTable t{.path = "profile revision",
                              .commands =
                                  {
                                      {"list", afterVerb<runProfileRevisionList>, "profile revision list"},
                                      {"get", afterVerb<runProfileRevisionGet>, "profile revision get"},
                                      {"create", afterVerb<runProfileRevisionCreate>, "profile revision create"},
                                      {"activate", afterVerb<runProfileRevisionActivate>, "profile revision activate"},
                                      {"backtest", afterVerb<runProfileRevisionBacktest>, "profile revision backtest"},
                                  },
                              .bare = bareUsageError};
  return t;
}

// args[0] is the word `revision` itself and is dropped. Help as the next word prints the whole
// group's help, while `list --help` goes on to the list handler, which prints only its own usage
// row.
int runProfileRevision(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const Words rest = after(args, 1);
  if (!rest.empty() && isHelpArg(rest[0])) return writeProfileHelp(out);
  return runCommand(revisionCommands(), ctx, rest, out, err);
}

// The row carries a pointer to the nested table beside its handler. That table is a static too, so
// the pointer stays valid until the program exits.
const CommandTable& profileCommands() {
  // The group has one verb; its bare line points at it rather than listing it.
  static const CommandTable t{.path = "profile",
                              .commands = {{"revision", runProfileRevision, "profile revision", &revisionCommands()}},
                              .usageLine = "usage: ks profile revision ...",
                              .bare = bareUsageError};
  return t;
}

// The text starts with two newlines: the first ends the usage line printed before it, the second
// leaves a blank line. It stops after "Commands:" so that the rows can follow directly.
constexpr std::string_view kProfileHelp = R"(

A profile revision is one immutable snapshot of a workflow's lender profile:
its values, policy assignments and file-class assignments, named by a sha.
Exactly one revision per profile is ACTIVE, and every run is stamped with the
revision it ran under. A person's save in the Builder activates on save.

For a definition that runs live revisions, a machine credential (service
token, organisation API key, CI token) cannot use the legacy profile routes
(403). It proposes a DRAFT here instead; a person back-tests and activates it,
because starting an eval run needs a user identity.

Commands:
)";

}  // namespace

// Help is tested before the table is consulted. With no words at all the table's bare handler
// answers.
int runProfile(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && isHelpArg(args[0])) return writeProfileHelp(out);
  return runCommand(profileCommands(), ctx, args, out, err);
}

// The command rows come from helpRows, by the same keys as the command table; only the prose below
// each row is written here. A new verb therefore needs a row in revisionCommands and a passage
// here.
int writeProfileHelp(std::ostream& out) {
  out << usageLine(revisionCommands()) << kProfileHelp << helpRows({"profile revision list"})
      << R"(      List the workflow's revisions, newest first (--limit 1-100, default 20).
      --profile-ref lender-profile:default keeps one profile's revisions.
      --profile-ref, not --profile: --profile selects the CLI environment.
)" << helpRows({"profile revision get"})
      << R"(      One revision with its snapshot. Read the ACTIVE one, edit it, and
      propose the result as a draft.
)" << helpRows({"profile revision create"})
      << R"(      Propose a DRAFT. The file holds profile_ref and snapshot (an object).
      The platform answers 201 with the DRAFT, or 200 when an identical draft
      or the live revision already exists.
)" << helpRows({"profile revision backtest"})
      << R"(      Start an eval run over the golden list (--eval-list) with every instance
      under the draft. --workflow-ref is the release tag to prove against and
      is required: a run against the draft release is never evidence. A 409 on
      activate lists required_release_tags; run one back-test per tag.
)" << helpRows({"profile revision activate"})
      << R"(      Make the revision ACTIVE (human credential only). An agent-authored
      draft needs a passing back-test against every release the workflow
      runs, else 409.

--override-backtest on activate is for design-write holders and is audited.
)";
  return exitcode::kSuccess;
}

// The two help entries share one writer, because `revision` is the group's only verb and the text
// covers both levels.
const Group& profileGroup() {
  static const Group g{.word = "profile",
                       .entry = contextEntry<runProfile>,
                       .help = {{"profile", writeProfileHelp}, {"profile revision", writeProfileHelp}},
                       .commands = &profileCommands()};
  return g;
}

}  // namespace ks::cli
