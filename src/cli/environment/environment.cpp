// `ks environment`: moving a customer's environments to immutable releases,
// either from the committed contract file (plan, apply, verify: the connector
// path CI runs) or directly (promote: the platform path).
#include "cli/environment/environment.h"

#include <ostream>

#include "base/exit_code.h"
#include "base/file_read.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "usage/usage_table.h"
#include "config/context.h"
#include "config/files.h"
#include "config/user_reads.h"
#include "platform/auth_error.h"

namespace ks::cli {
namespace {

// Every verb answers a help request among its own words with its usage row
// (helpOrRun).
const CommandTable& environmentCommands() {
  // Built on first use and kept for the life of the program, so the address that environmentGroup
  // stores stays valid. A new verb needs its row here to be reachable through runEnvironment.
  static const CommandTable t{
      .path = "environment",
      .commands =
          {
              {"init", helpOrRun<runEnvironmentInit>, "environment init"},
              {"plan", helpOrRun<runEnvironmentPlan>, "environment plan"},
              {"apply", helpOrRun<runEnvironmentApply>, "environment apply"},
              {"promote", helpOrRun<runEnvironmentPromote>, "environment promote"},
              {"set-precondition", helpOrRun<runEnvironmentSetPrecondition>, "environment set-precondition"},
              {"verify", helpOrRun<runEnvironmentVerify>, "environment verify"},
              {"list", helpOrRun<runEnvironmentList>, "environment list"},
              {"show", helpOrRun<runEnvironmentShow>, "environment show"},
          },
      .bare = bareUsageError};
  return t;
}

Error fileFault(const std::string& op, const std::string& path, int e) { return config::fileError(op, path, e); }

}  // namespace

int runEnvironment(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Help for the group itself is answered before the table is consulted; help for a single verb is
  // left to that verb's row.
  if (isHelpRequest(args)) return writeEnvironmentHelp(out);
  return runCommand(environmentCommands(), ctx, args, out, err);
}

int writeEnvironmentHelp(std::ostream& out) {
  // The usage line is built from the command table, while the text below is fixed. The exit codes
  // in it describe the kinds chosen by environmentFailureKind, so a change to that mapping has to
  // be repeated here.
  out << usageLine(environmentCommands()) << R"(

Move customer environments to immutable releases, either from a committed
contract (plan/apply) or directly (promote).

  ks environment init --out ./kestrova/
  ks environment plan --file environments.yaml
  ks environment plan --file environments.yaml --workflow claims-intake --env prod
  ks environment plan --file environments.yaml --commit $GITHUB_SHA --out plan.json
  ks environment apply --plan plan.json
  ks environment promote --workflow claims-intake --env prod --release v1.4.0
  ks environment verify --file environments.yaml
  ks environment set-precondition --env prod --requires qa
  ks environment set-precondition --env qa --clear
  ks environment list --env prod
  ks environment show prod

init is the onboarding bootstrap: it transcribes today's assignments into
environments.yaml and writes the GitHub Actions workflow, so the first pull
request is a no-op statement of fact.

Two promotion paths. Each workflow is owned by exactly one of them, set per
workflow on the platform:
  plan/apply  the connector path: the contract file in Git drives promotion;
              in CI: plan, exit 10, apply, verify.
  promote     the platform path: one call, no contract file, no plan.
Using the wrong path exits 4 with a message naming the path the workflow uses.

The contract is a restricted YAML subset (two-space indents, no tabs):

  workflows:
    claims-intake:
      environments:
        prod: { release: v1.4.0 }
        staging: { release: v1.5.0-rc.1 }

"latest" is rejected — an environment must name an immutable release tag or UUID.

Exit codes (the CI contract):
  0   plan: no changes / apply: every plan applied / promote: moved / verify: matches
  10  plan found changes to apply
  2   invalid contract file, invalid plan document, or usage
  3   authentication or authorization failure
  4   stale/expired/superseded plan, or the workflow uses the other promotion path
  5   verify found drift, verify could not determine the live state, or apply hit drift
  1   any other failure

verify never reports success for a state it did not establish: a server or
network failure during verify prints the status "incomplete" and exits 5, not 0.
)";
  return exitcode::kSuccess;
}

Checked<platform::Client> envClient(const Context& ctx, std::ostream& err) {
  // A profile that cannot be loaded or is not valid counts as an authentication failure, the same
  // kind as a 401 or 403 reply. The error is written here because the returned failure carries
  // only the kind, and callers such as openContractRun pass it on without a message.
  constexpr Failure kRefused{FailureKind::AuthRefused};
  auto profile = config::ProfileFrom(ctx);
  if (!profile) {
    writeError(err, profile.error());
    return kRefused;
  }
  if (Error e = profile->Validate()) {
    writeError(err, e);
    return kRefused;
  }
  return platform::Client::New(*profile);
}

