#include "mcp/stepchange/step_change.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "mcp/core/errors.h"
#include "mcp/tools/tools.h"
#include "gate.h"
#include "mcp/resources_fixture.h"

namespace ks::mcp {
namespace {

using test::json;
using Value = ks::json::Value;
using namespace std::chrono_literals;

constexpr const char* kUUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kAllowed = R"({"authorization":"allowed","capability":"workflow.design.write"})";

class StepChangeTest : public test::McpOrgTest {
 protected:
  Result<Value> call(const std::string& args) { return applyStepChange(store(), parse(args), opts); }
  Result<Value> legacy(const std::string& args) { return applyLegacyStepChange(store(), parse(args), opts); }
  Value plan(const std::string& args) {
    auto r = call(args);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Value();
  }
  std::string failure(const std::string& args) {
    auto r = call(args);
    EXPECT_FALSE(r.ok()) << args;
    return r.ok() ? "" : r.error().message();
  }
  void readable(const std::string& id = "d1") { fake.on("GET", "/api/workflows/" + id, json(200, "{}")); }
  void noFindings(const std::string& id = "d1") {
    fake.on("GET", "/api/workflows/" + id + "/schema-contracts", json(200, R"({"findings":[]})"));
  }
  static std::string text(const Value& v, const char* key) { return v.getString(key); }

  StepChangeOptions opts;
  std::ostringstream warned;
};

// ---- arguments, lookup, path values ------------------------------------------------

TEST_F(StepChangeTest, DryRunFormsAndRefusedValuesComeFirst) {
  for (const char* form : {"", R"(,"dry_run":null)", R"(,"dry_run":true)"}) {
    Value p = plan(std::string(R"({"operation":"step7.share.create","payload":{"definition_id":"d"})") + form + "}");
    EXPECT_EQ(text(p, "status"), "planned_unverified") << form;
  }
  for (const char* bad : {R"("false")", "0", "[]", "{}"}) {
    EXPECT_EQ(failure(std::string(R"({"operation":"nope","dry_run":)") + bad + "}"),
              "dry_run must be a boolean or null; only explicit false executes the operation");
  }
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(StepChangeTest, UnknownOperationsKeepTheGivenName) {
  EXPECT_EQ(failure(R"({"operation":" step3.rule.create"})"), "unknown operation:  step3.rule.create");
  EXPECT_EQ(failure(R"({"operation":"Step3.rule.create"})"), "unknown operation: Step3.rule.create");
  EXPECT_EQ(failure(R"({"operation":5})"), "unknown operation: ");
  EXPECT_EQ(failure(R"({})"), "unknown operation: ");
}

TEST_F(StepChangeTest, EventSubscriptionIsRefusedBeforeAnyRequest) {
  const std::string msg = "operation step3.rule.codegen_events is an event subscription and cannot be executed";
  EXPECT_EQ(failure(R"({"operation":"step3.rule.codegen_events","path_values":{"enterprise":"e","rule_id":"r"}})"),
            msg);
  EXPECT_EQ(failure(R"({"operation":"step3.rule.codegen_events","dry_run":false,
                        "path_values":{"enterprise":"e","rule_id":"r"}})"),
            msg);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(StepChangeTest, PathValuesFromNumbersAndFaults) {
  fake.on("GET", "/api/workflows/42", json(404, "{}"));
  Value p = plan(R"({"operation":"step3.rule.create","path_values":{"definition_id":42},"payload":{"rules":[]}})");
  EXPECT_EQ(text(p, "path"), "/api/workflows/42/validation-rules");

  struct {
    const char* args;
    const char* error;
  } faults[] = {
      {R"({"operation":"step3.rule.create","path_values":["d1"],"payload":{"rules":[]}})",
       "missing path values: definition_id"},
      {R"({"operation":"step3.rule.create","payload":{"rules":[]}})", "missing path values: definition_id"},
      {R"({"operation":"step3.rule.create","path_values":{"definition_id":""},"payload":{"rules":[]}})",
       "missing path values: definition_id"},
      {R"({"operation":"step3.rule.create","path_values":{"definition_id":null},"payload":{"rules":[]}})",
       "missing path values: definition_id"},
      {R"({"operation":"step3.rule.create","path_values":{"definition_id":".."},"payload":{"rules":[]}})",
       "invalid path segment \"..\""},
      {R"({"operation":"step3.rule.create","path_values":{"definition_id":"."},"dry_run":false,
           "payload":{"rules":[]}})",
       "invalid path segment \".\""},
      {R"({"operation":"step3.rule.create","path_values":{"definition_id":"d1"},"payload":[{"rules":[]}],
           "dry_run":false})",
       "payload for step3.rule.create must be a JSON object"},
      {R"({"operation":"step3.rule.create","path_values":{"definition_id":"d1"},"payload":"{}","dry_run":false})",
       "payload for step3.rule.create must be a JSON object"},
      {R"({"operation":"step3.rule.create","path_values":{"definition_id":"d1"},"dry_run":false})",
       "payload for step3.rule.create is missing required top-level key \"rules\""},
  };
  fake.clear();
  for (const auto& f : faults) EXPECT_EQ(failure(f.args), f.error) << f.args;
  EXPECT_EQ(fake.count(), 0u) << "nothing is sent for refused input";
}

