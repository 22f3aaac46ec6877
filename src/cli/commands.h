// The entries and help writers of the command groups that have no header of
// their own yet; their descriptors (group.h) name them. A group that moves
// into its own folder declares its routines in its own header instead.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/group.h"

namespace ks::cli {

// Group entries: the words after the group word in, exit code out.
int runWorkflow(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
// args is empty when the group word stands alone, because RunWithIO copies the words from
// rest.begin() + 1. An entry has to handle that before it reads args[0], as runCommand does for
// runDeploy.
int runInstance(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runRun(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runEval(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runTrace(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runMemory(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runProfile(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runGit(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
// Takes no Context, so the run's store, environment and command path do not reach this entry
// through its parameters.
int runSurface(const Words& args, std::ostream& out, std::ostream& err);
int runAPIResources(const Words& args, std::ostream& out, std::ostream& err);
// Carries the run's input for `mcp serve`. An entry that passes its words to a table needs the
// runCommand overload with `in`; the shorter one hands the verbs an empty stream.
int runMCP(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err);
// `auth configure --token-stdin` reads from `in`, so this entry cannot take the four-parameter
// shape of its neighbours.
int runAuth(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err);
int runOrg(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runBilling(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
// Hands its words to runCommand with the table from deployCommands, so a new deploy verb goes into
// that table and this signature stays as it is. No verb at all gives the usage line as an error
// object, exit 1.
int runDeploy(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runRelease(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runEnvironment(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runViewSource(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runViewServing(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runSetup(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

// Help writers: write a fixed text and a newline, return 0.
int writeSetupHelp(std::ostream& out);
int writeAuthHelp(std::ostream& out);
int writeAuthLoginHelp(std::ostream& out);
int writeAuthConfigureHelp(std::ostream& out);
int writeAPIResourcesHelp(std::ostream& out);
int writeSurfaceHelp(std::ostream& out);
int writeMCPHelp(std::ostream& out);
int writeWorkflowHelp(std::ostream& out);
int writeWorkflowDeleteHelp(std::ostream& out);
int writeGitHelp(std::ostream& out);
int writeInstanceHelp(std::ostream& out);
int writeRunHelp(std::ostream& out);
// Takes its first line from deployCommands but names the rows below one by one. A verb added to
// the table shows in the usage line at once, yet needs a row of its own in the writer.
int writeDeployHelp(std::ostream& out);
int writeReleaseHelp(std::ostream& out);
int writeTraceHelp(std::ostream& out);
int writeMemoryHelp(std::ostream& out);
int writeProfileHelp(std::ostream& out);
int writeOrgHelp(std::ostream& out);
int writeBillingHelp(std::ostream& out);
int writeBillingAutoRechargeHelp(std::ostream& out);
int writeBillingAdminHelp(std::ostream& out);
int writeEvalHelp(std::ostream& out);
int writeEvalListCreateHelp(std::ostream& out);
int writeEvalListAddHelp(std::ostream& out);
int writeEvalListRemoveHelp(std::ostream& out);
int writeEvalListReorderHelp(std::ostream& out);
int writeEvalAnnotationCreateHelp(std::ostream& out);
int writeEvalAnnotationUpdateHelp(std::ostream& out);
int writeEvalRunStartHelp(std::ostream& out);
int writeEvalRunRerunHelp(std::ostream& out);
int writeEvalCommentCreateHelp(std::ostream& out);
int writeEvalCommentPromoteHelp(std::ostream& out);
int writeEvalReviewHelp(std::ostream& out);
int writeViewSourceHelp(std::ostream& out);
int writeEnvironmentHelp(std::ostream& out);

}  // namespace ks::cli
