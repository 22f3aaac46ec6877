// Payload contracts and the schema write-authorization reply on any input:
// the first byte picks a catalogue operation, the rest is the payload and
// the reply body. A refusal always names the operation, and a reply never
// leaves a plan both allowed and blocked.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "mcp/stepchange/payload_contract.h"
#include "mcp/stepchange/preflight.h"
#include "surface/surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<ks::surface::Operation> ops = ks::surface::Operations();
  if (size == 0) return 0;
  const ks::surface::Operation& op = ops[data[0] % ops.size()];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (auto payload = ks::json::parse(rest)) {
    ks::Error e = ks::mcp::validatePayloadContract(*payload, op);
    if (e && e.message().rfind("payload for " + op.Name, 0) != 0) std::abort();
  }

  ks::json::Value plan = ks::json::Value::object().set("status", "planned");
  ks::json::Value check = ks::json::Value::object().set("status", "unverified");
  ks::mcp::applyAllowedSchemaWriteAuthorization(plan, check, std::string(rest));
  const bool allowed = plan.getString("write_authorization") == "allowed";
  const std::string status = plan.getString("status");
  if (allowed != plan.has("execute_by")) std::abort();
  if (allowed ? status != "planned" || plan.has("executable") : status != "planned_unverified") std::abort();
  return 0;
}