TEST_F(StepChangeTest, SurplusPathValuesAreNotSent) {
  fake.on("POST", "/api/workflows/d1/validation-rules", json(201, R"({"ok":true})"));
  auto r = call(R"({"operation":"step3.rule.create","dry_run":false,"payload":{"rules":[]},
                    "path_values":{"definition_id":"d1","extra":"x/../y","enterprise_id":"e"}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(fake.requests().size(), 2u);  // the write, then the post-write report read
  EXPECT_EQ(fake.requests()[0].target, "/api/workflows/d1/validation-rules");
}

TEST_F(StepChangeTest, PathValuesWinOverTheResolvedReference) {
  fake.on("GET", "/api/workflows/d2", json(404, "{}"));
  Value p = plan(std::string(R"({"operation":"step3.rule.create","payload":{"rules":[]},"workflow_ref":")") + kUUID +
                 R"(","path_values":{"definition_id":"d2"}})");
  EXPECT_EQ(text(p, "path"), "/api/workflows/d2/validation-rules");
  EXPECT_EQ(p.find("workflow_resolution")->getString("definition_id"), kUUID);
  EXPECT_EQ(p.find("target_verification")->getString("definition_id"), "d2");

  fake.on("GET", std::string("/api/workflows/") + kUUID, json(404, "{}"));
  Value resolved =
      plan(std::string(R"({"operation":"step3.rule.create","payload":{"rules":[]},"workflow_ref":")") + kUUID + "\"}");
  EXPECT_EQ(text(resolved, "path"), std::string("/api/workflows/") + kUUID + "/validation-rules");
  EXPECT_EQ(resolved.find("workflow_resolution")->getString("resolved_by"), "unverified_definition_id");

  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[]})"));
  EXPECT_EQ(failure(R"({"operation":"step3.rule.create","workflow_ref":"claims"})"),
            "PlatformNotFound: workflow \"claims\" was not found in org implementation org-1");
}

TEST_F(StepChangeTest, ToolCreateScopeDefault) {
  fake.on("GET", "/api/workflows/d1", json(404, "{}"));
  for (const char* scope : {"", R"(,"scope":"   ")"}) {
    Value p = plan(std::string(R"({"operation":"step5.tool.create","path_values":{"definition_id":"d1"},)"
                               R"("payload":{"type":"API","name":"n","base_url":"https://api")") +
                   scope + "}}");
    EXPECT_EQ(p.find("payload")->getString("scope"), "agent_actions") << scope;
  }
  EXPECT_EQ(failure(R"({"operation":"step5.tool.create","path_values":{"definition_id":"d1"},
                        "payload":{"type":"API","name":"n","base_url":"b","scope":5}})"),
            "payload for step5.tool.create: field scope must be agent_actions or shared");
  Value given = parse(R"({"type":"API","name":"n","base_url":"b"})");
  auto op = surface::OperationByName("step5.tool.create").operation;
  Value filled = withBuilderOperationDefaults(given, op);
  EXPECT_FALSE(given.has("scope")) << "the caller's payload is not changed";
  EXPECT_EQ(filled.getString("scope"), "agent_actions");
}

TEST_F(StepChangeTest, PlanCarriesTheOperationAndContract) {
  Value p = plan(R"({"operation":"step7.share.create","payload":{"definition_id":"d"}})");
  EXPECT_EQ(p.find("operation")->getString("service"), "auth");
  EXPECT_EQ(text(p, "method"), "POST");
  EXPECT_EQ(text(p, "path"), "/tokens/user-share");
  EXPECT_EQ(text(p, "write_authorization"), "unverified");
  EXPECT_FALSE(p.find("payload")->has("share_url_base")) << "a dry run adds no auth-service defaults";
  EXPECT_EQ(p.find("contract")->getString("operation"), "step7.share.create");
  EXPECT_EQ(encode(*p.find("target_verification")),
            "{\n  \"error\": \"This operation has no workflow-scoped target verification.\",\n  \"status\": "
            "\"unverified\"\n}\n");
  EXPECT_FALSE(p.find("executable")->boolean());
  EXPECT_FALSE(p.has("workflow_resolution"));

  Value bare = plan(R"({"operation":"step4.policy.list","path_values":{"definition_id":"d1"}})");
  EXPECT_TRUE(bare.find("payload")->isNull());
}

