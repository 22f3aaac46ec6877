/*
 * Picks the customer or admin billing address in order of precedence: environment overrides first,
 * then a derivation from the profile's base URL. An admin address can itself be derived from a
 * customer one, so a single customer override serves both kinds of call. Derived addresses lose
 * their query and fragment, whereas overrides are otherwise returned as written.
 */
#include "config/billing_url.h"

#include "base/strings.h"
#include "base/url.h"
#include "config/base_url.h"

namespace ks::config {
namespace {

constexpr std::string_view kCustomerPath = "/billing/api/billing";
constexpr std::string_view kAdminPath = "/billing/api/admin/billing";
constexpr std::string_view kLocalCustomerPath = "/api/billing";
constexpr std::string_view kLocalAdminPath = "/api/admin/billing";
// The billing service's port on a developer machine.
constexpr std::string_view kLocalBillingPort = "5013";

// Only scheme, user information and host survive; the path is replaced.
std::string withPath(url::URL u, std::string_view path) {
  u.RawQuery.clear();
  u.ForceQuery = false;
  u.Fragment.clear();
  u.RawFragment.clear();
  u.RawPath.clear();
  // If the text is refused as an escaped path, it is stored as a plain path instead, so a path is
  // set either way.
  if (u.SetEscapedPath(path)) u.Path = std::string(path);
  return trimTrailingSlashes(u.String());
}

Result<url::URL> parseWithHost(const std::string& s) {
  auto u = url::Parse(s);
  if (!u || u->Host.empty()) return errorf("no host");
  return u;
}

// The caller must already have checked that the path ends in the suffix, because only its length
// is used for the cut.
std::string replaceSuffix(std::string_view path, std::string_view suffix, std::string_view with) {
  return std::string(path.substr(0, path.size() - suffix.size())) + std::string(with);
}

}  // namespace

Result<std::string> billingAdminBaseFromCustomerBase(std::string_view customerBase) {
  std::string base = trimTrailingSlashes(trim(customerBase));
  auto u = parseWithHost(base);
  if (!u)
    return errorf(
        format("cannot derive billing admin URL from %q; set %s", {RedactURL(base), "KS_BILLING_ADMIN_BASE_URL"}));
  std::string path = trimTrailingSlashes(u->EscapedPath());
  // "/x/api/billing" becomes "/x/api/admin/billing", and a path with no billing ending, such as
  // "/x", gets the admin path appended.
  if (endsWith(path, kCustomerPath)) {
    path = replaceSuffix(path, kCustomerPath, kAdminPath);
  } else if (endsWith(path, kLocalCustomerPath)) {
    path = replaceSuffix(path, kLocalCustomerPath, kLocalAdminPath);
  } else if (!endsWith(path, kLocalAdminPath)) {
    // kAdminPath ends in kLocalAdminPath, so both admin forms stay as they are.
    path += kLocalAdminPath;
  }
  return withPath(std::move(*u), path);
}

Result<std::string> billingBaseURLForProfile(std::string_view profileBase, bool admin, const Env& env) {
  if (admin) {
    std::string v = trimTrailingSlashes(env.trimmed("KS_BILLING_ADMIN_BASE_URL"));
    if (!v.empty()) return v;
  }
  std::string customer = trimTrailingSlashes(env.trimmed("KS_BILLING_BASE_URL"));
  // A customer override outranks the profile even for admin calls, which rewrite its path.
  if (!customer.empty()) return admin ? billingAdminBaseFromCustomerBase(customer) : Result<std::string>(customer);

  std::string base = trimTrailingSlashes(trim(profileBase));
  auto u = parseWithHost(base);
  if (!u)
    return errorf(
        format("cannot derive billing URL from profile base_url %q; set %s", {RedactURL(base), "KS_BILLING_BASE_URL"}));
  if (isLoopbackHost(u->Hostname())) {
    if (u->Port() != kLocalBillingPort) u->Host = url::JoinHostPort(u->Hostname(), kLocalBillingPort);
    return withPath(std::move(*u), admin ? kLocalAdminPath : kLocalCustomerPath);
  }
  std::string path = trimTrailingSlashes(u->EscapedPath());
  if (endsWith(path, kCustomerPath) || endsWith(path, kAdminPath))
    return admin ? billingAdminBaseFromCustomerBase(base) : Result<std::string>(base);
  // Only the first match is cut, so the longest comes first: "/x/workflow/api" leaves "/x", which
  // then gives "/x/billing/api/billing". With "/api" first, "/x/workflow" would remain.
  for (std::string_view suffix : {"/workflow/api", "/workflow", "/api"}) {
    if (endsWith(path, suffix)) {
      path.resize(path.size() - suffix.size());
      break;
    }
  }
  path = trimTrailingSlashes(path);
  path += admin ? kAdminPath : kCustomerPath;
  return withPath(std::move(*u), path);
}

}  // namespace ks::config