std::string platformErrorCode(int /*status*/, std::string_view body, std::string_view /*text*/) {
  // Gives "" for anything without a usable code, including a body that is not JSON, so callers
  // need no separate error path and the kind falls back to a general failure.
  if (body.empty()) return "";
  auto doc = json::parse(body);
  if (!doc || !doc->isObject()) return "";
  // The top-level code wins unless it is missing, empty or not a string. For
  // {"code":"","detail":{"code":"stale_plan"}} the nested one is used and the result is
  // stale_plan.
  if (const json::Value* code = doc->find("code"); code && code->isString() && !code->str().empty()) return code->str();
  if (const json::Value* detail = doc->find("detail"); detail && detail->isObject()) {
    if (const json::Value* code = detail->find("code"); code && code->isString()) return code->str();
  }
  return "";
}

FailureKind environmentFailureKind(int status, std::string_view body, std::string_view text, const Error& e) {
  // Authentication is decided first and from the status alone if need be, so a 403 whose body says
  // stale_plan is still AuthRefused.
  if (isAuthError(e) || status == 401 || status == 403) return FailureKind::AuthRefused;
  const std::string code = platformErrorCode(status, body, text);
  if (code == "stale_plan" || code == "plan_expired" || code == "plan_superseded") return FailureKind::StalePlan;
  if (code == "assignment_drift") return FailureKind::Drift;
  // Using the wrong promotion path shares the kind of a stale plan, which is why the help text
  // lists both under exit code 4.
  if (code == "platform_managed_deployment" || code == "deployment_connector_managed") return FailureKind::StalePlan;
  // An unrecognised code is not an error in itself: it ends up here, as does a reply with no code.
  return FailureKind::Failure;
}

void echoFailedReply(std::ostream& err, const platform::Response& r, const Error& e) {
  // Both conditions are needed: a status of 0 leaves nothing to show, and a known platform error
  // is not followed by the raw reply.
  if (r.StatusCode != 0 && !isKnownPlatformError(e)) writeJSON(err, r.toJSON());
}

std::vector<EnvEntry> filterEnvEntries(const std::vector<EnvEntry>& entries, const std::string& workflow,
                                       const std::string& environment) {
  // A filter that is empty or blank after trimming matches everything, and two filters must both
  // match. With workflow "" and environment "prod", the prod entry of each workflow is kept. Names
  // are compared exactly, including case, and the result stays in file order.
  const std::string w = trim(workflow), env = trim(environment);
  std::vector<EnvEntry> kept;
  for (const EnvEntry& e : entries)
    if ((w.empty() || e.Workflow == w) && (env.empty() || e.Environment == env)) kept.push_back(e);
  return kept;
}

std::string envPairLabel(std::string_view workflow, std::string_view environment) {
  // An empty half is replaced rather than dropped, so the label keeps its two parts, as in
  // <unknown>/prod.
  auto part = [](std::string_view s) { return s.empty() ? std::string("<unknown>") : std::string(s); };
  return part(workflow) + "/" + part(environment);
}

std::string envAbsPath(const Context& ctx, const std::string& path) {
  // Relative paths are resolved against the working directory held by the context, so the result
  // follows ctx.
  return config::absPath(path, ctx.environment().cwd(), PathForm::Joined);
}

Result<std::string> readEnvInputFile(const Context& ctx, const std::string& path, size_t limit) {
  // The limit is passed to the read itself, so a file over it comes back as an error and not as
  // shortened data.
  auto r = config::UserReads(config::StoreFrom(ctx)).read(path, limit, {.streams = true});
  if (r) return std::move(r->Data);
  // Null when the error is not a file read error; such an error is passed on unchanged, since
  // there is no fault to describe.
  const FileReadError* f = fileReadError(r.error());
  if (!f) return r.error();
  switch (f->fault()) {
    case FileReadFault::TooLarge:
      return errorf(format("read %s: the file is %d bytes; the limit is %d", {path, int64_t(f->size()), limit}));
    case FileReadFault::GrewPastBound:
      // Names only the limit, unlike the case above, which also reports the file's size.
      return errorf(format("read %s: the file is larger than the limit of %d bytes", {path, limit}));
    default:
      // A nonzero code is an error number from the failed call and is reported with that call's
      // name; without one, the fault describes itself.
      if (f->code() != 0) return fileFault(std::string(f->call()), path, f->code());
      return errorf(f->describe(path));
  }
}