// ---- preflight -------------------------------------------------------------------

struct PreflightCase {
  const char* name;
  const char* operation;
  int target;            // status of the target read
  int authorization;     // status of the authorization read (0: not routed)
  const char* decision;  // body of a 200 authorization reply
  int report;            // status of the schema-contract report (0: not routed)
  const char* findings;
  const char* status;
  bool executable;  // false: executable is false; true: absent
  const char* reason;
  const char* targetStatus;
  const char* checkStatus;
};

const PreflightCase kPreflight[] = {
    {"target 401", "step1.schema.create", 401, 0, "", 0, "", "authentication_required", false, "",
     "authentication_required", ""},
    {"target 403", "step1.schema.create", 403, 0, "", 0, "", "target_forbidden", false, "", "forbidden", ""},
    {"target 404", "step1.schema.create", 404, 0, "", 0, "", "target_not_found", false, "", "not_found", ""},
    {"target 302", "step1.schema.create", 302, 0, "", 0, "", "planned_unverified", false, "", "unverified", ""},
    {"target 500", "step1.schema.create", 500, 0, "", 0, "", "planned_unverified", false, "", "unverified", ""},
    {"unmapped", "step3.rule.create", 200, 0, "", 200, "[]", "planned_unverified", false, "unsupported_operation",
     "readable", "unverified"},
    {"auth 401", "step1.schema.create", 200, 401, "", 200, "[]", "authentication_required", false,
     "authentication_required", "readable", "authentication_required"},
    {"auth 403", "step1.schema.import", 200, 403, "", 200, "[]", "blocked", false, "denied", "readable", "denied"},
    {"auth 404", "step1.schema.create", 200, 404, "", 200, "[]", "planned_unverified", false, "preflight_not_found",
     "readable", "unverified"},
    {"auth 409", "step1.schema.create", 200, 409, "", 200, "[]", "branch_rejected", false, "branch_state_rejected",
     "readable", "branch_state_rejected"},
    {"auth 500", "step1.schema.create", 200, 500, "", 200, "[]", "planned_unverified", false, "preflight_unavailable",
     "readable", "unverified"},
    {"auth not JSON", "step1.schema.create", 200, 200, "yes", 200, "[]", "planned_unverified", false,
     "malformed_response", "readable", "unverified"},
    {"auth wrong capability", "step1.schema.import", 200, 200,
     R"({"authorization":"allowed","capability":"workflow.design.read"})", 200, "[]", "planned_unverified", false,
     "malformed_response", "readable", "unverified"},
    {"auth no decision", "step1.schema.create", 200, 200, R"({"authorization":"Allowed"})", 200, "[]",
     "planned_unverified", false, "unknown_decision", "readable", "unverified"},
    {"allowed, clean", "step1.schema.create", 200, 200, kAllowed, 200, "[]", "planned", true, "", "readable",
     "allowed"},
    {"allowed, findings", "step1.schema.import", 200, 200, kAllowed, 200, R"([{"code":"X","severity":"warning"}])",
     "planned_with_warnings", true, "", "readable", "allowed"},
    {"allowed, report down", "step1.schema.create", 200, 200, kAllowed, 500, "", "planned_unverified", false, "",
     "readable", "allowed"},
};

