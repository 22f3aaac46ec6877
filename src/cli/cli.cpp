// The command shell: global options, the run's store, help interception,
// the start-up profile load and the top-level dispatch.
#include "cli/cli.h"

#include <iostream>
#include <ostream>

#include "base/strings.h"
#include "base/uuid.h"
#include "buildinfo/buildinfo.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/global_flags.h"
#include "cli/help.h"
#include "cli/help_json.h"
#include "cli/output.h"
#include "config/context.h"
#include "config/profile.h"
#include "i18n/i18n.h"

namespace ks::cli {
namespace {

bool isVersionRequest(const Words& w) { return w.size() == 1 && w[0] == "--version"; }

bool isHelpJSONRequest(const Words& w) {
  return w.size() == 2 && w[1] == "--json" && (w[0] == "--help" || w[0] == "help");
}

bool isBareOrHelpStart(const Words& w) {
  return w.empty() || w[0] == "help" || w[0] == "--help" || w[0] == "-h";
}

int writeVersion(std::ostream& out) {
  buildinfo::Record r = buildinfo::Info();
  json::Value v = json::Value::object();
  v.set("version", r.version);
  v.set("commit", r.commit);
  v.set("build_date", r.build_date);
  v.set("docs_version", r.docs_version);
  return writeJSON(out, v);
}

// Steps that answer without a profile; nullopt when none applies.
std::optional<int> shortCuts(const Words& w, std::ostream& out) {
  if (isVersionRequest(w)) return writeVersion(out);
  if (isHelpJSONRequest(w)) return writeHelpJSON(out);
  if (isBareOrHelpStart(w)) {
    writeHelp(out);
    return 0;
  }
  return std::nullopt;
}

using Entry = int (*)(const Context&, const Words&, std::istream&, std::ostream&, std::ostream&);

template <int (*F)(const Context&, const Words&, std::ostream&, std::ostream&)>
int plain(const Context& c, const Words& w, std::istream&, std::ostream& o, std::ostream& e) {
  return F(c, w, o, e);
}
template <int (*F)(const Words&, std::ostream&, std::ostream&)>
int noContext(const Context&, const Words& w, std::istream&, std::ostream& o, std::ostream& e) {
  return F(w, o, e);
}

struct DispatchRow {
  std::string_view word;
  Entry entry;
};

const DispatchRow kDispatch[] = {
    {"workflow", plain<runWorkflow>},
    {"instance", plain<runInstance>},
    {"run", plain<runRun>},
    {"eval", plain<runEval>},
    {"evals", plain<runEval>},
    {"trace", plain<runTrace>},
    {"memory", plain<runMemory>},
    {"profile", plain<runProfile>},
    {"git", plain<runGit>},
    {"surface", noContext<runSurface>},
    {"api-resources", noContext<runAPIResources>},
    {"mcp", runMCP},
    {"auth", runAuth},
    {"org", plain<runOrg>},
    {"billing", plain<runBilling>},
    {"deploy", plain<runDeploy>},
    {"release", plain<runRelease>},
    {"environment", plain<runEnvironment>},
    {"view-source", plain<runViewSource>},
    {"view-serving", plain<runViewServing>},
    {"setup", plain<runSetup>},
};

}  // namespace

const std::vector<std::string_view>& dispatchWords() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> w;
    for (const auto& row : kDispatch) w.push_back(row.word);
    w.push_back("version");
    return w;
  }();
  return words;
}

int RunWithIO(const Words& words, std::istream& in, std::ostream& out, std::ostream& err, const Env& env) {
  if (auto code = shortCuts(words, out)) return *code;

  auto global = applyGlobalFlags(words);
  if (!global) return writeError(err, global.error());

  auto store = profileStore(global->profile, global->home, global->org, err, env);
  if (!store) return writeError(err, store.error());

  const Words& rest = global->words;
  if (auto code = shortCuts(rest, out)) return *code;

  if (auto code = interceptHelp(rest, out)) return *code;

  config::Context ctx;
  ctx.env = &env;
  ctx = config::WithStore(ctx, *store);

  // The translator needs the profile's address and token; loading quietly
  // here keeps every configuration warning for the command's own load.
  if (auto profile = store->Quiet().Load()) {
    i18n::Init(ctx, profile->BaseURL, profile->Token, env);
  }

  const std::string& word = rest[0];
  Words args(rest.begin() + 1, rest.end());
  for (const auto& row : kDispatch)
    if (row.word == word) return row.entry(ctx, args, in, out, err);

  if (word == "version") {
    if (!rejectExtraArgs("version", rest, 1, err)) return 2;
    return writeVersion(out);
  }

  err << escapeControls(format("unknown command: %s", {word})) << "\n";
  writeHelp(err);
  return 2;
}

int RunWithIO(const Words& words, std::istream& in, std::ostream& out, std::ostream& err) {
  return RunWithIO(words, in, out, err, Env::process());
}

}  // namespace ks::cli
