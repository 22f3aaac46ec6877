#include "cli/group_fixture.h"

namespace ks::test {
namespace {

class BillingTest : public GroupTest {
 protected:
  BillingTest() : GroupTest("billing") {}
  void SetUp() override {
    GroupTest::SetUp();
    h.setEnv("KS_BILLING_BASE_URL", fake.url() + "/b/api/billing");
  }
};

TEST_F(BillingTest, RequestsPerCommand) {
  const RequestCase cases[] = {
      {{"status", "ignored"}, "GET", "/b/api/billing/account", ""},
      {{"ledger"}, "GET", "/b/api/billing/ledger-entries?limit=20&page=1", ""},
      {{"top-ups", "--page", "3", "--limit", "100"}, "GET", "/b/api/billing/top-ups?limit=100&page=3", ""},
      {{"top-up", "--amount-usd", " 25 "}, "POST", "/b/api/billing/top-ups", R"({"amount_usd":"25"})"},
      {{"top-up", "--amount-usd", "25", "--idempotency-key", "k"},
       "POST",
       "/b/api/billing/top-ups",
       R"({"amount_usd":"25","idempotency_key":"k"})"},
      {{"auto-recharge", "set", "--enabled", "F", "--threshold-tasks", "200"},
       "PATCH",
       "/b/api/billing/auto-recharge-settings",
       R"({"auto_recharge_threshold_tasks":"200","auto_top_up_enabled":false})"},
      {{"admin", "run-trace", "--enterprise-id", "o/1", "--run-id", "r"},
       "GET",
       "/b/api/admin/billing/accounts/o%2F1/runs/r",
       ""},
      {{"admin", "balance-check", "--org-id", "o"}, "GET", "/b/api/admin/billing/accounts/o/balance-check", ""},
      {{"admin", "reconciliation-runs", "--limit", "0", "--page", "-1", "--source", " s "},
       "GET",
       "/b/api/admin/billing/reconciliation/runs?limit=0&page=-1&source=s",
       ""},
      {{"admin", "drift", "--report-date", "2024-01-01"},
       "GET",
       "/b/api/admin/billing/reconciliation/drift?report_date=2024-01-01",
       ""},
  };
  expectRequests(cases);  // each with the profile's token
}

TEST_F(BillingTest, Refusals) {
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("billing")},
      {{"refund"}, 1, "unknown billing command: refund"},
      {{"ledger", "--limit", "0"}, 2, "--limit must be between 1 and 100"},
      {{"top-up"}, 1, "usage: ks billing top-up --amount-usd AMOUNT [--idempotency-key KEY] [--open]"},
      {{"auto-recharge"},
       1,
       "usage: ks billing auto-recharge set [--enabled true|false] [--threshold-tasks N] [--amount-usd AMOUNT] "
       "[--monthly-limit-usd AMOUNT]"},
      {{"auto-recharge", "get"}, 1, "unknown billing auto-recharge command: get"},
      {{"auto-recharge", "set"}, 1, "at least one auto-recharge setting must be provided"},
      {{"auto-recharge", "set", "--enabled", "yes"},
       1,
       "--enabled must be true or false: invalid boolean value \"yes\""},
      {{"admin"}, 1, usageLineOf("billing admin")},
      {{"admin", "frob"}, 1, "unknown billing admin command: frob"},
      {{"admin", "run-trace", "--org-id", "o"}, 1, "usage: ks billing admin run-trace --org-id UUID --run-id UUID"},
      {{"admin", "balance-check", "--org-id", ".."}, 1, "invalid path segment \"..\""},
      {{"admin", "balance-check"}, 1, "usage: ks billing admin balance-check --org-id UUID"},
      {{"admin", "drift", "x"},
       2,
       "unexpected argument \"x\"; usage: ks billing admin drift [--report-date YYYY-MM-DD]"},
  };
  expectRefusals(cases);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(BillingTest, TopUpRepliesAndTheCheckoutPage) {
  fake.on("POST", "/b/api/billing/top-ups", json(409, R"({"error":"pending"})"));
  RunResult r = ks({"top-up", "--amount-usd", "5"});
  EXPECT_EQ(r.code, 1);
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].find("status_code")->numberText(), "409");
  EXPECT_NE(
      r.err.find("}\nhint: a top-up may already be pending; run `ks billing top-ups` to inspect top-up attempts.\n{"),
      std::string::npos)
      << r.err;

  fake.on("POST", "/b/api/billing/top-ups", json(201, R"({"id":"t"})"));
  r = ks({"top-up", "--amount-usd", "5", "--open"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "warning: checkout was created, but response did not include checkout_url\n");

  fake.on("POST", "/b/api/billing/top-ups", json(201, R"x({"checkout_url":"javascript:alert(1)"})x"));
  r = ks({"top-up", "--amount-usd", "5", "--open"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "warning: checkout was created, but browser open failed: refusing to open invalid browser URL: "
            "\"javascript:alert(1)\"\n");
}

TEST_F(BillingTest, BaseURLFaultsComeBeforeTheProfileCheck) {
  h.unsetEnv("KS_BILLING_BASE_URL");
  h.writeProfile("dev", R"({"base_url":"","token":""})");
  RunResult r = ks({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "cannot derive billing URL from profile base_url \"\"; set KS_BILLING_BASE_URL");
  h.setEnv("KS_BILLING_BASE_URL", fake.url());
  r = ks({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(lastError(r.err).find("(missing token)"), std::string::npos) << r.err;
}

TEST_F(BillingTest, Help) {
  RunResult r = h.run({"billing", "--help"});
  EXPECT_EQ(
      r.out.rfind(
          usageLineOf("billing") +
              "\n\nCommands:\n"
              "  ks billing status\n      Show task balance, account status, price, and auto-recharge settings.\n",
          0),
      0u);
  // The admin help lists every admin row of the usage table, in its order.
  std::string adminRows;
  for (const CommandLine& l : usageLines())
    if (l.path.rfind("billing admin ", 0) == 0) adminRows += "  " + l.usage + "\n";
  EXPECT_NE(adminRows, "");
  r = h.run({"billing", "admin", "-h"});
  EXPECT_EQ(r.out, usageLineOf("billing admin") + "\n\nCommands:\n" + adminRows +
                       "\nThese are read-only platform-admin audit calls.\n");
  r = h.run({"billing", "auto-recharge", "-h"});
  EXPECT_NE(r.out.find("Examples:\n  ks billing auto-recharge set --enabled=true"), std::string::npos);
}

}  // namespace
}  // namespace ks::test
