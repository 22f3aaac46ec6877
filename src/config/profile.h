// Login profiles and the run's profile store.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "config/files.h"
#include "json/json.h"

namespace ks::config {

// What a profile's credential is expected to allow, as a report for people
// and agents (the platform stays the authority).
struct Capabilities {
  bool ProfileComplete = false;           // profile_complete
  std::string TokenKind;                  // token_kind
  bool ReadReady = false;                 // read_ready
  bool RuntimeReady = false;              // runtime_ready
  std::string BuilderWrites;              // builder_writes: "unavailable", "candidate" or "unknown"
  std::string WorkflowCreate;             // workflow_create: same values
  bool ZeroShotReady = false;             // zero_shot_ready
  std::string Reason;                     // reason, left out when empty
  std::vector<std::string> RequiredAuth;  // required_auth, left out when empty

  // The record in field order.
  json::Value toJSON() const;
};

// A token for display: empty stays empty, one shorter than 20 bytes is
// "****", a longer one shows its first and last four characters.
std::string RedactToken(const std::string& token);

struct Profile {
  std::string BaseURL;              // base_url
  std::string Token;                // token
  std::string TenantID;             // tenant_id
  std::string OrgID;                // org_id
  std::string OrgScope;             // org_scope, left out when empty
  std::vector<std::string> OrgIDs;  // org_ids, left out when empty
  std::string profileName;          // not written; set by Load, LoadStored and Save

  // Views (none changes the profile).
  std::vector<std::string> Missing() const;
  Error Validate() const;
  // For display: the token masked, a base-URL password masked.
  json::Value Redacted() const;
  struct Capabilities Capabilities() const;
  std::string TokenKind() const;
  std::string PinnedCredentialKind() const;
  bool IsOrgPinned() const;
  std::string EffectiveOrgScope() const;
  std::vector<std::string> ReachableOrgIDs() const;
  bool CanSelectOrg(const std::string& org) const;
  // A copy aimed at the auth service (ResolveAuthBaseURL of BaseURL).
  Profile ForAuthService(const Env& env) const;

  // The file form (keys in file order, enterprise_id mirrored).
  json::Value toJSON() const;
  // Decodes the file form; unknown keys are ignored, a value of the wrong
  // type is an error, and a blank org_id takes the trimmed enterprise_id.
  static Result<Profile> fromJSON(std::string_view text);
  // Why the text of a file is not one a save may replace, or nothing when
  // it is: a profile is empty (nothing but white space, a new file), JSON
  // null, an empty object, or an object holding at least one key of the file
  // form (a file of an older or newer ks, with keys this one ignores,
  // included). Anything else is another program's file (KS_CONFIG naming
  // ~/.claude.json by mistake) that a save would wipe.
  static std::optional<std::string> notAProfile(std::string_view text);
};

// The set of configuration warnings already printed in this run.
class WarnLog {
 public:
  // True the first time a text is offered, false afterwards.
  bool first(const std::string& text);

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
};

// One run's choice of profile; a small value, copied freely. All copies made
// from one run's store share its warn-once log and its count of writes.
class Store {
 public:
  Store() = default;  // profile "prod", user's home, no org, stderr, no de-dup

  // The store keeps a reference to `env`, which must outlive it and its
  // copies (a temporary is refused at compile time).
  static Result<Store> NewStore(const std::string& name, const Env& env);
  static Result<Store> StoreFromEnv(const Env& env);
  static Result<Store> NewStore(const std::string& name, Env&& env) = delete;
  static Result<Store> StoreFromEnv(Env&& env) = delete;

  Store WithHome(const std::string& home) const;
  Store WithOrg(const std::string& org) const;
  Store WithWarnings(std::ostream* warn) const;
  Store WithEnv(const Env* env) const;
  Store Quiet() const;
  // A copy whose warnings are appended to `into` (raw texts, neither
  // printed nor marked as seen) so that they can be offered to warnf later.
  Store HoldingWarnings(std::vector<std::string>* into) const;

  std::string Name() const;
  const std::string& HomeOverride() const { return home_; }
  const std::string& SelectedOrg() const { return org_; }
  const Env& env() const;

  Result<std::string> Home() const;
  Result<std::string> Path() const;

  Result<Profile> Load() const;
  Result<Profile> LoadStored() const;
  Result<Profile> LoadStoredAt(const std::string& path) const;
  Result<Profile> LoadPath(const std::string& path) const;

  Error ValidateBackend(const std::string& baseURL, const std::string& hint) const;
  // The profile path, after the git guard accepted it (login commands call
  // it before any network traffic).
  Result<std::string> Preflight() const;
  Result<std::string> Save(const Profile& p) const;
  Error SaveTo(const std::string& path, const Profile& p) const;

