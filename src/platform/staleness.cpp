#include "platform/staleness.h"

#include <ostream>

#include "base/strings.h"
#include "platform/path.h"
#include "platform/reply.h"

namespace ks::platform {
namespace {

using namespace std::chrono;

constexpr const char* kWorkflowPath = "/api/workflows/{definition_id}";

bool succeeded(const Response& r, const Error& e) {
  return !e && r.StatusCode >= 200 && r.StatusCode <= 299;
}

}  // namespace

Result<ConfigDetails> parseConfigDetails(std::string_view body) {
  // Two fields of what can be a very large reply: read them off the bytes
  // rather than decoding the whole document into a tree.
  auto fields = json::scanFields(body, {{"data", "updated_at"}, {"data", "branch_name"}});
  if (!fields) return fields.error();
  const json::Field& updated = (*fields)[0];
  const json::Field& branch = (*fields)[1];
  if (updated.kind == json::Field::Kind::Other) return errorf("json: data.updated_at is not a string");
  if (branch.kind == json::Field::Kind::Other) return errorf("json: data.branch_name is not a string");
  ConfigDetails details;
  details.branchName = branch.text;
  auto at = parseAPITimestamp(updated.text);
  if (!at) return at.error();
  details.lastEdit = *at;
  return details;
}

std::optional<std::vector<deployedArtifact>> versionArtifactsFromBody(std::string_view body) {
  auto doc = decodeObject(body);
  if (!doc) return std::nullopt;
  auto versions = listMember(*doc, "versions");
  if (!versions) return std::nullopt;
  std::vector<deployedArtifact> artifacts;
  if (!*versions) return artifacts;

  const std::vector<json::Value>& items = (*versions)->items();
  for (const json::Value& item : items) {
    std::string tag, createdAt, updatedAt;
    bool isDraft = false;
    if (!item.isNull()) {
      if (!item.isObject()) return std::nullopt;
      auto t = textMember(item, "tag");
      auto c = textMember(item, "created_at");
      auto u = textMember(item, "updated_at");
      auto dr = boolMember(item, "is_draft");
      if (!t || !c || !u || !dr) return std::nullopt;
      tag = std::move(*t);
      createdAt = std::move(*c);
      updatedAt = std::move(*u);
      isDraft = *dr;
    }
    std::string stamp = trim(updatedAt);
    if (stamp.empty()) stamp = createdAt;
    auto at = parseAPITimestamp(stamp);
    if (at) {
      artifacts.push_back(deployedArtifact{std::move(tag), *at, isDraft});
      continue;
    }
    // A version whose own edit time is unreadable makes the whole history
    // untrustworthy; one that never recorded an edit is only skipped.
    if (!isBlank(updatedAt)) return std::nullopt;
  }
  if (!items.empty() && artifacts.empty()) return std::nullopt;
  return artifacts;
}

std::optional<std::vector<deployedArtifact>> fetchVersionArtifacts(const config::Context& ctx,
                                                                   const Client& client,
                                                                   const std::string& definitionID) {
  auto path = FillPath("/api/workflows/{definition_id}/versions", {{"definition_id", definitionID}});
  if (!path) return std::nullopt;
  auto [resp, e] = client.Do(ctx, "GET", *path);
  if (!succeeded(resp, e)) return std::nullopt;
  return versionArtifactsFromBody(replyBytes(resp));
}

ConfigStaleness evaluateConfigStaleness(UTCTime lastEdit, const std::vector<deployedArtifact>& artifacts) {
  ConfigStaleness s;
  if (artifacts.empty()) {
    s.noArtifact = true;
    return s;
  }
  const deployedArtifact* newest = &artifacts.front();
  for (const deployedArtifact& a : artifacts)
    if (a.deployedAt > newest->deployedAt) newest = &a;
  s.newest = *newest;
  s.stale = lastEdit > newest->deployedAt;
  return s;
}

std::string redeployHint(const std::string& branchName, const std::string& definitionID) {
  if (branchName == "main") return "ks deploy release";
  return "ks deploy draft " + definitionID;
}

std::string formatStalenessWarning(const std::string& definitionID, UTCTime lastEdit, const std::string& branchName,
                                   const ConfigStaleness& s) {
  static constexpr std::string_view kPrefix = "\u26A0\uFE0F  config-staleness:";
  static constexpr std::string_view kSuffix =
      " (a run created with git_native_execution=false executes live DB config instead.)";
  const std::string hint = redeployHint(branchName, definitionID);
  if (s.noArtifact)
    return format(
        "%s this workflow has no deployed artifact yet \u2014 git-native runs cannot execute your config until it is "
        "deployed. Run `%s` to build one.%s",
        {kPrefix, hint, kSuffix});
  if (s.stale)
    return format(
        "%s this workflow's config has unreleased edits (last edited %s) \u2014 git-native runs execute the deployed "
        "artifact (%s tag %s, deployed %s), not your latest changes. Run `%s` to apply them.%s",
        {kPrefix, formatUTCSeconds(lastEdit), s.newest.isDraft ? "draft" : "release", s.newest.tag,
         formatUTCSeconds(s.newest.deployedAt), hint, kSuffix});
  return "";
}

StalenessWarning stalenessWarningFromDetails(const config::Context& ctx, const Client& client,
                                             const std::string& definitionID, std::string_view detailsBody,
                                             std::optional<std::chrono::milliseconds> budget) {
  auto details = parseConfigDetails(detailsBody);
  if (!details) return {};
  // The budget starts only now: however long the details took to read, the
  // versions lookup gets all of it.
  config::Context bounded = budget ? config::WithTimeout(ctx, *budget) : ctx;
  auto artifacts = fetchVersionArtifacts(bounded, client, definitionID);
  if (!artifacts) return {};
  ConfigStaleness s = evaluateConfigStaleness(details->lastEdit, *artifacts);
  return {formatStalenessWarning(definitionID, details->lastEdit, details->branchName, s), true};
}

StalenessWarning computeConfigStalenessWarning(const config::Context& ctx, const Client& client,
                                               const std::string& definitionID) {
  auto path = FillPath(kWorkflowPath, {{"definition_id", definitionID}});
  if (!path) return {};
  auto [resp, e] = client.Do(ctx, "GET", *path);
  if (!succeeded(resp, e)) return {};
  return stalenessWarningFromDetails(ctx, client, definitionID, replyBytes(resp));
}

void warnIfInstanceConfigStale(const config::Context& ctx, const Client& client,
                               const std::string& instanceID, std::ostream& warn, std::chrono::milliseconds budget) {
  config::Context bounded = config::WithTimeout(ctx, budget);
  auto path = FillPath("/api/instances/{instance_id}", {{"instance_id", instanceID}});
  if (!path) return;
  auto [resp, e] = client.Do(bounded, "GET", *path);
  if (!succeeded(resp, e)) return;
  auto doc = decodeObject(replyBytes(resp));
  if (!doc) return;
  auto id = textMember(*doc, "definition_id");
  if (!id) return;
  std::string definitionID = trim(*id);
  if (definitionID.empty()) return;
  StalenessWarning w = computeConfigStalenessWarning(bounded, client, definitionID);
  if (w.checked && !w.text.empty()) warn << escapeControls(w.text) << "\n";
}

}  // namespace ks::platform
