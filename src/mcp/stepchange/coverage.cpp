/*
 * Reads a workflow's schema-contract report and presents it in three ways: in full, as a condensed
 * block, and as extra fields on another operation's answer. schemaCoverageReport is the shared
 * reader; it keeps the raw JSON beside the parsed report, so findings can be passed on as received
 * while counts and analyzability come from the typed form. Only the full check returns a read
 * failure to its caller; the other two turn it into an "unavailable" status.
 */
#include "mcp/stepchange/coverage.h"

#include "base/strings.h"
#include "mcp/core/call_context.h"
#include "mcp/resources/workflow_ref.h"

namespace ks::mcp {
namespace {

constexpr const char* kCheckTool = "kestrova.workflow.check_schemas";

// Error and warning totals come from the parsed report, modes and per-code counts from the raw
// reply. A missing key, or a reply that is not an object, gives null for the latter two.
json::Value counted(const platform::SchemaContractReport& report, const json::Value& raw) {
  auto counts = report.Counts();
  json::Value v = json::Value::object();
  const json::Value* modes = raw.isObject() ? raw.find("analyzed_modes") : nullptr;
  const json::Value* byCode = raw.isObject() ? raw.find("counts_by_code") : nullptr;
  v.set("analyzed_modes", modes ? *modes : json::Value());
  v.set("error_count", counts.Errors);
  v.set("warning_count", counts.Warnings);
  v.set("counts_by_code", byCode ? *byCode : json::Value());
  return v;
}

// The dot belongs to the prefix: without it, "step1" would also match a name such as "step10.x".
bool schemaContractRelevantOperation(const std::string& op) {
  return startsWith(op, "step1.") || startsWith(op, "step2.") || startsWith(op, "step3.");
}

}  // namespace

// Decodes in two stages, JSON first and then the typed report. Both failures carry the same
// prefix, while a failure of the read itself is returned unchanged.
Result<SchemaCoverageReply> schemaCoverageReport(const CallContext& call, const std::string& definitionID) {
  auto body = schemaContractsJSON(call, definitionID);
  if (!body) return body.error();
  auto raw = json::parse(*body);
  if (!raw) return wrap("decode schema coverage report: ", raw.error());
  auto report = platform::SchemaContractReportFromJSON(*raw);
  if (!report) return wrap("decode schema coverage report: ", report.error());
  // The typed report is already built, so the raw value can be moved out here.
  return SchemaCoverageReply{std::move(raw).value(), std::move(report).value()};
}

Result<json::Value> checkWorkflowSchemaContracts(const CallContext& call, const std::string& ref) {
  auto r = resolveWorkflowRefForMCP(call, ref);
  if (!r) return r.error();
  auto coverage = schemaCoverageReport(call, r->DefinitionID);
  if (!coverage) return wrap("read schema coverage report: ", coverage.error());
  json::Value next = json::Value::array();
  // Uses the resolved id rather than the caller's reference, so the suggested command does not
  // depend on resolving that reference again.
  next.push("ks workflow check-schemas " + r->DefinitionID);
  json::Value v = json::Value::object();
  v.set("definition_id", r->DefinitionID);
  v.set("workflow_resolution", workflowResolutionResponse(*r));
  // Moves only the raw half; the parsed report is still needed on the next line.
  v.set("report", std::move(coverage->raw));
  v.set("analyzable", coverage->report.Analyzable());
  v.set("next_commands", std::move(next));
  return v;
}

std::optional<json::Value> schemaContractCoverageFor(const CallContext& call, const std::string& definitionID) {
  if (definitionID.empty()) return std::nullopt;
  auto coverage = schemaCoverageReport(call, definitionID);
  // The error becomes part of the block, so an orientation can still be answered, and the summary
  // keeps an unread report from passing for a healthy one.
  if (!coverage) {
    json::Value v = json::Value::object();
    v.set("status", "unavailable");
    v.set("error", coverage.error().message());
    v.set("summary",
          "The schema coverage check could not be read, so this workflow's producer/consumer health is unknown — not "
          "confirmed healthy.");
    v.set("next_tool", kCheckTool);
    return v;
  }
  json::Value v = counted(coverage->report, coverage->raw);
  auto counts = coverage->report.Counts();
  // Tested before the counts, because a workflow with nothing to analyze also has zero findings
  // and would otherwise be reported as fully covered.
  if (!coverage->report.Analyzable()) {
    v.set("status", "not_analyzable");
    v.set("summary",
          "This workflow has no primary schema and no assigned file classifications, so there is no run input path to "
          "analyze. Zero findings here does not mean the schema coverage is healthy.");
    v.set("next_tool", kCheckTool);
  } else if (counts.Errors + counts.Warnings == 0) {
    // No next_tool is set on this branch, as there is nothing to follow up.
    v.set("status", "ok");
    v.set("summary", "Every schema this workflow reads is produced on the paths it supports.");
  } else {
    // "ok" says that the analysis ran, not that it found nothing; readers must look at the counts.
    // With 2 errors and 1 warning the summary starts "2 error(s) and 1 warning(s)".
    v.set("status", "ok");
    v.set("summary", format("%d error(s) and %d warning(s) in this workflow's schema coverage; call %s before changing "
                            "rules.",
                            {counts.Errors, counts.Warnings, kCheckTool}));
    v.set("next_tool", kCheckTool);
  }
  return v;
}

void attachSchemaContractState(const CallContext& call, json::Value& target, const std::string& operation,
                               const std::string& definitionID, const std::string& phase) {
  // Checked before the report is fetched, so unrelated operations cost no extra request.
  if (!schemaContractRelevantOperation(operation) || definitionID.empty()) return;
  auto coverage = schemaCoverageReport(call, definitionID);
  json::Value check = json::Value::object();
  check.set("phase", phase);
  // The failure is noted on target and not returned, so the plan or result being annotated still
  // stands.
  if (!coverage) {
    check.set("status", "unavailable");
    check.set("error", coverage.error().message());
    target.set("schema_contract_check", std::move(check));
    return;
  }
  const auto& findings = coverage->report.Findings;
  // Without findings target is left untouched, so an absent schema_contract_check means either no
  // findings or an operation that is not covered.
  if (!findings || findings->empty()) return;
  const json::Value* raw = coverage->raw.isObject() ? coverage->raw.find("findings") : nullptr;
  check.set("status", "ok");
  target.set("schema_contract_warnings", raw ? *raw : json::Value());
  target.set("schema_contract_check", std::move(check));
  // Any phase other than "pre_write" gets the text for a finished write.
  target.set("schema_contract_hint",
             phase == "pre_write"
                 ? "This workflow already has schema producer/consumer findings before the change is applied. Call "
                   "kestrova.workflow.check_schemas for the full report, and confirm this operation does not compound "
                   "them."
                 : "This write left schema coverage findings. Call kestrova.workflow.check_schemas for the full report "
                   "and remediations.");
}

}  // namespace ks::mcp
