/*
 * Decides whether a token for the view SDK's registry is available and where it was found, without
 * handing out its value. Environment variables are tried first; when none of them is set, the npm
 * configuration files are read and their lines scanned for the registry's key. The result carries
 * at most a variable name.
 */
#include "cli/viewsource/registry_token.h"

#include "base/strings.h"
#include "cli/viewsource/scaffold.h"
#include "config/files.h"

namespace ks::cli {
namespace {

// Order is precedence: the first name with a non-blank value wins.
constexpr std::string_view kTokenVariables[] = {"NODE_AUTH_TOKEN", "KESTROVA_NPM_TOKEN", "NPM_TOKEN", "GITHUB_TOKEN",
                                                "GH_TOKEN",        "PACK_TOKEN",         "PAT_TOKEN"};

}  // namespace

RegistryTokenSource resolveViewSDKPATTokenEnv(const Env& env) {
  for (std::string_view name : kTokenVariables)
    if (!env.trimmed(name).empty()) return {true, std::string(name)};
  if (npmConfigHasViewSDKPATToken(env)) return {true, ""};
  return {};
}

bool npmConfigHasViewSDKPATToken(const Env& env) {
  std::vector<std::string> files;
  if (std::string user = env.trimmed("NPM_CONFIG_USERCONFIG"); !user.empty())
    files.push_back(config::absPath(user, env.cwd()));
  if (std::string home = trim(env.home()); !home.empty()) files.push_back(config::joinPath(home, ".npmrc"));
  for (const std::string& f : files) {
    auto content = config::readRegularFile(f, f);
    if (content && npmConfigContentHasViewSDKPATToken(*content, env)) return true;
  }
  return false;
}

bool npmConfigContentHasViewSDKPATToken(std::string_view content, const Env& env) {
  for (const std::string& raw : split(content, "\n")) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (trim(std::string_view(line).substr(0, eq)) != kViewSDKRegistryTokenKey) continue;
    const std::string value = trim(std::string_view(line).substr(eq + 1));
    if (value.empty()) continue;
    // A ${NAME} value counts only when that variable is set. ${NPM_TOKEN} has 12 characters, so
    // substr(2, 9) yields NPM_TOKEN. The shortest match, ${}, has 3, so size - 3 cannot wrap.
    if (startsWith(value, "${") && endsWith(value, "}")) {
      if (!env.trimmed(std::string_view(value).substr(2, value.size() - 3)).empty()) return true;
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace ks::cli
