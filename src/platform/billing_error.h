// Refusals of the platform for reasons of billing (402 replies).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/json.h"

namespace ks::platform {

class BillingError : public ErrorDetail {
 public:
  int StatusCode = 402;
  std::string ErrorCode;             // error, e.g. "billing_insufficient_tasks"
  std::string Message;               // detail, when a string
  std::string AvailableTaskBalance;  // available_task_balance
  std::string TaskBalance;           // task_balance
  std::string RequiredAction;        // required_action: "top_up", "retry_later", "contact_support", ...
  std::string BillingURL;            // billing_url
  std::string RequestID;             // the reply's x-request-id
  std::string RawDetail;             // the whole reply body; carried, not printed

  // AvailableTaskBalance when not empty, else TaskBalance.
  std::string balance() const;
  // The multi-line guidance text beginning "ERROR: ".
  std::string message() const override;
};

// Every 402 is a billing refusal, whatever its body; other statuses give
// nullopt.
std::optional<BillingError> parseBillingError(int status, std::string_view body, const std::string& requestID);

// An object member as text: a string trimmed, a number in its shortest form
// (exponent form below 1e-4 and from 1e6 on, as in 1e+06), else "".
std::string anyStringField(const json::Value& object, std::string_view key);

}  // namespace ks::platform
