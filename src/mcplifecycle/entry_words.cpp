#include <string>
#include <string_view>
#include <vector>

#include "base/plain_text.h"
#include "base/strings.h"
#include "mcplifecycle/agent_config.h"

namespace ks::mcplifecycle {

namespace {

std::string commandLine(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + shellWord(w);
  return out;
}

}  // namespace

std::string startsAnotherServer(std::string_view entry, const std::vector<std::string>& starts,
                                const std::string& serverPath, const std::string& profile) {
  std::vector<std::string> expected{serverPath};
  for (const std::string& a : serverArgsFor(profile)) expected.push_back(a);
  // The very command expected, judged not registered for another reason
  // (a Codex table outside the managed block), is not said to differ.
  if (starts == expected) return {};
  std::string message =
      std::string(entry) + " starts " + excerpt(commandLine(starts), Excerpt::Bare) + ", not " + commandLine(expected);
  // An entry ks wrote starts `<server> mcp` or `<server> --profile <name>
  // mcp`: the status run with that profile (and that server, where it is
  // another) is the one that judges it.
  const bool plain = starts.size() == 2 && starts[1] == "mcp";
  const bool named = starts.size() == 4 && starts[1] == "--profile" && starts[3] == "mcp";
  if (!plain && !named) return message;
  std::vector<std::string> judge{"ks"};
  if (named && serverArgsFor(starts[2]).size() > 1) {
    judge.push_back("--profile");
    judge.push_back(starts[2]);
  }
  judge.push_back("mcp");
  judge.push_back("status");
  if (starts[0] != serverPath) {
    judge.push_back("--server");
    judge.push_back(starts[0]);
  }
  return message + "; " + commandLine(judge) + " judges that entry";
}

}  // namespace ks::mcplifecycle