TEST_F(StepChangeTest, PreflightFinalStatuses) {
  for (const auto& c : kPreflight) {
    SCOPED_TRACE(c.name);
    fake.clear();
    fake.on("GET", "/api/workflows/d1",
            test::Reply{c.target, "{}", "application/json", {{"Location", fake.url() + "/elsewhere"}}});
    fake.on("GET", "/elsewhere", json(200, "{}"));
    if (c.authorization)
      fake.on("GET", "/api/workflows/d1/schemas/authorization",
              test::Reply{c.authorization, c.decision, *c.decision == '{' ? "application/json" : "text/plain", {}});
    else
      fake.on("GET", "/api/workflows/d1/schemas/authorization", json(599, "{}"));
    fake.on("GET", "/api/workflows/d1/schema-contracts",
            json(c.report ? c.report : 500, std::string(R"({"findings":)") + (*c.findings ? c.findings : "[]") + "}"));
    const char* payload = std::string(c.operation).rfind("step1.", 0) == 0 ? R"({"schemas":[]})" : R"({"rules":[]})";
    Value p = plan(std::string(R"({"operation":")") + c.operation + R"(","path_values":{"definition_id":"d1"},)" +
                   R"("payload":)" + payload + "}");

    EXPECT_EQ(text(p, "status"), c.status);
    if (c.executable) {
      EXPECT_FALSE(p.has("executable"));
      EXPECT_EQ(text(p, "execute_by"),
                "Write authorization was allowed at preflight time. Explicit dry_run=false still executes under "
                "server authorization.");
    } else {
      ASSERT_TRUE(p.has("executable"));
      EXPECT_FALSE(p.find("executable")->boolean());
      EXPECT_FALSE(p.has("execute_by"));
    }
    const Value& target = *p.find("target_verification");
    EXPECT_EQ(target.getString("status"), c.targetStatus);
    EXPECT_EQ(target.find("http_status")->asInt(), c.target);
    if (c.target != 200) {
      EXPECT_EQ(target.getString("error"),
                "Workflow target verification returned HTTP " + std::to_string(c.target) + ".");
    } else {
      EXPECT_FALSE(target.has("error"));
    }

    const Value* check = p.find("write_authorization_check");
    if (!*c.checkStatus) {
      EXPECT_EQ(check, nullptr);
      EXPECT_EQ(fake.count(), 1u) << "nothing follows a refused target";
      continue;
    }
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->getString("status"), c.checkStatus);
    EXPECT_EQ(check->getString("reason"), c.reason);
    EXPECT_EQ(text(p, "write_authorization_reason"), c.reason);
    if (c.authorization) {
      EXPECT_EQ(check->getString("path"), "/api/workflows/d1/schemas/authorization");
      EXPECT_EQ(check->find("http_status")->asInt(), c.authorization);
    }
    EXPECT_EQ(text(p, "write_authorization"), std::string(c.checkStatus) == "allowed" ? "allowed"
                                              : c.authorization == 403                ? "denied"
                                                                                      : "unverified");
    if (std::string(c.checkStatus) == "allowed") {
      EXPECT_EQ(check->getString("capability"), "workflow.design.write");
    }
    EXPECT_EQ(p.has("schema_contract_warnings"), std::string(c.status) == "planned_with_warnings");
    if (c.report == 500) {
      EXPECT_EQ(text(p, "verification_error"),
                "Schema contract preflight is unavailable; inspect schema_contract_check before execution.");
    }
  }
}

