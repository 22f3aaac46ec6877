// The command shell: global options, the run's store, help interception,
// the start-up profile load and the dispatch to the command groups.
#include "cli/cli.h"

#include <iostream>
#include <ostream>

#include "base/exit_code.h"
#include "base/nul_path.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "buildinfo/buildinfo.h"
#include "cli/args.h"
#include "cli/fixed_answers.h"
#include "cli/group.h"
#include "cli/global_flags.h"
#include "cli/help.h"
#include "cli/help_json.h"
#include "cli/output.h"
#include "config/context.h"
#include "config/profile.h"
#include "i18n/i18n.h"

namespace ks::cli {
namespace {

const FixedAnswers* fixedAnswers = nullptr;

bool isVersionRequest(const Words& w) { return w.size() == 1 && w[0] == "--version"; }

bool isHelpJSONRequest(const Words& w) {
  return w.size() == 2 && w[1] == "--json" && (w[0] == "--help" || w[0] == "help");
}

bool isBareOrHelpStart(const Words& w) { return w.empty() || isHelpArg(w[0]); }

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
  if (isHelpJSONRequest(w)) return fixedAnswers ? writeBytes(out, fixedAnswers->helpJSON) : writeHelpJSON(out);
  if (isBareOrHelpStart(w)) {
    writeHelp(out);
    return exitcode::kSuccess;
  }
  return std::nullopt;
}

}  // namespace

void UseFixedAnswers(const FixedAnswers* answers) { fixedAnswers = answers; }

const std::vector<std::string_view>& dispatchWords() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> w;
    for (const Group* g : groups()) {
      w.push_back(g->word);
      w.insert(w.end(), g->aliases.begin(), g->aliases.end());
    }
    w.push_back("version");
    return w;
  }();
  return words;
}

int RunWithIO(const Words& words, std::istream& in, std::ostream& out, std::ostream& err, const Env& env) {
  // No word of a real command line can hold a NUL, and a path that did would
  // be opened only up to it: every word is refused before it is read as a
  // flag, a path or anything else.
  for (const std::string& w : words) {
    if (Error e = refuseNulInPath("command-line word", w)) {
      err << e.message() << "\n";
      return exitCodeFor(kMisused);
    }
  }
  if (auto code = shortCuts(words, out)) return *code;

  auto global = applyGlobalFlags(words);
  if (!global) return writeError(err, global.error());

  auto store = profileStore(global->profile, global->home, global->org, err, env);
  if (!store) return writeError(err, store.error());

  const Words& rest = global->words;
  if (auto code = shortCuts(rest, out)) return *code;

  if (auto code = interceptHelp(rest, out)) return *code;

  // `ks surface` alone prints the same bytes whatever the profile holds;
  // the profile is read below only for the translator, and only a Japanese
  // locale has it fetch a catalogue, so that run takes the long way.
  if (fixedAnswers && rest.size() == 1 && rest[0] == "surface" && i18n::DetectLocale(env) == "en") {
    return writeBytes(out, fixedAnswers->surface);
  }

  config::Context ctx;
  ctx.env = &env;
  ctx = config::WithStore(ctx, *store);

  // The translator needs the profile's address and token. This is the run's
  // one read of the profile file; asking quietly keeps every configuration
  // warning for the command's own use of the profile, unless the catalogue
  // is fetched: then the token travels now, and where it goes is said first.
  if (auto profile = config::QuietProfileFrom(ctx)) {
    if (i18n::DetectLocale(env) != "en" && !profile->Token.empty()) (void)config::ProfileFrom(ctx);
    i18n::Init(ctx, profile->BaseURL, profile->Token, env);
  }

  const std::string& word = rest[0];
  Words args(rest.begin() + 1, rest.end());
  if (const Group* g = findGroup(word)) return runGroup(*g, ctx, args, in, out, err);

  if (word == "version") {
    if (auto fits = rejectExtraArgs("version", rest, 1, err); !fits) return exitCodeFor(fits);
    return writeVersion(out);
  }

  err << escapeControls(format("unknown command: %s", {word})) << "\n";
  writeHelp(err);
  return exitCodeFor(kMisused);
}

int RunWithIO(const Words& words, std::istream& in, std::ostream& out, std::ostream& err) {
  return RunWithIO(words, in, out, err, Env::process());
}

}  // namespace ks::cli
