// Turning a workflow reference as people write it (a definition UUID, an
// exact name or an exact slug) into a definition id.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"

namespace ks::platform {

// One hit of the workflow search, written back as it was read.
struct WorkflowRefMatch {
  std::string ID;          // id
  std::string Name;        // name, left out when empty
  std::string Slug;        // slug, left out when empty
  std::string BranchName;  // branch_name, left out when empty

  json::Value toJSON() const;
  bool operator==(const WorkflowRefMatch&) const = default;
};

struct WorkflowResolution {
  std::string Input;         // the reference after trimming
  std::string DefinitionID;  // definition_id
  // "unverified_definition_id", or the field of the one hit that equalled
  // the reference: "id", "name" or "slug".
  std::string ResolvedBy;
  bool Verified = false;
  std::string OrgID;  // org_id, left out when empty
  WorkflowRefMatch Match;

  json::Value toJSON() const;
};

// A reference the search did not pin down to exactly one workflow.
class WorkflowRefError : public ErrorDetail {
 public:
  std::string Kind;  // "not_found" or "ambiguous"
  std::string Ref;
  std::string OrgID;
  std::vector<WorkflowRefMatch> Matches;  // for "ambiguous": every equal hit, in reply order

  std::string message() const override;
  json::Value toJSON() const;
};


// A UUID-like reference is taken as the definition id without a request;
// anything else is searched with POST /api/dashboard/workflows and must equal
// one hit's id, name or slug exactly. On error the resolution is empty; the
// error is the blank-reference text, the profile's validation error, the
// platform call's error, a decoding error or a WorkflowRefError.
Result<WorkflowResolution> ResolveWorkflowRef(const config::Context& ctx, const std::string& ref,
                                              const config::Profile& profile);

}  // namespace ks::platform
