// Profile file form, profile names and the Store's selection state.
#include "config/profile.h"

#include <iostream>

#include "base/strings.h"
#include "config/files.h"

namespace ks::config {
namespace {

// Shared by the string members, the org_ids list and its items, so a mismatch anywhere reads in
// one form: the JSON type found, the field, the type wanted.
Error wrongType(const json::Value& v, std::string_view field, std::string_view want) {
  return errorf("json: cannot unmarshal " + std::string(json::decoderTypeName(v)) + " into profile field " +
                std::string(field) + " of type " + std::string(want));
}

// A string member; absent and null leave `out` as it is.
Error readText(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return {};
  if (!v->isString()) return wrongType(*v, key, "string");
  out = v->str();
  return {};
}

}  // namespace

json::Value Profile::toJSON() const {
  json::Value r = json::Value::record();
  // These four keys are written even when empty; org_scope and org_ids appear only when they hold
  // something.
  r.set("base_url", BaseURL);
  r.set("token", Token);
  r.set("tenant_id", TenantID);
  r.set("org_id", OrgID);
  if (!OrgScope.empty()) r.set("org_scope", OrgScope);
  if (!OrgIDs.empty()) {
    json::Value ids = json::Value::array();
    for (const auto& id : OrgIDs) ids.push(id);
    r.set("org_ids", std::move(ids));
  }
  // The legacy name of the organisation, for older readers of the file.
  if (std::string org = trim(OrgID); !org.empty()) r.set("enterprise_id", org);
  return r;
}

// Members with other names are ignored, but the first known one of a wrong type fails the whole
// read, so no half-filled profile comes back.
Result<Profile> Profile::fromJSON(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return doc.error();
  const json::Value& root = *doc;
  if (root.isNull()) return Profile{};
  if (!root.isObject())
    return errorf("json: cannot unmarshal " + std::string(json::decoderTypeName(root)) + " into a profile object");
  Profile p;
  // Kept apart from OrgID until every key is read, since it counts only when org_id turns out
  // blank.
  std::string enterprise;
  // The first pair spells out its type so that the braced pairs after it convert to it.
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"base_url", &p.BaseURL},
                            {"token", &p.Token},
                            {"tenant_id", &p.TenantID},
                            {"org_id", &p.OrgID},
                            {"org_scope", &p.OrgScope},
                            {"enterprise_id", &enterprise}}) {
    if (Error e = readText(root, key, *field)) return e;
  }
  if (const json::Value* ids = root.find("org_ids"); ids && !ids->isNull()) {
    if (!ids->isArray()) return wrongType(*ids, "org_ids", "[]string");
    for (const auto& item : ids->items()) {
      // A null item keeps its place as an empty id: ["a", null] gives "a" and "". ReachableOrgIDs
      // later skips the empty one.
      if (item.isNull()) {
        p.OrgIDs.emplace_back();
      } else if (!item.isString()) {
        return wrongType(item, "org_ids", "string");
      } else {
        p.OrgIDs.push_back(item.str());
      }
    }
  }
  // An org_id of "  " with an enterprise_id of " a1 " gives "a1"; a non-blank org_id wins and
  // stays untrimmed.
  if (isBlank(p.OrgID)) p.OrgID = trim(enterprise);
  return p;
}

// No value means the text may be a profile, blank text, null and {} included. Only the presence of
// a key counts, not its type: {"token": 5} passes here, yet fromJSON refuses it.
std::optional<std::string> Profile::notAProfile(std::string_view text) {
  if (isBlank(text)) return std::nullopt;
  auto doc = json::parse(text);
  if (!doc) return "it is not JSON";
  if (doc->isNull()) return std::nullopt;
  if (!doc->isObject()) return "it is JSON but not an object";
  if (doc->size() == 0) return std::nullopt;
  for (std::string_view key : {"base_url", "token", "tenant_id", "org_id", "org_scope", "org_ids", "enterprise_id"})
    if (doc->find(key)) return std::nullopt;
  return "it is a JSON object with none of the keys a profile holds";
}

bool WarnLog::first(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  // The insert is both test and record, done under the lock, so of two threads with the same text
  // just one gets true.
  return seen_.insert(text).second;
}

// The name becomes part of a file name, so no slash gets through. Upper case is refused here;
// NewStore lowers it first.
Error ValidateProfileName(const std::string& name) {
  if (name.empty() || name.size() > 64)
    return errorf("profile name must contain 1 to 64 lowercase letters, digits, dots, underscores, or hyphens");
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Punctuation is refused in first place: "a.b" passes, while ".a" and ".." do not.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && (c == '.' || c == '_' || c == '-'));
    if (!ok)
      return errorf(
          format("invalid profile name %q: use lowercase letters, digits, dots, underscores, or hyphens", {name}));
  }
  return {};
}

