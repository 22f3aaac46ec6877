// The shared ways of making one platform call and printing what came back:
// the response envelope on standard output on success; on failure the
// platform's reply (when there was one) and then the error object on
// standard error.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/error.h"
#include "cli/failure.h"
#include "config/context.h"
#include "json/json.h"
#include "platform/client.h"
#include "platform/path.h"

namespace ks::cli {

// Prints the outcome of a call the caller made itself. The reply is echoed
// on standard error before the error object only when the platform answered
// (status not 0) and the error is not an AuthError or BillingError, whose
// guidance text already explains the refusal. Returns the exit code.
int writePlatformCallResult(std::ostream& out, std::ostream& err, const Error& e, int status, const std::string& body,
                            const std::string& text);
int writePlatformCallResult(std::ostream& out, std::ostream& err, const Error& e, const platform::Response& r);
// As above, handing the body over instead of copying it.
int writePlatformCallResult(std::ostream& out, std::ostream& err, const Error& e, platform::Response&& r);

// Prints the outcome of a call to one of the platform's other services
// (trace, identity). Success: the response envelope on standard output, 0.
// Failure: the envelope on standard error when a reply arrived (status not 0)
// and the error is not, and wraps no, AuthError; then the error object; 1.
// Unlike writePlatformCallResult, a BillingError's reply is echoed too.
int writeServiceCallResult(std::ostream& out, std::ostream& err, const Error& e, int status, const std::string& body,
                           const std::string& text);
int writeServiceCallResult(std::ostream& out, std::ostream& err, const Error& e, const platform::Response& r);

// Loads the profile from the context's Store, sends one request and prints
// its outcome. When the reply's status equals hintStatus and hintText is not
// empty, the reply is always echoed and hintText replaces the error's text.
// The path is sent as given: callers build it with platform::FillPath.
int platformCallHinted(const config::Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
                       const std::string& path, const std::optional<json::Value>& body, int hintStatus,
                       const std::string& hintText);
int platformCall(const config::Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
                 const std::string& path, const std::optional<json::Value>& body = std::nullopt);
// platformCall on a path template filled by platform::FillPath; values that
// cannot fill it are an error object (exit 1) and nothing is sent.
int platformCallAt(const config::Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
                   const std::string& tmpl, const platform::PathValues& values,
                   const std::optional<json::Value>& body = std::nullopt);

// True when the error is, or wraps, an AuthError or a BillingError.
bool isKnownPlatformError(const Error& e);
// True when the error is, or wraps, an AuthError.
bool isAuthError(const Error& e);

// The definition id for a workflow reference (UUID, exact name or slug),
// writing nothing.
Result<std::string> resolveWorkflowRef(const config::Context& ctx, const std::string& ref);
// As resolveWorkflowRef; on failure the error object is already written to
// err (a Failure of kind Failure).
Checked<std::string> resolveWorkflowForCLI(const config::Context& ctx, const std::string& ref, std::ostream& err);

}  // namespace ks::cli