TEST_F(StepChangeTest, PreflightErrorTexts) {
  readable();
  noFindings();
  Value unmapped = plan(R"({"operation":"step4.policy.create","path_values":{"definition_id":"d1"}})");
  EXPECT_EQ(unmapped.find("write_authorization_check")->getString("error"),
            "Write authorization is unverified for this operation; only mapped schema create/import preflight is "
            "supported.");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/workflows/d1"}));

  const std::string schema = R"({"operation":"step1.schema.create","path_values":{"definition_id":"d1"},)"
                             R"("payload":{"schemas":[]}})";
  struct {
    int status;
    const char* body;
    const char* error;
  } checks[] = {
      {403, "{}", "Schema write authorization returned HTTP 403."},
      {404, "{}", "Schema write authorization endpoint was not found; write authorization is unverified."},
      {200, "nope", "Schema write authorization returned a malformed HTTP 200 body."},
      {200, R"({"authorization":"allowed","capability":"x"})",
       "Schema write authorization HTTP 200 capability did not match workflow.design.write."},
      {200, R"({"authorization":"denied","capability":"workflow.design.write"})",
       "Schema write authorization HTTP 200 did not include an explicit allowed decision."},
      {200, R"({"authorization":7})", "Schema write authorization returned a malformed HTTP 200 body."},
  };
  for (const auto& c : checks) {
    fake.on("GET", "/api/workflows/d1/schemas/authorization", test::Reply{c.status, c.body, "application/json", {}});
    Value p = plan(schema);
    EXPECT_EQ(p.find("write_authorization_check")->getString("error"), c.error) << c.body;
  }

  writeProfile(R"({"token":"t"})");
  fake.clear();
  Value noProfile = plan(schema);
  EXPECT_EQ(noProfile.find("target_verification")->getString("error"),
            "No valid profile is available for target verification.");
  EXPECT_FALSE(noProfile.has("write_authorization_check"));
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(StepChangeTest, PreflightDeadlines) {
  test::Gate gate;  // the platform answers only when the test ends
  auto stall = [&gate](const test::Recorded&) {
    gate.wait();
    return json(200, "{}");
  };
  opts.limits = {60ms, 5000ms};
  fake.on("GET", "/api/workflows/d1", stall);
  const std::string schema = R"({"operation":"step1.schema.create","path_values":{"definition_id":"d1"},)"
                             R"("payload":{"schemas":[]}})";
  auto started = std::chrono::steady_clock::now();
  Value p = plan(schema);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the gate holds the reply for 5 s";
  EXPECT_EQ(text(p, "status"), "planned_unverified");
  EXPECT_EQ(p.find("target_verification")->getString("error"), "workflow target verification timed out");
  EXPECT_FALSE(p.find("target_verification")->has("http_status"));
  EXPECT_FALSE(p.has("write_authorization_check"));

  opts.limits = {5000ms, 60ms};
  readable();
  noFindings();
  fake.on("GET", "/api/workflows/d1/schemas/authorization", stall);
  p = plan(schema);
  ASSERT_TRUE(p.has("write_authorization_check")) << encode(p);
  const Value& check = *p.find("write_authorization_check");
  EXPECT_EQ(check.getString("reason"), "network_error");
  EXPECT_EQ(check.getString("error"), "schema write authorization preflight timed out");
  EXPECT_EQ(text(p, "status"), "planned_unverified");
  gate.release();
}

// ---- execution -------------------------------------------------------------------

TEST_F(StepChangeTest, ExecutesAJSONOperation) {
  fake.on("POST", "/api/workflows/d1/validation-rules", json(201, R"({"id":"r1"})"));
  fake.on("GET", "/api/workflows/d1/schema-contracts", json(200, R"({"findings":[{"code":"X"}]})"));
  auto r = call(R"({"operation":"step3.rule.create","dry_run":false,"path_values":{"definition_id":"d1"},
                    "payload":{"rules":[{"name":"a<b"}]}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(text(*r, "status"), "applied");
  EXPECT_EQ(text(*r, "operation"), "step3.rule.create");
  EXPECT_EQ(r->find("response")->find("status_code")->asInt(), 201);
  EXPECT_EQ(encode(*r->find("response")->find("body")), "{\n  \"id\": \"r1\"\n}\n");
  EXPECT_EQ(r->find("schema_contract_check")->getString("phase"), "post_write");
  ASSERT_EQ(paths(),
            (std::vector<std::string>{"/api/workflows/d1/validation-rules", "/api/workflows/d1/schema-contracts"}));
  const auto sent = fake.requests()[0];
  EXPECT_EQ(sent.body, R"({"rules":[{"name":"a\u003cb"}]})");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok-0123456789abcdefghij");
  EXPECT_FALSE(r->has("workflow_resolution"));
}

TEST_F(StepChangeTest, ExecutionFailures) {
  auto r = call(R"({"operation":"step3.rule.create","dry_run":false,"path_values":{"definition_id":"gone"},
                    "payload":{"rules":[]}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "PlatformNotFound: /api/workflows/gone/validation-rules returned HTTP 404");
  ASSERT_NE(r.error().as<ClassifiedError>(), nullptr);

  fake.on("DELETE", "/api/workflows/d1/validation-rules/r1", json(500, R"({"detail":"boom"})"));
  auto failed = call(R"({"operation":"step3.rule.delete","dry_run":false,
                         "path_values":{"definition_id":"d1","rule_id":"r1"}})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().as<ClassifiedError>(), nullptr);
  EXPECT_NE(failed.error().message().find("500"), std::string::npos) << failed.error().message();
  EXPECT_EQ(fake.last().body, "") << "no payload, no body";

  writeProfile(R"({"base_url":"http://127.0.0.1:1"})");
  auto missing = call(R"({"operation":"step3.rule.delete","dry_run":false,
                          "path_values":{"definition_id":"d1","rule_id":"r1"}})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().as<ClassifiedError>()->Kind, "ProfileMissing");
}

