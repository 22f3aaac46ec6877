/*
 * Checks how the customer and admin billing addresses are derived from a profile's base address,
 * and how two environment variables replace them. The same function gives both, chosen by its
 * flag. Where nothing can be derived, the result is an error that names the variable to set.
 */
#include <gtest/gtest.h>

#include "config/billing_url.h"

namespace ks::config {
namespace {

// A known ending, /billing/api/billing included, is cut before the billing path is added, so
// deriving from a billing address does not double it. A loopback host moves from port 5007 to 5013
// and gets no /billing prefix.
TEST(BillingURL, DerivedFromTheProfileBase) {
  Env env = Env::fromMap({}, "/");
  struct Case {
    std::string base, customer, admin;
  } cases[] = {
      {"https://app.kestrova.com/workflow", "https://app.kestrova.com/billing/api/billing",
       "https://app.kestrova.com/billing/api/admin/billing"},
      {"https://h.example.com/workflow/api/", "https://h.example.com/billing/api/billing",
       "https://h.example.com/billing/api/admin/billing"},
      {"https://h.example.com/api?x=1#f", "https://h.example.com/billing/api/billing",
       "https://h.example.com/billing/api/admin/billing"},
      {"https://h.example.com:8443", "https://h.example.com:8443/billing/api/billing",
       "https://h.example.com:8443/billing/api/admin/billing"},
      {"https://h.example.com/billing/api/billing", "https://h.example.com/billing/api/billing",
       "https://h.example.com/billing/api/admin/billing"},
      {"http://localhost:5007/workflow", "http://localhost:5013/api/billing",
       "http://localhost:5013/api/admin/billing"},
      {"http://[::1]:5007/workflow", "http://[::1]:5013/api/billing", "http://[::1]:5013/api/admin/billing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(billingBaseURLForProfile(c.base, false, env).value(), c.customer) << c.base;
    EXPECT_EQ(billingBaseURLForProfile(c.base, true, env).value(), c.admin) << c.base;
  }
  for (const char* bad : {"", "bareword"}) {
    auto r = billingBaseURLForProfile(bad, false, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "cannot derive billing URL from profile base_url \"" + std::string(bad) + "\"; set KS_BILLING_BASE_URL");
  }
}

TEST(BillingURL, Overrides) {
  Env env = Env::fromMap({{"KS_BILLING_BASE_URL", " https://b.example.com/x/api/billing/ "}}, "/");
  // The base is empty, which alone would be an error, so the value can only come from the
  // variable.
  EXPECT_EQ(billingBaseURLForProfile("", false, env).value(), "https://b.example.com/x/api/billing");
  EXPECT_EQ(billingBaseURLForProfile("", true, env).value(), "https://b.example.com/x/api/admin/billing");
  env = env.with("KS_BILLING_BASE_URL", "https://b.example.com/other");
  // An override without the customer ending gets the admin path appended instead of swapped in.
  EXPECT_EQ(billingBaseURLForProfile("", true, env).value(), "https://b.example.com/other/api/admin/billing");
  env = env.with("KS_BILLING_ADMIN_BASE_URL", "https://admin.example.com/");
  // Both variables are set now; the admin one wins and is used without any added path.
  EXPECT_EQ(billingBaseURLForProfile("", true, env).value(), "https://admin.example.com");
  EXPECT_EQ(billingAdminBaseFromCustomerBase("https://h/api/admin/billing").value(), "https://h/api/admin/billing");
  EXPECT_EQ(billingAdminBaseFromCustomerBase("nohost").error().message(),
            "cannot derive billing admin URL from \"nohost\"; set KS_BILLING_ADMIN_BASE_URL");
}

}  // namespace
}  // namespace ks::config
