/*
 * Takes the three global options out of a command line and builds a profile store from such
 * values. applyGlobalFlags walks the words once, normalises each option's value and keeps the
 * other words in order, so an option may stand before or after the command. normalizeOrgSelector
 * holds the rule for --org values. profileStore takes a profile, home and organization, where a
 * blank profile means that none was selected.
 */
#include "cli/global_flags.h"

#include "base/strings.h"
#include "base/uuid.h"

namespace ks::cli {
namespace {

struct Option {
  std::string_view name;      // "--home"
  std::string_view missing;   // blank or missing value
  std::string_view repeated;  // a second, different value
};

const Option kHome{"--home", "--home requires a directory", "--home may only select one directory"};
const Option kProfile{"--profile", "--profile requires a name", "--profile may only select one profile"};
const Option kOrg{"--org", "--org requires an organization id", "--org may only select one organization"};

const char* kProfileAfterProfile =
    "--profile after `ks profile` is ambiguous: did you mean --profile-ref? (--profile selects the CLI "
    "environment profile; put it before the command)";

// Trims and lower-cases before validating, so " Prod " is checked as "prod".
Result<std::string> normalizeProfile(const std::string& raw) {
  std::string name = toLower(trim(raw));
  if (Error e = config::ValidateProfileName(name)) return e;
  return name;
}

}  // namespace

Result<std::string> normalizeOrgSelector(const std::string& value) {
  std::string v = trim(value);
  if (v.empty()) return errorf(std::string(kOrg.missing));
  if (auto id = ParseUUID(v)) return *id;
  // Repeats the value as a likely command: in `ks --org workflow list` the id was left out,
  // "workflow" was taken as the value, and the hint becomes `ks --org <organization-id> workflow
  // ...`.
  return errorf(
      format("--org %q is not an organization id (expected a UUID). If you meant to run the %q command, put --org "
             "before its value: `ks --org <organization-id> %s ...`",
             {v, v, v}));
}

Result<GlobalOptions> applyGlobalFlags(const std::vector<std::string>& words) {
  GlobalOptions g;
  bool haveHome = false, haveProfile = false, haveOrg = false;

  // Records a normalised value, refusing a second different one.
  auto take = [](const Option& opt, bool& have, std::string& slot, const std::string& v) -> Error {
    // Compares normalised values, so `--profile Prod --profile prod` passes while two different
    // names fail.
    if (have && slot != v) return errorf(std::string(opt.repeated));
    have = true;
    slot = v;
    return {};
  };

  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const Option* opt = nullptr;
    bool joined = false;
    // Matches the exact name or the name followed by "=": `--org=x` is an option, while
    // `--organization` stays among the words.
    for (const Option* o : {&kHome, &kProfile, &kOrg}) {
      if (w == o->name) {
        opt = o;
      } else if (w.size() > o->name.size() && startsWith(w, o->name) && w[o->name.size()] == '=') {
        opt = o;
        joined = true;
      }
      if (opt) break;
    }
    if (!opt) {
      g.words.push_back(w);
      continue;
    }

    // Looks only at words already kept, so `ks --profile x profile` passes and `ks profile
    // --profile x` fails before its value is read.
    if (opt == &kProfile && !g.words.empty() && g.words[0] == "profile") return errorf(kProfileAfterProfile);

    std::string raw;
    if (joined) {
      raw = w.substr(opt->name.size() + 1);
    } else {
      if (i + 1 >= words.size()) return errorf(std::string(opt->missing));
      // Moves i past the value, or the loop would also keep it as an ordinary word.
      raw = words[++i];
    }

    Error e;
    if (opt == &kHome) {
      std::string v = trim(raw);
      if (v.empty()) return errorf(std::string(opt->missing));
      e = take(kHome, haveHome, g.home, v);
    } else if (opt == &kProfile) {
      // The spaced form reports a blank name as missing; the joined form
      // lets the name rule speak.
      if (!joined && isBlank(raw)) return errorf(std::string(opt->missing));
      auto name = normalizeProfile(raw);
      if (!name) return name.error();
      e = take(kProfile, haveProfile, g.profile, *name);
    } else {
      auto id = normalizeOrgSelector(raw);
      if (!id) return id.error();
      e = take(kOrg, haveOrg, g.org, *id);
    }
    if (e) return e;
  }
  return g;
}

Result<config::Store> profileStore(const std::string& profile, const std::string& home, const std::string& org,
                                   std::ostream& warnings, const Env& env) {
  // Runs before a store is made, so a profile that may not be selected stops here.
  if (Error e = config::EnsureProfileSelectable(profile, env)) return e;
  auto store = isBlank(profile) ? config::Store::StoreFromEnv(env) : config::Store::NewStore(profile, env);
  if (!store) return store.error();
  return store->WithEnv(&env).WithHome(trim(home)).WithOrg(trim(org)).WithWarnings(&warnings);
}

}  // namespace ks::cli
