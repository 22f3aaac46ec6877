// `ks workflow check-schemas`: the workflow's schema-contract report for a
// person or a script, and a gate for pipelines through its exit code.
#include <algorithm>
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "platform/reply.h"
#include "platform/schema_contracts.h"
#include "usage/usage_table.h"
#include "cli/workflow/workflow.h"

namespace ks::cli {

using platform::SchemaContractFinding;
using platform::SchemaContractReport;

int schemaContractExitCode(bool failOnWarning, const SchemaContractReport& r) {
  if (!r.Findings) return exitcode::kSuccess;
  for (const SchemaContractFinding& f : *r.Findings) {
    if (f.IsError()) return exitcode::kFailure;
    if (failOnWarning && f.IsWarning()) return exitcode::kFailure;
  }
  return exitcode::kSuccess;
}

void writeSchemaProducerSummary(std::ostream& out, const SchemaContractReport& r) {
  if (!r.Schemas || r.Schemas->empty()) return;
  out << "\nSchema producers:\n";
  for (const platform::SchemaContractNode& s : *r.Schemas) {
    std::string name = s.SchemaName;
    if (s.IsPrimary) name += " (primary)";
    std::vector<std::string> labels;
    if (s.ProducedBy)
      for (const platform::SchemaContractProducer& p : *s.ProducedBy) labels.push_back(p.Label);
    if (labels.empty())
      out << format("  %s \u2014 not produced by anything\n", {name});
    else
      out << format("  %s \u2014 %s\n", {name, join(labels, "; ")});
  }
}

void writeSchemaContractText(std::ostream& out, const SchemaContractReport& r) {
  out << format("Schema coverage check \u2014 workflow %s\n", {r.DefinitionID});
  const bool anyModes = r.AnalyzedModes && !r.AnalyzedModes->empty();
  out << format("Input modes analyzed: %s\n\n",
                {anyModes ? join(*r.AnalyzedModes, ", ") : "none (no primary schema and no file classifications)"});

  if (!r.Findings || r.Findings->empty()) {
    out << (r.Analyzable() ? "No schema coverage issues found.\n"
                           : "Not analyzable: this workflow has no primary schema and no assigned file "
                             "classifications, so there is no run input path to check against.\n");
    writeSchemaProducerSummary(out, r);
    return;
  }

  std::vector<const SchemaContractFinding*> ordered;
  for (const SchemaContractFinding& f : *r.Findings) ordered.push_back(&f);
  std::stable_sort(ordered.begin(), ordered.end(), [](const SchemaContractFinding* a, const SchemaContractFinding* b) {
    return a->IsError() && !b->IsError();
  });
  for (const SchemaContractFinding* f : ordered) {
    out << format("%s  [%s] %s\n", {f->IsError() ? "ERROR" : "WARN ", f->Code, f->Message});
    if (!f->RuleName.empty()) out << format("       rule:   %s\n", {f->RuleName});
    if (!f->SchemaName.empty()) out << format("       schema: %s\n", {f->SchemaName});
    out << format("       fix:    %s\n\n", {f->Remediation});
  }
  std::vector<std::string> pairs;
  if (r.CountsByCode)
    for (const auto& [code, n] : *r.CountsByCode) pairs.push_back(format("%s=%d", {code, n}));
  out << format("%d finding(s): %s\n", {r.Findings->size(), join(pairs, " ")});
}

int runWorkflowCheckSchemas(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const std::string_view row = usage::Lookup("workflow check-schemas");
  auto fs = newFlagSet("workflow check-schemas", err);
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
  if (asJSON) {
    auto doc = decodeJSONDocument(bytes);
    if (!doc) return writeError(err, wrap("parse schema coverage report: ", doc.error()));
    if (int code = writeJSON(out, *doc)) return code;
  } else {
    writeSchemaContractText(out, *report);
  }
  return schemaContractExitCode(failOnWarning, *report);
}

}  // namespace ks::cli
