// Refusals of the platform for reasons of authorisation (401, 403 and some
// 422 replies), read from the reply and turned into guidance for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ks::platform {

// Which kind of credential a failed request carried; shapes the guidance.
enum class CredentialKind : int {
  UserToken = 0,  // the browser-approved development token, or no known prefix
  CI = 1,         // a CI credential from the GitHub OIDC exchange
  OrgKey = 2,     // an organisation API key
};

class AuthError : public ErrorDetail {
 public:
  CredentialKind Credential = CredentialKind::UserToken;  // set by the client
  int StatusCode = 0;                                     // 401, 403 or 422
  std::string Capability;                                 // the capability the operation needed
  std::string Reason;                                     // the auth service's own explanation
  std::string ReasonCode;                                 // machine-readable reason
  std::string RoleName;                                   // carried, not printed
  std::string RequestID;                                  // the reply's x-request-id
  std::string RawDetail;                                  // the whole reply body; carried, not printed

  // The multi-line guidance text beginning "ERROR: ".
  std::string message() const override;
};

// Reads a failed reply as an authorisation refusal; nullopt when it is none
// (other statuses, and 422 replies that are ordinary validation failures).
std::optional<AuthError> parseAuthError(int status, std::string_view body, const std::string& requestID);

}  // namespace ks::platform
