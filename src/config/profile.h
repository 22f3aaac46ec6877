// Login profiles and the run's profile store.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "json/json.h"

namespace ks::config {

// What a profile's credential allows (see profile_views.cpp).
struct Capabilities;

struct Profile {
  std::string BaseURL;   // base_url
  std::string Token;     // token
  std::string TenantID;  // tenant_id
  std::string OrgID;     // org_id
  std::string OrgScope;  // org_scope, left out when empty
  std::vector<std::string> OrgIDs;  // org_ids, left out when empty
  std::string profileName;  // not written; set by Load, LoadStored and Save

  // Views (none changes the profile).
  std::vector<std::string> Missing() const;
  Error Validate() const;
  json::Value Redacted() const;
  std::string TokenKind() const;
  std::string PinnedCredentialKind() const;
  bool IsOrgPinned() const;
  std::string EffectiveOrgScope() const;
  std::vector<std::string> ReachableOrgIDs() const;
  bool CanSelectOrg(const std::string& org) const;
  Profile ForAuthService(const Env& env) const;

  // The file form (keys in file order, enterprise_id mirrored).
  json::Value toJSON() const;
  static Result<Profile> fromJSON(std::string_view text);
};

// The set of configuration warnings already printed in this run.
class warnLog {
 public:
  // True the first time a text is offered, false afterwards.
  bool first(const std::string& text);

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
};

// One run's choice of profile; a small value, copied freely. All copies made
// from one run's store share its warn-once log.
class Store {
 public:
  Store() = default;  // profile "prod", user's home, no org, stderr, no de-dup

  static Result<Store> NewStore(const std::string& name, const Env& env);
  static Result<Store> StoreFromEnv(const Env& env);

  Store WithHome(const std::string& home) const;
  Store WithOrg(const std::string& org) const;
  Store WithWarnings(std::ostream* warn) const;
  Store WithEnv(const Env* env) const;
  Store Quiet() const;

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
  Result<std::string> Preflight() const;
  Result<std::string> Save(const Profile& p) const;
  Error SaveTo(const std::string& path, const Profile& p) const;

  // Prints "ks: warning: " + text once per run (per warn-once log).
  void warnf(const std::string& text) const;

 private:
  std::string name_;
  std::string home_;
  std::string org_;
  std::ostream* warn_ = nullptr;  // nullptr: standard error
  bool quiet_ = false;
  std::shared_ptr<warnLog> warned_;
  const Env* env_ = nullptr;  // nullptr: the process environment
};

Error ValidateProfileName(const std::string& name);
Error EnsureProfileSelectable(const std::string& profileFlag, const Env& env);

}  // namespace ks::config
