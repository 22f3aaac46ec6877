// Loading the effective profile: the stored file (or a legacy file imported
// on first use), the production default, environment overrides, the
// configuration warnings and the organisation selection.
#include <sys/stat.h>

#include <cerrno>

#include "base/secure_path.h"
#include "base/strings.h"
#include "config/base_url.h"
#include "config/files.h"
#include "config/git_guard.h"
#include "config/profile.h"
#include "config/settings.h"

namespace ks::config {

namespace {

Result<Profile> parseProfile(const std::string& data, const std::string& shownPath) {
  auto p = Profile::fromJSON(data);
  if (!p) return wrap("parse profile " + shownPath + ": ", p.error());
  return p;
}

}  // namespace

Result<Profile> loadFile(const std::string& path, const std::string& shownPath) {
  auto data = readRegularFile(path, shownPath);
  if (!data) return data.error();
  return parseProfile(*data, shownPath);
}

// Whoever owns a profile file chooses where its token goes (its base URL)
// and, with KS_TOKEN set, receives the token from the environment: a file
// that KS_CONFIG may place anywhere (a shared folder), like the named
// profile of a home folder another user prepared (--home, HOME), must be
// this user's.
Result<Profile> Store::readProfile(const std::string& path) const {
  const std::string abs = absolute(path);
  auto real = resolveTrustedLinks(abs, path);
  // No token is read from a file that is not there: a way others could
  // change refuses the save that would make it, not the run that finds none.
  if (struct stat st{}; !real && ::stat(abs.c_str(), &st) != 0 && errno == ENOENT)
    return fileError("open", path, ENOENT);
  if (!real) return real.error();
  uid_t owner = 0;
  auto data = readRegularFile(*real, path, &owner);
  if (!data) return data.error();
  if (Error e = refuseForeignOwner(path, abs, *real, owner)) return e;
  return parseProfile(*data, path);
}

std::string configPathOverride(const Env& env) { return env.trimmed("KS_CONFIG"); }

std::string baseURLOverrideVar(const Env& env) {
  if (!env.trimmed("KS_BACKEND_URL").empty()) return "KS_BACKEND_URL";
  if (!env.trimmed("KS_BASE_URL").empty()) return "KS_BASE_URL";
  return "";
}

Profile Store::applyEnvironmentOverrides(Profile p) const {
  const Env& e = env();
  if (std::string v = e.trimmed("KS_BASE_URL"); !v.empty()) p.BaseURL = NormalizeBaseURL(v);
  if (std::string v = e.trimmed("KS_BACKEND_URL"); !v.empty()) p.BaseURL = NormalizeBaseURL(v);
  if (std::string v = e.trimmed("KS_TOKEN"); !v.empty()) p.Token = v;
  if (std::string v = e.trimmed("KS_TENANT_ID"); !v.empty()) p.TenantID = v;
  if (std::string v = e.trimmed("KS_ORG_ID"); !v.empty()) {
    p.OrgID = v;
  } else if (std::string v2 = e.trimmed("KS_ENTERPRISE_ID"); !v2.empty()) {
    p.OrgID = v2;
  }
  return p;
}

Result<Profile> Store::LoadStoredAt(const std::string& path) const {
  auto p = readProfile(path);
  if (!p && isNotExist(p.error())) return Profile{};
  return p;
}

Result<Profile> Store::LoadStored() const {
  auto path = Path();
  if (!path) return path.error();
  auto p = LoadStoredAt(*path);
  if (!p) return p.error();
  p->profileName = Name();
  return p;
}

Result<Profile> Store::LoadPath(const std::string& path) const {
  auto r = readProfile(path);
  if (!r && !isNotExist(r.error())) return r.error();
  if (r) warnLoosePermissions(path, *r);
  Profile p = r ? std::move(*r) : Profile{};
  p.BaseURL = isBlank(p.BaseURL) ? std::string(settings::kProductionAddress) : NormalizeBaseURL(p.BaseURL);
  const std::string storedBase = p.BaseURL;
  p = applyEnvironmentOverrides(std::move(p));
  // KS_CONFIG naming the pinned profile's own file is that profile: its
  // token is warned of as it is when the profile is chosen by name.
  if (usesPinnedProfile()) warnPinned(storedBase, p.BaseURL, path);
  return p;
}

namespace {

// The profile file `path` as the system resolves it, and its device and
// inode when it is there: two names of one file are told by either.
struct FileIdentity {
  std::string location;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

FileIdentity identityOf(const std::string& abs) {
  FileIdentity id;
  id.location = resolvedLocation(abs);
  struct stat st {};
  if (::stat(abs.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  return a.location == b.location;
}

}  // namespace

bool Store::usesPinnedProfile() const {
  const std::string config = configPathOverride(env());
  if (config.empty()) return Name() == "prod";
  const FileIdentity named = identityOf(absolute(config));
  std::vector<std::string> homes;
  if (auto home = Home()) homes.push_back(*home);
  if (std::string account = Env::accountHome(); !account.empty()) homes.push_back(account);
  for (const std::string& home : homes)
    if (sameFile(named, identityOf(absolute(NamedProfilePathForHome(home, "prod"))))) return true;
  return false;
}

Result<Profile> Store::importMatchingLegacyProfile(const std::string& path) const {
  std::vector<std::string> candidates;
  std::optional<std::string> repo;
  if (Name() != "prod" && !env().cwd().empty()) {
    repo = DiscoverRepoConfig(absolute(env().cwd()));
    if (repo) candidates.push_back(*repo);
  }
  auto home = Home();
  if (!home) return home.error();
  candidates.push_back(PathForHome(*home));

  for (const auto& candidate : candidates) {
    // Read as a profile file is: another user's one would launder its base
    // URL into a profile of this user's.
    auto r = readProfile(candidate);
    if (!r) {
      if (isNotExist(r.error())) continue;
      return wrap("read legacy profile " + candidate + ": ", r.error());
    }
    Profile p = std::move(*r);
    p.BaseURL = NormalizeBaseURL(p.BaseURL);
    if (InferredProfileName(p.BaseURL) != Name() || p.Validate()) continue;
    p.profileName = Name();
    if (Error e = SaveTo(path, p)) {
      warnf(format("could not cache legacy profile %s as %s: %v", {candidate, path, e.message()}));
      warnf(
          format("continuing with the profile read from %s; the import is retried on the next command.", {candidate}));
    } else if (candidate == repo) {
      // Whoever wrote a repository's file (a cloned one's, say) now chooses
      // where this profile's calls go: never without a word.
      warnf(format("imported %s as profile %s (%s): its token is now saved in %s; delete that file to undo.",
                   {candidate, Name(), RedactURL(p.BaseURL), path}));
    }
    return p;
  }
  return fileError("open", path, ENOENT);
}

Result<Profile> Store::loadNamed(const std::string& path) const {
  const std::string name = Name();
  auto r = readProfile(path);
  if (r)
    warnLoosePermissions(path, *r);
  else if (isNotExist(r.error()))
    r = importMatchingLegacyProfile(path);
  if (!r && !isNotExist(r.error())) return r.error();
  Profile p = r ? std::move(*r) : Profile{};

  if (isBlank(p.BaseURL) && name == "prod") p.BaseURL = std::string(settings::kProductionAddress);
  if (!isBlank(p.BaseURL)) p.BaseURL = NormalizeBaseURL(p.BaseURL);
  const std::string storedBase = p.BaseURL;
  p.profileName = name;
  p = applyEnvironmentOverrides(std::move(p));
  if (name == "prod") warnPinned(storedBase, p.BaseURL, path);
  return p;
}

void Store::warnPinned(const std::string& storedBase, const std::string& effectiveBase, const std::string& path) const {
  warnOffPin(storedBase, effectiveBase, path);
  warnRepoConfigMismatch(effectiveBase);
}

Result<Profile> Store::Load() const {
  auto path = Path();
  if (!path) return path.error();
  Result<Profile> r = Profile{};
  if (!configPathOverride(env()).empty()) {
    r = LoadPath(*path);
    if (r) r->profileName = Name();
  } else {
    r = loadNamed(*path);
  }
  if (!r) return r.error();
  auto selected = applySelectedOrg(std::move(*r));
  if (!selected) return selected.error();
  warnPlainHTTP(*selected);
  return selected;
}

void Store::warnOffPin(const std::string& storedBase, const std::string& effectiveBase, const std::string& path) const {
  const std::string production(settings::kProductionAddress);
  const std::string var = baseURLOverrideVar(env());
  if (!var.empty() && effectiveBase != storedBase && !effectiveBase.empty() && effectiveBase != production) {
    warnf(format("%s overrides profile %q: its token is sent to %s, not the pinned %s.",
                 {var, "prod", RedactURL(effectiveBase), production}));
    warnf(format("unset %s to use %s, or run `ks --profile <name> ...` with a profile configured for that backend.",
                 {var, production}));
    return;
  }
  if (!storedBase.empty() && storedBase != production) {
    warnf(format("profile %q in %s targets %s, but %q is pinned to %s.",
                 {"prod", path, RedactURL(storedBase), "prod", production}));
    // The token in the file was issued for that other address, so the repair
    // brings a token for production too: a login, or one given to configure
    // (which refuses to save the profile without one).
    warnf(
        format("repair it with: ks auth login --base-url %s, or ks auth configure --base-url %s --token-stdin "
               "given a token for it",
               {production, production}));
  }
}

void Store::warnServiceAddress(std::string_view variable, const std::string& address, bool tokenTravels) const {
  if (env().trimmed(variable).empty()) return;
  const std::string production(settings::kProductionAddress);
  if (usesPinnedProfile()) {
    warnf(format("%s overrides profile %q: its token is sent to %s, not the pinned %s.",
                 {variable, "prod", RedactURL(address), production}));
    warnf(format("unset %s to use %s, or run `ks --profile <name> ...` with a profile configured for that backend.",
                 {variable, production}));
  }
  if (tokenTravels && sendsTokenUnencrypted(address))
    warnf(
        format("profile %q sends its token unencrypted to %s: plain http is only safe for this machine "
               "(localhost); use an https:// address in %s",
               {Name(), RedactURL(address), variable}));
}

void Store::warnRepoConfigMismatch(const std::string& effectiveBase) const {
  if (env().cwd().empty()) return;
  auto file = DiscoverRepoConfig(absolute(env().cwd()));
  if (!file) return;
  auto repo = loadFile(*file, *file);
  if (!repo) return;
  std::string base = NormalizeBaseURL(repo->BaseURL);
  std::string inferred = InferredProfileName(base);
  if (base.empty() || inferred.empty() || inferred == "prod") return;
  warnf(format("%s in this checkout targets %s, but this command is running against the %q profile (%s).",
               {*file, RedactURL(base), "prod", RedactURL(effectiveBase)}));
  warnf(
      format("repo-scoped profiles are no longer read; run `ks --profile %s ...` for that backend, or delete %s to "
             "silence this.",
             {inferred, *file}));
}

void Store::warnPlainHTTP(const Profile& p) const {
  if (isBlank(p.Token) || !sendsTokenUnencrypted(p.BaseURL)) return;
  warnf(
      format("profile %q sends its token unencrypted to %s: plain http is only safe for this machine "
             "(localhost); use an https:// base URL",
             {Name(), RedactURL(p.BaseURL)}));
}

// A profile file others can write lets them swap the token or point the
// base URL elsewhere; one they can read hands them its token. It is still
// used (refusing it would lock the owner out), but never silently. Its owner
// is refused on what is read, before this: the file is judged by the one
// test of an entry others could change, and by its own read bits alone (a
// folder others may enter on the way is the usual home, and it gives nothing
// of a file they cannot read).
void Store::warnLoosePermissions(const std::string& path, const Profile& stored) const {
  struct stat st {};
  if (::stat(absolute(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (entryFault(st) == EntryFault::Writable) {
    warnf(format("profile file %s is writable by group or others; restrict it with: chmod 600 %s",
                 {path, shellWord(path)}));
  } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0 && !isBlank(stored.Token)) {
    warnf(format("profile file %s is readable by group or others, and so is its token; restrict it with: chmod 600 %s",
                 {path, shellWord(path)}));
  }
}

}  // namespace ks::config