namespace {

// The selected entries of the contract named by --file, or a misuse after
// the error object: read, parse and filter faults.
Checked<std::vector<EnvEntry>> selectContractEntries(const Context& ctx, const std::string& file,
                                                     const std::string& workflow, const std::string& environment,
                                                     std::ostream& err) {
  // The read, parse and filter faults share this kind. Each branch writes its own message first,
  // so the caller must only pass the failure on.
  constexpr Failure kInvalid{FailureKind::Misuse};
  // Uses the same bound as parseEnvFile, so an oversized contract is refused at the read, before
  // its text reaches the parser.
  auto data = readEnvInputFile(ctx, file, kMaxEnvFileBytes);
  if (!data) {
    writeError(err, wrap("read contract file: ", data.error()));
    return kInvalid;
  }
  // The whole file is parsed before filtering, so a fault in one workflow stops the command even
  // if --workflow names another.
  auto parsed = parseEnvFile(*data);
  if (!parsed) {
    writeError(err, wrap(file + ": ", parsed.error()));
    return kInvalid;
  }
  std::vector<EnvEntry> entries = filterEnvEntries(parsed->entries, workflow, environment);
  // An empty selection is misuse and not an empty success; otherwise a misspelt --workflow or
  // --env would look like a contract with nothing to do.
  if (entries.empty()) {
    writeError(err, format("no workflow/environment pairs in %s matched --workflow=%q --env=%q",
                           {file, workflow, environment}));
    return kInvalid;
  }
  return entries;
}

}  // namespace

ContractFlags contractFlags(flags::FlagSet& fs, std::string_view verb) {
  // The verb only shapes the help text, as in "plan only this workflow name". Register these
  // before the words are parsed, and call openContractRun after that, as it reads the parsed
  // values.
  const std::string v(verb);
  return {fs.String("file", "", "path to the environments contract YAML"),
          fs.String("workflow", "", v + " only this workflow name"),
          fs.String("env", "", v + " only this environment key")};
}

Checked<ContractRun> openContractRun(const Context& ctx, const ContractFlags& flags, std::string_view usage,
                                     std::ostream& err) {
  // Local checks come before the client is made: a missing flag or a faulty contract is reported
  // even if the profile is unusable. On every failure here the message has already been written to
  // err.
  if (isBlank(flags.file)) {
    writeError(err, format("--file is required; usage: %s", {usage}));
    return Failure{FailureKind::Misuse};
  }
  auto selected = selectContractEntries(ctx, flags.file, flags.workflow, flags.env, err);
  if (!selected) return selected.failure();
  auto client = envClient(ctx, err);
  if (!client) return client.failure();
  // The selection is moved in and is never empty, since selectContractEntries refuses that.
  return ContractRun{std::move(*selected), std::move(*client)};
}

Result<std::optional<std::string>> optionalText(const json::Value& obj, std::string_view key) {
  // Keeps three cases apart: a missing key or null gives no value, a string gives its text even
  // when empty, and any other type is an error. The message starts with the key so that callers
  // can put a path in front.
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return std::optional<std::string>();
  if (!v->isString()) return errorf(format("%s: expected a string or null", {key}));
  return std::optional<std::string>(v->str());
}

Result<std::vector<json::Value>> decodeDataRecords(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  if (!doc->isObject()) return errorf("reply is not an object");
  const json::Value* data = doc->find("data");
  std::vector<json::Value> records;
  // A missing or null "data" is read as an empty list, whereas a value of another type is an
  // error, so a malformed reply is not mistaken for one without records.
  if (!data || data->isNull()) return records;
  if (!data->isArray()) return errorf("data: expected an array");
  for (size_t i = 0; i < data->items().size(); ++i) {
    const json::Value& item = data->items()[i];
    // One bad element refuses the whole reply, with its zero-based index in the message.
    if (!item.isObject()) return errorf(format("data[%d] is not an object", {i}));
    // Copied, because the parsed document is local and ends with this function.
    records.push_back(item);
  }
  return records;
}

// Checks the types of the fields but not their presence: an assignment may come back with fields
// unset, and the caller has to deal with that.
Result<std::vector<EnvAssignment>> decodeAssignments(std::string_view body) {
  auto records = decodeDataRecords(body);
  if (!records) return records.error();
  std::vector<EnvAssignment> list;
  for (size_t i = 0; i < records->size(); ++i) {
    EnvAssignment a;
    // Pairs each JSON key with a pointer to its member in the local record, so one loop decodes
    // all four. The pointers are used only before the record is moved into the list.
    for (auto [key, field] : {std::pair{"workflow", &a.workflow}, std::pair{"environment", &a.environment},
                              std::pair{"release", &a.release}, std::pair{"release_id", &a.release_id}}) {
      auto v = optionalText((*records)[i], key);
      // Joins the index and the field's own message, giving for example "data[2].release: expected
      // a string or null".
      if (!v) return wrap(format("data[%d].", {i}), v.error());
      *field = std::move(*v);
    }
    list.push_back(std::move(a));
  }
  return list;
}

const Group& environmentGroup() {
  // Stores the address of the static command table, so the group and runEnvironment work from the
  // same list of verbs.
  static const Group g{.word = "environment",
                       .entry = contextEntry<runEnvironment>,
                       .help = {{"environment", writeEnvironmentHelp}},
                       .commands = &environmentCommands()};
  return g;
}

}  // namespace ks::cli
