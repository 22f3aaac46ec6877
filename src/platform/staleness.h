// The configuration-staleness warning: git-native runs execute a workflow's
// newest deployed artifact, so a builder edit made after it (or a workflow
// with no artifact at all) is worth one line on standard error. The check is
// advisory: any failure on its way only drops the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timestamp.h"
#include "config/context.h"
#include "platform/client.h"

namespace ks::platform {

// How long the lookups behind one warning may take together.
inline constexpr std::chrono::milliseconds kStalenessBudget{2000};

// Before `ks run create`: the warning for the workflow behind an instance.
void warnIfInstanceConfigStale(const config::Context& ctx, const Client& client, const std::string& instanceID,
                               std::ostream& warn, std::chrono::milliseconds budget = kStalenessBudget);

// ---- The parts of the check --------------------------------------------------

struct DeployedArtifact {
  std::string tag;
  UTCTime deployedAt;
  bool isDraft = false;
};

struct ConfigStaleness {
  bool noArtifact = false;
  bool stale = false;
  DeployedArtifact newest;
};

struct StalenessWarning {
  std::string text;      // empty: the configuration is current
  bool checked = false;  // false: the check could not be made
};

StalenessWarning computeConfigStalenessWarning(const config::Context& ctx, const Client& client,
                                               const std::string& definitionID);
// With a budget, only the versions lookup runs under it (reading the details
// never eats into it); without one the context's own deadline applies.
StalenessWarning stalenessWarningFromDetails(const config::Context& ctx, const Client& client,
                                             const std::string& definitionID, const Response& details,
                                             std::optional<std::chrono::milliseconds> budget = std::nullopt);

struct ConfigDetails {
  UTCTime lastEdit;
  std::string branchName;
};
// `checked`: the body is known to be valid JSON (Response::BodyChecked).
Result<ConfigDetails> parseConfigDetails(std::string_view body, bool checked = false);
// nullopt when the versions could not be listed or read.
std::optional<std::vector<DeployedArtifact>> fetchVersionArtifacts(const config::Context& ctx, const Client& client,
                                                                   const std::string& definitionID);
// The versions reply read into artifacts; nullopt when it is unusable.
std::optional<std::vector<DeployedArtifact>> versionArtifactsFromBody(std::string_view body);

ConfigStaleness evaluateConfigStaleness(UTCTime lastEdit, const std::vector<DeployedArtifact>& artifacts);
std::string formatStalenessWarning(const std::string& definitionID, UTCTime lastEdit, const std::string& branchName,
                                   const ConfigStaleness& s);
std::string redeployHint(const std::string& branchName, const std::string& definitionID);

}  // namespace ks::platform