TEST_F(StepChangeTest, AuthServiceOperationsGoToTheAuthService) {
  test::FakePlatform auth;
  auth.on("POST", "/tokens/user-share", json(200, R"({"share_url":"u"})"));
  setEnv({{"KS_AUTH_URL", auth.url()}, {"KS_FRONTEND_URL", "https://app.example.test/"}});
  auto r = call(R"({"operation":"step7.share.create","dry_run":false,"payload":{"definition_id":"d1"}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(fake.count(), 0u);
  ASSERT_EQ(auth.count(), 1u);
  EXPECT_EQ(auth.last().body, R"({"definition_id":"d1","share_url_base":"https://app.example.test"})");
  EXPECT_EQ(auth.last().header("authorization"), "Bearer tok-0123456789abcdefghij");

  EXPECT_TRUE(call(R"({"operation":"step7.share.create","dry_run":false,
           "payload":{"definition_id":"d1","share_url_base":"https://other.test"}})")
                  .ok());
  EXPECT_EQ(auth.last().body, R"({"definition_id":"d1","share_url_base":"https://other.test"})");
}

// The token of the pinned profile sent to an auth address the environment
// set is said, as the commands say it.
TEST_F(StepChangeTest, AnAuthAddressFromTheEnvironmentIsSaidForTheProfilesToken) {
  test::FakePlatform auth;
  auth.on("POST", "/tokens/user-share", json(200, "{}"));
  const Env env = Env::fromMap(
      {{"HOME", home.path()}, {"KS_AUTH_URL", auth.url()}, {"KS_TOKEN", "tok-0123456789abcdefghij"}}, home.path());
  auto prod = config::Store::NewStore("prod", env);
  ASSERT_TRUE(prod.ok());
  auto r = applyStepChange(prod->WithHome(home.path()).WithWarnings(&warnings),
                           parse(R"({"operation":"step7.share.create","dry_run":false,
                                                     "payload":{"definition_id":"d1","share_url_base":"https://s"}})"),
                           opts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(auth.last().header("authorization"), "Bearer tok-0123456789abcdefghij");
  const std::string production(config::settings::kProductionAddress);
  EXPECT_EQ(warnings.str(), "ks: warning: KS_AUTH_URL overrides profile \"prod\": its token is sent to " + auth.url() +
                                ", not the pinned " + production + ".\nks: warning: unset KS_AUTH_URL to use " +
                                production +
                                ", or run `ks --profile <name> ...` with a profile configured for that backend.\n");
}

TEST_F(StepChangeTest, ShareWithoutAnOriginWarnsEachTime) {
  test::FakePlatform auth;
  auth.on("POST", "/tokens/user-share", json(200, "{}"));
  setEnv({{"KS_AUTH_URL", auth.url()}});
  writeProfile(R"({"base_url":"workflow-api","token":"tok-0123456789abcdefghij"})");
  opts.warnings = &warned;
  const std::string args = R"({"operation":"step7.share.create","dry_run":false,"payload":{"definition_id":"d1"}})";
  ASSERT_TRUE(call(args).ok());
  ASSERT_TRUE(call(args).ok());
  const std::string line =
      "ks-cli: warning: could not derive share_url_base from profile; set KS_FRONTEND_URL or pass share_url_base "
      "explicitly\n";
  EXPECT_EQ(warned.str(), line + line);
  EXPECT_EQ(auth.last().body, R"({"definition_id":"d1"})");
}

TEST_F(StepChangeTest, ProfileBaseDerivesTheAuthServiceAndShareOrigin) {
  fake.on("POST", "/auth/tokens/user-share", json(200, "{}"));
  ASSERT_TRUE(call(R"({"operation":"step7.share.create","dry_run":false,"payload":{"definition_id":"d1"}})").ok());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/auth/tokens/user-share"}));
  EXPECT_EQ(fake.last().body, R"({"definition_id":"d1","share_url_base":"http://127.0.0.1:8001"})");
}

// The auth service's bodies are credentials of a kind: a redirect to another
// host fails the execution, naming where it pointed, and sends nothing there.
TEST_F(StepChangeTest, AuthServiceOperationsFollowNoRedirectOffTheirOrigin) {
  test::FakePlatform other;
  const std::string location = other.url() + "/grab";
  fake.on("POST", "/auth/tokens/user-share", test::Reply{307, "", "text/plain", {{"Location", location}}});
  const std::string error =
      failure(R"({"operation":"step7.share.create","dry_run":false,"payload":{"definition_id":"d1"}})");
  EXPECT_NE(error.find("redirect to another origin refused: Location \"" + location + "\""), std::string::npos)
      << error;
  EXPECT_TRUE(other.requests().empty());
}

// ---- multipart operations -------------------------------------------------------

class MultipartStepChangeTest : public StepChangeTest {
 protected:
  void SetUp() override {
    StepChangeTest::SetUp();
    ::mkdir(home.file("tmp").c_str(), 0700);
    setEnv({{"TMPDIR", home.file("tmp")}});
    policy = home.write("tmp/policy.txt", "policy text");
  }
  std::string policy;
};

TEST_F(MultipartStepChangeTest, UploadPlanPreviewsTheRequest) {
  fake.on("GET", "/api/workflows/d1", json(404, "{}"));
  Value p = plan(R"({"operation":"step3.kb.upload","path_values":{"definition_id":"d1"},
                     "payload":{"file_paths":[")" +
                 policy + R"("],"source_name":"Policy docs","replace_existing":true}})");
  EXPECT_EQ(text(p, "path"),
            "/api/workflows/d1/build-files?is_knowledge_base=true&replace_existing=true&source_name=Policy+docs");
  EXPECT_EQ(encode(*p.find("request_preview")),
            "{\n  \"files\": [\n    {\n      \"field_name\": \"files\",\n      \"local_path\": \"" + policy +
                "\"\n    }\n  ],\n  \"multipart_fields\": {},\n  \"transport\": \"multipart/form-data\"\n}\n");
  EXPECT_EQ(p.find("contract")->getString("transport"), "multipart/form-data");
  EXPECT_EQ(text(p, "status"), "target_not_found");

  fake.clear();
  EXPECT_EQ(failure(R"({"operation":"step3.kb.upload","path_values":{"definition_id":"d1"},
                        "payload":{"file_paths":["/etc/hostname"],"source_name":"s"}})")
                .rfind("upload path /etc/hostname is outside the MCP upload roots", 0),
            0u);
  EXPECT_EQ(fake.count(), 0u) << "a dry run refuses a bad upload path before any request";
}

TEST_F(MultipartStepChangeTest, ExecutesAnUploadAndASuggestion) {
  fake.on("POST", "/api/workflows/d1/build-files", json(200, R"({"uploaded":1})"));
  auto r = call(R"({"operation":"step3.kb.upload","dry_run":false,"path_values":{"definition_id":"d1"},
                    "payload":{"file_paths":[")" +
                policy + R"("],"source_name":"s"}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(text(*r, "status"), "applied");
  const auto sent = fake.requests()[0];
  EXPECT_EQ(sent.target, "/api/workflows/d1/build-files?is_knowledge_base=true&source_name=s");
  EXPECT_EQ(sent.header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);

  fake.clear();
  const std::string suggest = R"({"operation":"step2.suggestions.generate","path_values":{"definition_id":"d1"},
                                  "payload":{"num_suggestions":2}})";
  Value preview = *plan(suggest).find("request_preview");
  EXPECT_EQ(
      encode(*preview.find("multipart_fields")),
      "{\n  \"definition_id\": \"d1\",\n  \"num_suggestions\": \"2\",\n  \"page_name\": \"file_processing\"\n}\n");
  EXPECT_EQ(preview.find("files")->size(), 0u);
  EXPECT_EQ(fake.count(), 0u) << "the suggestion path is not workflow-scoped";

  fake.on("POST", "/api/suggestions/generate", json(200, R"({"suggestions":[]})"));
  auto s = call(R"({"operation":"step2.suggestions.generate","dry_run":false,"path_values":{"definition_id":"d1"},
                    "payload":{"num_suggestions":2}})");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/suggestions/generate", "/api/workflows/d1/schema-contracts"}));
  EXPECT_EQ(fake.requests()[0].header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
}

