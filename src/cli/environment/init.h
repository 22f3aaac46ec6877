// `environment init`: the onboarding step of the connector path. It
// transcribes today's live assignments into the contract file and writes the
// GitHub Actions workflow that plans, applies and verifies it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/environment/environment.h"

namespace ks::cli {

inline constexpr std::string_view kEnvTemplateContractPath = "kestrova/environments.yaml";

struct EnvInitWorkflow {
  std::string id, name, slug;
  // The contract key: the trimmed slug, else the trimmed name.
  std::string ref() const;
};

struct EnvInitSkip {
  std::string workflow, reason;
};

// The CI workflow template with its substitution points.
std::string_view envInitCITemplate();
// The template filled for one contract path, base URL and profile name; a
// value holding a GitHub Actions expression ("${{") is refused.
Result<std::string> renderEnvInitCIFile(std::string_view contractRepoPath, std::string_view baseURL,
                                        std::string_view profileName);

// The URL's host and whether a GitHub-hosted runner cannot reach it
// (loopback, private, link-local or unspecified addresses; local names).
struct RunnerReach {
  std::string host;
  bool unreachable = false;
};
RunnerReach unreachableFromGitHubRunner(std::string_view baseURL);

// The profile name written into the CI file.
std::string envInitProfileName(const Context& ctx, std::string_view baseURL);
// `git rev-parse --show-toplevel` in the run's working folder.
std::optional<std::string> gitRepositoryRoot(const Context& ctx);

void writeEnvInitNextSteps(std::ostream& err, const std::string& contractFile, const std::string& ciFile,
                           const std::string& baseURL, const std::vector<EnvInitSkip>& skips);

}  // namespace ks::cli