// Blank variables and a blank flag count as unset. The flag is checked before KS_PROFILE, so it is
// the one named when both are given.
Error EnsureProfileSelectable(const std::string& profileFlag, const Env& env) {
  std::string config = env.trimmed("KS_CONFIG");
  if (config.empty()) return {};
  if (std::string flag = trim(profileFlag); !flag.empty())
    return errorf(
        format("--profile %s cannot be combined with %s=%s: %s redirects the whole profile file, so the "
               "named profile would be ignored; unset %s or drop --profile",
               {flag, "KS_CONFIG", config, "KS_CONFIG", "KS_CONFIG"}));
  if (std::string named = env.trimmed("KS_PROFILE"); !named.empty())
    return errorf(
        format("%s=%s cannot be combined with %s=%s: %s redirects the whole profile file, so the named "
               "profile would be ignored; unset one of them",
               {"KS_PROFILE", named, "KS_CONFIG", config, "KS_CONFIG"}));
  return {};
}

std::string PathForHome(const std::string& home) { return joinPath(home, ".kestrova/ks/config.json"); }

std::string NamedProfilePathForHome(const std::string& home, const std::string& name) {
  return joinPath(home, ".kestrova/ks/profiles/" + name + ".json");
}

Result<Store> Store::NewStore(const std::string& name, const Env& env) {
  // Trimmed and lowered before the check, so " Staging " selects "staging".
  std::string n = toLower(trim(name));
  if (n.empty()) n = "prod";
  if (Error e = ValidateProfileName(n)) return e;
  Store s;
  s.name_ = std::move(n);
  // Held through a shared pointer, as is the counter below: the copies the With methods make go on
  // using the same one.
  s.warned_ = std::make_shared<WarnLog>();
  s.writes_ = std::make_shared<std::atomic<uint64_t>>(0);
  // Only the address is kept, so the Env must outlive this store and its copies.
  s.env_ = &env;
  return s;
}

Result<Store> Store::StoreFromEnv(const Env& env) { return NewStore(env.get("KS_PROFILE"), env); }

Store Store::WithHome(const std::string& home) const {
  Store s = *this;
  s.home_ = trim(home);
  return s;
}

Store Store::WithOrg(const std::string& org) const {
  Store s = *this;
  // A blank value clears the selection, and applySelectedOrg then returns the profile unchanged.
  s.org_ = trim(org);
  return s;
}

Store Store::WithWarnings(std::ostream* warn) const {
  Store s = *this;
  s.warn_ = warn;
  s.quiet_ = false;
  return s;
}

Store Store::WithEnv(const Env* env) const {
  Store s = *this;
  s.env_ = env;
  return s;
}

Store Store::Quiet() const {
  Store s = *this;
  s.quiet_ = true;
  // Drops this copy's hold on the log; the store it was copied from keeps its own.
  s.warned_.reset();
  return s;
}

// Texts are appended to the caller's vector, which must outlive the copy; null turns holding off.
Store Store::HoldingWarnings(std::vector<std::string>* into) const {
  Store s = *this;
  s.held_ = into;
  return s;
}

std::string Store::Name() const { return name_.empty() ? "prod" : name_; }

const Env& Store::env() const {
  static const Env processEnv = Env::process();
  return env_ ? *env_ : processEnv;
}

Result<std::string> Store::Home() const {
  if (!home_.empty()) return home_;
  std::string h = env().home();
  if (h.empty()) return wrap("resolve home directory: ", errorf("$HOME is not defined"));
  return h;
}

// KS_CONFIG wins over the profile name and needs no home folder. It is returned as given but for
// trimming, so it may be relative.
Result<std::string> Store::Path() const {
  if (std::string config = env().trimmed("KS_CONFIG"); !config.empty()) return config;
  auto home = Home();
  if (!home) return home.error();
  return NamedProfilePathForHome(*home, Name());
}

std::string Store::absolute(const std::string& path) const { return absPath(path, env().cwd(), PathForm::Joined); }

void Store::warnf(const std::string& text) const {
  // Holding comes before the quiet test, so a quiet store still collects. Held texts are raw: no
  // prefix, no escaping, and not entered in the log of seen lines.
  if (held_) {
    held_->push_back(text);
    return;
  }
  if (quiet_) return;
  // The text carries outside values (base URLs, paths, names from the
  // environment or a profile file): escaped, it stays one line.
  std::string line = "ks: warning: " + escapeControls(text) + "\n";
  if (warned_ && !warned_->first(line)) return;
  std::ostream& out = warn_ ? *warn_ : std::cerr;
  out << line;
  out.flush();
}

}  // namespace ks::config