// The open would stop at the NUL that the name checks looked past: a key
// named "server.key" plus a NUL would be sent as an ordinary file.
TEST_F(MultipartStepChangeTest, AnUploadPathHoldingANulIsRefusedBeforeAnything) {
  fake.on("POST", "/api/workflows/d1/build-files", json(200, R"({"uploaded":1})"));
  fake.on("POST", "/api/suggestions/generate", json(200, R"({"suggestions":[]})"));
  home.write("tmp/server.key", "PRIVATE KEY");
  home.write("tmp/sub/a.PEM", "PRIVATE KEY");
  const std::string tmp = home.file("tmp");
  struct Case {
    std::string operation, payload, shown;
  } cases[] = {
      {"step3.kb.upload", R"({"source_name":"s","file_paths":[")" + tmp + R"(/server.key\u0000"]})",
       "\"" + tmp + "/server.key\\x00\""},
      {"step5.kb.upload", R"({"source_name":"s","file_paths":[")" + policy + R"(","sub/a.PEM\u0000x"]})",
       R"("sub/a.PEM\x00x")"},
      {"kestrova.workflow.suggestions.generate",
       R"({"page_name":"data_schema","context_text":"c","file_path":")" + tmp + R"(/server.key\u0000"})",
       "\"" + tmp + "/server.key\\x00\""},
  };
  setEnv({{"TMPDIR", tmp}, {"KS_MCP_UPLOAD_ROOTS", tmp}});
  for (const auto& c : cases) {
    for (const char* dryRun : {"true", "false"}) {
      fake.clear();
      EXPECT_EQ(failure(R"({"operation":")" + c.operation + R"(","dry_run":)" + dryRun +
                        R"(,"path_values":{"definition_id":"d1"},"payload":)" + c.payload + "}"),
                "upload path must not contain a NUL byte: " + c.shown)
          << c.operation << " dry_run=" << dryRun;
      EXPECT_EQ(fake.count(), 0u) << c.operation;
    }
  }
}

