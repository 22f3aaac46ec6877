// The entries and help writers of the built command groups, which their
// descriptors (group.h) name. Each group defines its own in its own file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/group.h"

namespace ks::cli {

// Group entries: the words after the group word in, exit code out.
int runWorkflow(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runInstance(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runRun(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runEval(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runTrace(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runMemory(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runProfile(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runGit(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runSurface(const Words& args, std::ostream& out, std::ostream& err);
int runAPIResources(const Words& args, std::ostream& out, std::ostream& err);

// Help writers: write a fixed text and a newline, return 0.
int writeAPIResourcesHelp(std::ostream& out);
int writeSurfaceHelp(std::ostream& out);
int writeWorkflowHelp(std::ostream& out);
int writeWorkflowDeleteHelp(std::ostream& out);
int writeGitHelp(std::ostream& out);
int writeInstanceHelp(std::ostream& out);
int writeRunHelp(std::ostream& out);
int writeTraceHelp(std::ostream& out);
int writeMemoryHelp(std::ostream& out);
int writeProfileHelp(std::ostream& out);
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

}  // namespace ks::cli
