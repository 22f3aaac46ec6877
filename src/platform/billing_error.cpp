/*
 * Turns a 402 reply into a BillingError and prints it as guidance. parseBillingError flattens the
 * JSON members to strings, numbers included, so that message() and balance() need only test for
 * empty, which stands for absent or unusable. message() then chooses the next steps from the
 * required action first and the error code second.
 */
#include "platform/billing_error.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/strings.h"

namespace ks::platform {
namespace {

// Shortest text that reads back as the same double, in exponent form when
// the decimal exponent is below -4 or at least 6 (1e+06, 1.5e-05).
std::string shortestNumber(double d) {
  // The number must be finite: "inf" has no exponent to find, and std::stoi would throw on it.
  // anyStringField filters such values out. 64 bytes hold either form, as the fixed one is used
  // only for exponents from -4 to 5.
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  // 1000000 is "1e+06" with exponent 6, so it stays in exponent form; 250000 has exponent 5 and is
  // written out in full, as is 0 with exponent 0.
  if (exp < -4 || exp >= 6) {
    char out[64];
    // `e` is the length of the mantissa, so as a precision it copies just that part: 3 characters
    // for "1.5e-05". The sign is written separately, hence the absolute value, padded to two
    // digits.
    int len = std::snprintf(out, sizeof out, "%.*se%c%02d", static_cast<int>(e), s.c_str(), exp < 0 ? '-' : '+',
                            std::abs(exp));
    return std::string(out, static_cast<size_t>(len));
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace

// The number 12 and the string "12" give the same text, so the service may send either. Booleans,
// nulls, arrays and objects give "", as does a number that is not finite as a double.
std::string anyStringField(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return "";
  if (v->isString()) return trim(v->str());
  if (v->isNumber()) {
    auto d = v->asDouble();
    if (!d || !std::isfinite(*d)) return "";
    return shortestNumber(*d);
  }
  return "";
}

// An available balance of 0 arrives as "0", which is not empty, so it is shown rather than
// replaced by the total.
std::string BillingError::balance() const { return AvailableTaskBalance.empty() ? TaskBalance : AvailableTaskBalance; }

// A known required action outranks the error code: "retry_later" with "billing_insufficient_tasks"
// prints the retry advice, not the top-up steps. The code is consulted only when the action is
// empty or unknown, and the general steps cover the rest.
std::string BillingError::message() const {
  static const char* kTopUp =
      "Next steps:\n  1. Run `ks billing status` to check the current task balance.\n"
      "  2. Run `ks billing top-up --amount-usd <amount>` to add tasks.\n";
  std::string s = "ERROR: Billing blocked this run.\n\n";
  if (!Message.empty()) s += format("  %s\n", {Message});
  if (!ErrorCode.empty()) s += format("  Reason: %s\n", {ErrorCode});
  if (std::string b = balance(); !b.empty()) s += format("  Available tasks: %s\n", {b});
  s += "\n";
  if (RequiredAction == "top_up") {
    s += kTopUp;
  } else if (RequiredAction == "retry_later") {
    s += "Next step:\n  Retry after the billing service recovers. If this persists, contact Kestrova support.\n";
  } else if (RequiredAction == "contact_support") {
    s += "Next step:\n  Contact your organization admin or Kestrova support to unblock billing for this account.\n";
  } else if (ErrorCode == "billing_insufficient_tasks" || ErrorCode == "billing_payment_failed" ||
             ErrorCode == "billing_account_blocked") {
    s += kTopUp;
  } else {
    s += "Next steps:\n  1. Run `ks billing status` to inspect the account state.\n"
         "  2. Contact your organization admin or Kestrova support if the account should be runnable.\n";
  }
  if (!BillingURL.empty()) s += format("\n  Billing page: %s\n", {BillingURL});
  if (!RequestID.empty()) s += format("\n  Reference: %s\n", {RequestID});
  return s;
}

// A body that is broken or not an object still gives an error, holding just the request id and the
// raw text; message() then prints the general steps.
std::optional<BillingError> parseBillingError(int status, std::string_view body, const std::string& requestID) {
  if (status != 402) return std::nullopt;
  BillingError e;
  e.RequestID = requestID;
  e.RawDetail = std::string(body);
  auto parsed = json::parse(body);
  if (parsed && parsed->isObject()) {
    const json::Value& o = *parsed;
    // Unlike the members below, `detail` is taken only as a string; with any other type Message
    // stays empty and its line is left out.
    if (const json::Value* d = o.find("detail"); d && d->isString()) e.Message = trim(d->str());
    e.ErrorCode = anyStringField(o, "error");
    e.AvailableTaskBalance = anyStringField(o, "available_task_balance");
    e.TaskBalance = anyStringField(o, "task_balance");
    e.RequiredAction = anyStringField(o, "required_action");
    e.BillingURL = anyStringField(o, "billing_url");
  }
  return e;
}

}  // namespace ks::platform
