// The workflow's schema-contract report, as GET
// /api/workflows/{definition_id}/schema-contracts answers it.
//
// Decoding is lenient: unknown members are ignored and missing ones stay
// empty. Lists and maps are optional so that a member absent from the reply
// is written back as null, as received, rather than as an empty list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/context.h"
#include "json/json.h"
#include "platform/client.h"
#include "platform/workflow_reads.h"

namespace ks::platform {

using OptionalTexts = std::optional<std::vector<std::string>>;

struct SchemaContractProducer {
  std::string Kind;     // kind
  std::string Label;    // label
  OptionalTexts Modes;  // modes

  json::Value toJSON() const;
};

struct SchemaContractNode {
  std::string SchemaID;                                           // schema_id
  std::string SchemaName;                                         // schema_name
  bool IsPrimary = false;                                         // is_primary
  std::optional<std::vector<SchemaContractProducer>> ProducedBy;  // produced_by

  json::Value toJSON() const;
};

struct SchemaContractFinding {
  std::string Code;
  std::string Severity;  // "ERROR", "WARNING" or another level, any case
  std::string Message;
  std::string SchemaID;
  std::string SchemaName;
  std::string RuleID;
  std::string RuleName;
  std::string Mode;
  std::string Remediation;

  // Case-insensitive; surrounding blanks are not removed.
  bool IsError() const;
  bool IsWarning() const;
  json::Value toJSON() const;
};

struct SchemaContractCounts {
  int Errors = 0;
  int Warnings = 0;
  bool operator==(const SchemaContractCounts&) const = default;
};

struct SchemaContractReport {
  std::string DefinitionID;                                    // definition_id
  OptionalTexts AnalyzedModes;                                 // analyzed_modes
  std::optional<std::vector<SchemaContractNode>> Schemas;      // schemas
  std::optional<std::vector<SchemaContractFinding>> Findings;  // findings
  std::optional<std::map<std::string, int64_t>> CountsByCode;  // counts_by_code

  // Findings that are errors, and (of the rest) those that are warnings.
  SchemaContractCounts Counts() const;
  // False when no input mode was analysed: there is no run input path to
  // check, so the report says nothing about coverage.
  bool Analyzable() const;
  json::Value toJSON() const;
};

// Decodes one report from a reply body. Fails on text that is not JSON and
// on members of the wrong type (a null member counts as absent).
Result<SchemaContractReport> DecodeSchemaContractReport(std::string_view body);
Result<SchemaContractReport> SchemaContractReportFromJSON(const json::Value& v);

// GET /api/workflows/{definition_id}/schema-contracts: the one fetch of the
// report, for `workflow check-schemas` and the MCP server alike; each decodes
// the reply in its own way.
WorkflowRead GetSchemaContracts(const config::Context& ctx, const Client& client, const std::string& definitionID);

}  // namespace ks::platform
