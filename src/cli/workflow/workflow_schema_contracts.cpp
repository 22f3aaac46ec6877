// `ks workflow check-schemas`: the workflow's schema-contract report for a
// person or a script, and a gate for pipelines through its exit code.
#include <algorithm>
#include <ostream>

#include "base/exit_code.h"
#include "base/plain_text.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "platform/reply.h"
#include "platform/schema_contracts.h"
#include "cli/usage_fault.h"
#include "cli/workflow/workflow.h"

namespace ks::cli {

using platform::SchemaContractFinding;
using platform::SchemaContractReport;

// Fetches a workflow's schema-contract report, prints it and turns its findings into an exit code.
// runWorkflowCheckSchemas resolves the reference, then fetches and decodes the report; the output
// is either text from writeSchemaContractText or the platform's JSON, and the exit code is worked
// out the same way for both. An error finding fails the check, a warning does so only with
// --fail-on-warning, and a report without findings passes. Output comes before the verdict, so a
// failing pipeline still has the report to show.
int schemaContractExitCode(bool failOnWarning, const SchemaContractReport& r) {
  if (!r.Findings) return exitcode::kSuccess;
  for (const SchemaContractFinding& f : *r.Findings) {
    if (f.IsError()) return exitcode::kFailure;
    if (failOnWarning && f.IsWarning()) return exitcode::kFailure;
  }
  return exitcode::kSuccess;
}

namespace {

// Every text of the report comes from the platform: each goes into the
// lines escaped.
void addSchemaProducerSummary(PlainText& text, const SchemaContractReport& r) {
  if (!r.Schemas || r.Schemas->empty()) return;
  text.add("\nSchema producers:\n");
  for (const platform::SchemaContractNode& s : *r.Schemas) {
    std::string name = s.SchemaName;
    if (s.IsPrimary) name += " (primary)";
    std::vector<std::string> labels;
    if (s.ProducedBy)
      for (const platform::SchemaContractProducer& p : *s.ProducedBy) labels.push_back(p.Label);
    // A schema without producers still gets a line, since that gap is what the reader is looking
    // for.
    if (labels.empty())
      text.add("  %s \u2014 not produced by anything\n", {name});
    else
      text.add("  %s \u2014 %s\n", {name, join(labels, "; ")});
  }
}

}  // namespace

void writeSchemaContractText(std::ostream& out, const SchemaContractReport& r) {
  PlainText text;
  text.add("Schema coverage check \u2014 workflow %s\n", {r.DefinitionID});
  const bool anyModes = r.AnalyzedModes && !r.AnalyzedModes->empty();
  if (anyModes)
    text.add("Input modes analyzed: %s\n\n", {join(*r.AnalyzedModes, ", ")});
  else
    text.add("Input modes analyzed: none (no primary schema and no file classifications)\n\n");

  if (!r.Findings || r.Findings->empty()) {
    // An empty list of findings has two meanings: nothing is wrong, or there was no input path to
    // check. Analyzable() tells them apart in the text; the exit code is success for both.
    text.add(r.Analyzable() ? "No schema coverage issues found.\n"
                            : "Not analyzable: this workflow has no primary schema and no assigned file "
                              "classifications, so there is no run input path to check against.\n");
    addSchemaProducerSummary(text, r);
    out << text;
    return;
  }

  // Holds pointers into the report's own findings, so the report must not change while they are in
  // use.
  std::vector<const SchemaContractFinding*> ordered;
  for (const SchemaContractFinding& f : *r.Findings) ordered.push_back(&f);
  // Moves errors to the front and, being stable, keeps the platform's order within each group: W1,
  // E1, W2, E2 prints as E1, E2, W1, W2.
  std::stable_sort(ordered.begin(), ordered.end(), [](const SchemaContractFinding* a, const SchemaContractFinding* b) {
    return a->IsError() && !b->IsError();
  });
  for (const SchemaContractFinding* f : ordered) {
    text.add(f->IsError() ? "ERROR  [%s] %s\n" : "WARN   [%s] %s\n", {f->Code, f->Message});
    if (!f->RuleName.empty()) text.add("       rule:   %s\n", {f->RuleName});
    if (!f->SchemaName.empty()) text.add("       schema: %s\n", {f->SchemaName});
    text.add("       fix:    %s\n\n", {f->Remediation});
  }
  std::vector<std::string> pairs;
  if (r.CountsByCode)
    for (const auto& [code, n] : *r.CountsByCode) pairs.push_back(format("%s=%d", {code, n}));
  // The total is counted from the findings, while the pairs come from the report's own counts, as
  // in "3 finding(s): A=2 B=1". Without those counts the part after the colon is empty.
  text.add("%d finding(s): %s\n", {r.Findings->size(), join(pairs, " ")});
  out << text;
}

int runWorkflowCheckSchemas(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  auto fs = newFlagSet(ctx.commandPath, err);
  bool& asJSON = fs->Bool("json", false, "Emit the raw report as JSON");
  bool& failOnWarning = fs->Bool("fail-on-warning", false, "Exit non-zero on warnings too, not just errors");

  auto ref = parseReferenceAndFlags(*fs, args, row, err);
  if (!ref) return exitCodeFor(ref);
  if (!ref->given) return writeError(err, "usage: " + std::string(row));

  auto id = resolveWorkflowForCLI(ctx, ref->ref, err);
  if (!id) return exitCodeFor(id);
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  auto read = platform::GetSchemaContracts(ctx, platform::Client::New(std::move(*profile)), *id);
  if (read.Err) return writeError(err, read.Err);

  const std::string& bytes = platform::replyBytes(read.Reply);
  auto report = platform::DecodeSchemaContractReport(bytes);
  if (!report) return writeError(err, wrap("parse schema coverage report: ", report.error()));
  // The JSON is read from the reply bytes rather than rebuilt from the typed report. The typed
  // decode above is still needed for the exit code.
  if (asJSON) {
    auto doc = decodeJSONDocument(bytes);
    if (!doc) return writeError(err, wrap("parse schema coverage report: ", doc.error()));
    // A failed write returns its own code before the findings are judged.
    if (int code = writeJSON(out, *doc)) return code;
  } else {
    writeSchemaContractText(out, *report);
  }
  return schemaContractExitCode(failOnWarning, *report);
}

}  // namespace ks::cli