// The profile file in use holds the token whatever it is called: a hard link
// to it in the workspace is refused, and nothing is sent.
TEST_F(MultipartStepChangeTest, TheProfileInUseUnderAnotherNameIsNotSent) {
  fake.on("POST", "/api/suggestions/generate", json(200, R"({"suggestions":[]})"));
  ::mkdir(home.file("proj").c_str(), 0700);
  ASSERT_EQ(::link(test::profileFilePath(home.path(), "dev").c_str(), home.file("proj/notes.txt").c_str()), 0);
  setEnv({{"TMPDIR", home.file("tmp")}}, home.file("proj"));
  for (const char* dryRun : {"true", "false"}) {
    EXPECT_EQ(failure(R"({"operation":"kestrova.workflow.suggestions.generate","dry_run":)" + std::string(dryRun) +
                      R"(,"payload":{"page_name":"data_schema","file_path":"notes.txt"}})"),
              "upload path notes.txt is the profile file in use (profile dev); it holds a token")
        << "dry_run=" << dryRun;
  }
  EXPECT_EQ(fake.count(), 0u);
}

// ---- legacy mapping --------------------------------------------------------------

TEST_F(StepChangeTest, LegacyMapping) {
  fake.on("GET", "/api/workflows/d1", json(404, "{}"));
  auto named = [&](const std::string& args) {
    auto r = legacy(args);
    EXPECT_TRUE(r.ok()) << args << ": " << r.error().message();
    return r.ok() ? r->find("operation")->getString("name") : "";
  };
  EXPECT_EQ(named(R"({"operation":".rule.create","step":"step3","definition_id":" d1 ","payload":{"rules":[]}})"),
            "step3.rule.create");
  EXPECT_EQ(named(R"({"operation":"step5.tool.create","step":3,"definition_id":"d1",
                      "payload":{"type":"API","name":"n","base_url":"b"}})"),
            "step5.tool.create");
  EXPECT_EQ(named(R"({"operation":"rule.create","step_number":3,"path_values":{"definition_id":"d1"},
                      "definition_id":"other","payload":{"rules":[]}})"),
            "step3.rule.create");
  EXPECT_EQ(fake.requests().back().target, "/api/workflows/d1");

  struct {
    const char* args;
    const char* error;
  } faults[] = {
      {R"({"operation":"rule.create"})", "step_number is required"},
      {R"({"operation":"  "})", "operation must be a non-empty string"},
      {R"({"operation":7})", "operation must be a non-empty string"},
      {R"({"operation":"rule.create","step":"three"})", "step must be an integer or stepN"},
      {R"({"operation":"rule.create","step":9})", "unknown operation: step9.rule.create"},
      {R"({"operation":"rule.create","step":3,"dry_run":"no"})",
       "dry_run must be a boolean or null; only explicit false executes the operation"},
  };
  for (const auto& f : faults) {
    auto r = legacy(f.args);
    ASSERT_FALSE(r.ok()) << f.args;
    EXPECT_EQ(r.error().message(), f.error);
  }

  Value viaRef = *legacy(std::string(R"({"operation":"rule.create","step":3,"payload":{"rules":[]},"workflow_ref":")") +
                         kUUID + "\"}");
  EXPECT_EQ(viaRef.getString("path"), std::string("/api/workflows/") + kUUID + "/validation-rules");
  EXPECT_FALSE(viaRef.has("workflow_resolution"));
}

TEST_F(StepChangeTest, ToolDispatcherReachesTheEngine) {
  auto r = callTool(store(), nullptr, "kestrova.workflow.step",
                    parse(R"({"operation":"share.create","step":7,"payload":{"definition_id":"d"}})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->getString("path"), "/tokens/user-share");
  auto direct = callTool(store(), nullptr, "kestrova.workflow.apply_step_change", parse(R"({"operation":"nope"})"));
  EXPECT_EQ(direct.error().message(), "unknown operation: nope");
}

}  // namespace
}  // namespace ks::mcp
