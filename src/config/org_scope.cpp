// Which organisations a profile's token may select with --org.
#include <set>

#include "base/strings.h"
#include "base/uuid.h"
#include "config/profile.h"

namespace ks::config {
namespace {

// Organisation ids are UUIDs written in several forms (braces, urn:uuid:,
// upper case); two spellings of one id must count as the same organisation.
std::string orgKey(const std::string& id) {
  if (auto canonical = ParseUUID(id)) return *canonical;
  return id;
}

}  // namespace

std::string Profile::EffectiveOrgScope() const {
  std::string s = trim(OrgScope);
  return s.empty() ? "list" : s;
}

std::vector<std::string> Profile::ReachableOrgIDs() const {
  std::vector<std::string> out;
  if (EffectiveOrgScope() != "list") return out;
  std::set<std::string> seen;
  auto add = [&](const std::string& raw) {
    std::string id = trim(raw);
    if (id.empty() || !seen.insert(orgKey(id)).second) return;
    out.push_back(id);
  };
  add(OrgID);
  for (const auto& id : OrgIDs) add(id);
  return out;
}

bool Profile::CanSelectOrg(const std::string& org) const {
  std::string want = trim(org);
  if (want.empty()) return false;
  if (EffectiveOrgScope() != "list") return true;
  std::string key = orgKey(want);
  for (const auto& id : ReachableOrgIDs())
    if (orgKey(id) == key) return true;
  return false;
}

Result<Profile> Store::applySelectedOrg(Profile p) const {
  if (org_.empty()) return p;
  if (!p.CanSelectOrg(org_))
    return errorf(format(
        "--org %s: this token is not scoped to that organization (it covers %s). Run `ks auth login` and select it, "
        "or check `ks auth inspect`",
        {org_, join(p.ReachableOrgIDs(), ", ")}));
  p.OrgID = org_;
  return p;
}

}  // namespace ks::config
