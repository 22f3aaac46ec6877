// Where the billing service and its admin surface answer: an environment
// override, or a base derived from the profile's workflow-API base URL.
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"
#include "base/error.h"

namespace ks::config {

// The customer billing base (admin false) or the billing-admin base (admin
// true) for a profile's base URL. KS_BILLING_ADMIN_BASE_URL wins for admin
// calls, then KS_BILLING_BASE_URL; otherwise the base is derived (a loopback
// host moves to the billing port, a platform path gets the billing paths).
// Fails when nothing can be derived: "cannot derive billing URL from profile
// base_url %q; set KS_BILLING_BASE_URL".
Result<std::string> billingBaseURLForProfile(std::string_view profileBase, bool admin, const Env& env);
// The admin base that belongs to a customer billing base.
Result<std::string> billingAdminBaseFromCustomerBase(std::string_view customerBase);

}  // namespace ks::config
