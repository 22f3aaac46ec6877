// Command groups that this build does not carry yet: each answers with a
// NotImplemented error naming the command. A group's own file replaces its
// line here when the group is built.
#include <ostream>

#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/output.h"

namespace ks::cli {
namespace {

int pending(const char* group, std::ostream& err) { return writeError(err, notImplemented(std::string("ks ") + group)); }

}  // namespace

int runInstance(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("instance", err); }
int runRun(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("run", err); }
int runEval(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("eval", err); }
int runTrace(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("trace", err); }
int runMemory(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("memory", err); }
int runProfile(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("profile", err); }
int runGit(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("git", err); }
int runMCP(const Context&, const Words&, std::istream&, std::ostream&, std::ostream& err) { return pending("mcp", err); }
int runAuth(const Context&, const Words&, std::istream&, std::ostream&, std::ostream& err) { return pending("auth", err); }
int runOrg(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("org", err); }
int runBilling(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("billing", err); }
int runDeploy(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("deploy", err); }
int runRelease(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("release", err); }
int runEnvironment(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("environment", err); }
int runViewSource(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("view-source", err); }
int runViewServing(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("view-serving", err); }
int runSetup(const Context&, const Words&, std::ostream&, std::ostream& err) { return pending("setup", err); }

}  // namespace ks::cli
