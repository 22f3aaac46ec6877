// The layout of a docs root, as the installer lays it and the MCP server's
// readers look for it: the folder `docs` (beside an executable, in a module)
// holds the agent docs tree, the platform playbook and the workflow API's
// OpenAPI document.
#pragma once

#include <string_view>

namespace ks::clidocs {

// The docs root's folder name beside an executable or in a module.
inline constexpr std::string_view kDocsDirName = "docs";
// Below a docs root: the agent docs tree and the rulebook bundle in it.
inline constexpr std::string_view kDocsTreeName = "_ks-cli";
inline constexpr std::string_view kRulebookPath = "_ks-cli/rulebook";
// Below a docs root: the platform playbook's folder, its page, and the page's
// path.
inline constexpr std::string_view kPlaybookDirName = "_platform-playbook";
inline constexpr std::string_view kPlaybookFileName = "platform-playbook.html";
inline constexpr std::string_view kPlaybookPath = "_platform-playbook/platform-playbook.html";
// Below a docs root: the workflow API's OpenAPI document.
inline constexpr std::string_view kWorkflowOpenAPIFileName = "workflow_service_openapi.json";

static_assert(kRulebookPath.substr(0, kDocsTreeName.size()) == kDocsTreeName);
static_assert(kPlaybookPath.substr(0, kPlaybookDirName.size()) == kPlaybookDirName &&
              kPlaybookPath.substr(kPlaybookDirName.size() + 1) == kPlaybookFileName);

}  // namespace ks::clidocs
