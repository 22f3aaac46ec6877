// Temporary stand-in for the server core (errors and argument readers) until
// it lands on main; same names and signatures.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/strings.h"
#include "json/json.h"

namespace ks::mcp {

// An error with a machine-readable kind, which callers can test after recovering the type, and
// optional structured data beside the text.
class classifiedError : public ErrorDetail {
 public:
  classifiedError(std::string kind, std::string message, std::optional<json::Value> data = std::nullopt)
      : Kind(std::move(kind)), Message(std::move(message)), Data(std::move(data)) {}
  // The kind leads the text: kind "ProfileMissing" with message "no token" reads "ProfileMissing:
  // no token".
  std::string message() const override { return Kind + ": " + Message; }
  std::string Kind;
  std::string Message;
  std::optional<json::Value> Data;
};

inline Error classified(std::string kind, std::string message, std::optional<json::Value> data = std::nullopt) {
  return makeError<classifiedError>(std::move(kind), std::move(message), std::move(data));
}

// Carries a numeric code apart from the text; message() leaves the code out, so a reader of the
// text alone does not see it.
class toolRPCError : public ErrorDetail {
 public:
  toolRPCError(int code, std::string message) : Code(code), Message(std::move(message)) {}
  std::string message() const override { return Message; }
  int Code;
  std::string Message;
};

inline Error toolError(int code, std::string message) { return makeError<toolRPCError>(code, std::move(message)); }

// An absent key and an unusable value get different texts. The value comes back trimmed, so
// callers need not trim again.
inline Result<std::string> requiredString(const json::Value& args, std::string_view name) {
  const json::Value* v = args.find(name);
  if (!v) return errorf(std::string(name) + " is required");
  if (!v->isString() || isBlank(v->str())) return errorf(std::string(name) + " must be a non-empty string");
  return trim(v->str());
}

// Accepts fractions and cuts them toward zero: 2.9 gives 2 and -2.9 gives -2. Numeric strings are
// refused.
inline Result<int64_t> intArg(const json::Value& args, std::string_view name) {
  const json::Value* v = args.find(name);
  if (!v) return errorf(std::string(name) + " is required");
  auto d = v->isNumber() ? v->asDouble() : std::nullopt;
  // The bound of 9e15 lies below 2^53, where doubles still hold every integer exactly, and keeps
  // the cast to int64_t within range. The finite check also stops NaN, which would pass the
  // comparison.
  if (!d || !std::isfinite(*d) || std::fabs(*d) > 9e15) return errorf(std::string(name) + " must be integer");
  return static_cast<int64_t>(std::trunc(*d));
}

// workflow_ref is tried before definition_id, and a blank or non-string value falls through to the
// next key. The empty result means neither was usable; no error is raised here.
inline std::string workflowRefArg(const json::Value& args) {
  for (const char* key : {"workflow_ref", "definition_id"}) {
    const json::Value* v = args.find(key);
    if (v && v->isString() && !isBlank(v->str())) return trim(v->str());
  }
  return "";
}

}  // namespace ks::mcp

#include <vector>

#include "config/profile.h"

namespace ks::mcp {

// Describes which organizations the profile's token reaches and how a call picks one. The type of
// "reaches" depends on "scope": a sentence for active_memberships, an array of ids for list.
inline json::Value organizationGuidance(const config::Profile& p) {
  json::Value v = json::Value::object();
  v.set("default", p.OrgID);
  if (p.EffectiveOrgScope() == "active_memberships") {
    v.set("scope", "active_memberships");
    v.set("reaches", "every organization you are an active member of, re-resolved on each request");
    v.set("how_to_target",
          "Pass `organization` on any tool call. The set is resolved server-side, so it is not listed here.");
    return v;
  }
  auto reach = p.ReachableOrgIDs();
  json::Value list = json::Value::array();
  for (const auto& id : reach) list.push(id);
  v.set("scope", "list");
  v.set("reaches", std::move(list));
  // An empty list also takes the single-organization text, since the test is for fewer than two.
  v.set("how_to_target", reach.size() < 2 ? "This token covers a single organization; `organization` may be omitted."
                                          : "Pass `organization` on any tool call to act in one of these. Omitting it "
                                            "uses the default. The same workflow name may exist in several of them "
                                            "under different ids, so resolve per organization rather than assuming "
                                            "one.");
  return v;
}

}  // namespace ks::mcp