  // Prints "ks: warning: " + text once per run (per warn-once log).
  void warnf(const std::string& text) const;
  // The warnings of a service address that `variable` set (nothing when it
  // is unset): for the pinned "prod" profile, that the token goes there
  // instead; when `tokenTravels` and the address is plain http to another
  // machine, that the token travels unencrypted. Every caller that sends the
  // token to a root the environment may set says so through here.
  void warnServiceAddress(std::string_view variable, const std::string& address, bool tokenTravels) const;
  // True when the run's profile file is the pinned "prod" profile's: that
  // profile chosen by name, or KS_CONFIG leading to its file (the home's, or
  // the account's own home's) by any way, a link, ".." after one or another
  // name of the same file. Whatever named the file, its token is the one the
  // pin guards.
  bool usesPinnedProfile() const;
  // How many profile files copies of this store have written so far; 0 for
  // a store not made by NewStore.
  uint64_t Writes() const { return writes_ ? writes_->load() : 0; }

  // The organisation selection of Load's last step: the profile with OrgID
  // set to the selected organisation, or the refusal when the token cannot
  // select it.
  Result<Profile> applySelectedOrg(Profile p) const;

 private:
  Result<Profile> loadNamed(const std::string& path) const;
  Result<Profile> importMatchingLegacyProfile(const std::string& path) const;
  Profile applyEnvironmentOverrides(Profile p) const;
  void warnOffPin(const std::string& storedBase, const std::string& effectiveBase, const std::string& path) const;
  // The warnings of the pinned profile's load: warnOffPin, then
  // warnRepoConfigMismatch.
  void warnPinned(const std::string& storedBase, const std::string& effectiveBase, const std::string& path) const;
  void warnRepoConfigMismatch(const std::string& effectiveBase) const;
  void warnPlainHTTP(const Profile& p) const;
  // The warning of a profile file at `path` (holding `stored`) that others
  // may write, or read while it holds a token.
  void warnLoosePermissions(const std::string& path, const Profile& stored) const;
  // The profile file at `path` as the store reads it: each symbolic link on
  // the way judged before it is followed (resolveTrustedLinks) and, with
  // KS_CONFIG, a file of another user refused (refuseForeignOwner).
  Result<Profile> readProfile(const std::string& path) const;
  // Where a write to `path` (absolute `abs`) lands, after the same checks
  // and the git guard (which follows the links to where the bytes land),
  // with the folder the walk held for the save to write beneath.
  Result<TrustedLocation> writeTarget(const std::string& shownPath, const std::string& abs) const;
  // The refusal of a save over the location `abs` leads to when what is
  // there is not a profile (Profile::notAProfile), what is there
  // looked at beneath the folder the walk held where it held it.
  Error refuseNonProfile(const std::string& shownPath, const std::string& abs, const TrustedLocation& location) const;
  // A path relative to the Env's working folder made absolute, nothing of
  // it cleaned as text: ".." after a link leads where the system leads it.
  std::string absolute(const std::string& path) const;

  std::string name_;
  std::string home_;
  std::string org_;
  std::ostream* warn_ = nullptr;  // nullptr: standard error
  bool quiet_ = false;
  std::shared_ptr<WarnLog> warned_;
  std::shared_ptr<std::atomic<uint64_t>> writes_;
  std::vector<std::string>* held_ = nullptr;  // nullptr: warnings go to the stream
  const Env* env_ = nullptr;                  // nullptr: the process environment
};

Error ValidateProfileName(const std::string& name);
Error EnsureProfileSelectable(const std::string& profileFlag, const Env& env);

// home/.kestrova/ks/config.json: the legacy single profile (read by the
// legacy import only, never written).
std::string PathForHome(const std::string& home);
// home/.kestrova/ks/profiles/<name>.json
std::string NamedProfilePathForHome(const std::string& home, const std::string& name);
// home/.kestrova/ks/locks/save-<SHA-256 of folder>.lock: the lock file that
// this user's saves into `folder` (resolved) take turns on. It lies in the
// user's own folder, not in `folder`, which other users may open and lock.
std::string saveLockPathForHome(const std::string& home, const std::string& folder);

// One profile file. Read errors come back unchanged (isNotExist() tells a
// missing file); a decoding error is "parse profile <shownPath>: ...".
Result<Profile> loadFile(const std::string& path, const std::string& shownPath);
// The trimmed KS_CONFIG.
std::string configPathOverride(const Env& env);
// "KS_BACKEND_URL" or "KS_BASE_URL", whichever overrides the base URL; "".
std::string baseURLOverrideVar(const Env& env);

}  // namespace ks::config
