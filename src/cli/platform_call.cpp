/*
 * Turns the outcome of one platform request into printed output and an exit code. The platform and
 * service writers differ only in the predicate they give writeCallResult, which decides whether
 * the reply is echoed ahead of the error. platformCallAt fills a path and hands it to
 * platformCall, which is platformCallHinted without a hint; that one loads the profile, sends the
 * request and applies the same echo rule itself. The workflow resolvers turn a user's reference
 * into the definition id that commands then put in such a path.
 */
#include "cli/platform_call.h"

#include <ostream>
#include <utility>

#include "cli/output.h"
#include "platform/auth_error.h"
#include "platform/billing_error.h"
#include "platform/workflow_ref.h"

namespace ks::cli {
namespace {

// The one report of a call's outcome. `explains` names the errors whose own
// text already says why the platform refused, so their reply is not echoed.
// R is a Response, borrowed or handed over.
template <class R>
int writeCallResult(std::ostream& out, std::ostream& err, const Error& e, R&& r, bool (*explains)(const Error&)) {
  // The success path returns here, so r is forwarded at most once and is never read after it was
  // moved from.
  if (!e) return writeJSON(out, std::forward<R>(r).toJSON());
  // Status 0 means no reply arrived, so there is nothing to echo. The echo's own result is
  // dropped: the exit code is the one writeError gives.
  if (r.StatusCode != 0 && !explains(e)) writeJSON(err, std::forward<R>(r).toJSON());
  return writeError(err, e);
}

// Packs the loose parts into a temporary, which writeCallResult then takes as an rvalue like a
// response handed over.
platform::Response responseOf(int status, const std::string& body, const std::string& text) {
  platform::Response r;
  r.StatusCode = status;
  r.Body = body;
  r.Text = text;
  return r;
}

}  // namespace

int writePlatformCallResult(std::ostream& out, std::ostream& err, const Error& e, int status, const std::string& body,
                            const std::string& text) {
  return writeCallResult(out, err, e, responseOf(status, body, text), isKnownPlatformError);
}

int writePlatformCallResult(std::ostream& out, std::ostream& err, const Error& e, const platform::Response& r) {
  // r is a const lvalue here, so R deduces to a const reference and the forward leaves the
  // caller's response untouched.
  return writeCallResult(out, err, e, r, isKnownPlatformError);
}

int writePlatformCallResult(std::ostream& out, std::ostream& err, const Error& e, platform::Response&& r) {
  return writeCallResult(out, err, e, std::move(r), isKnownPlatformError);
}

int platformCallHinted(const config::Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
                       const std::string& path, const std::optional<json::Value>& body, int hintStatus,
                       const std::string& hintText) {
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());

  auto [resp, e] = platform::Client::New(*profile).Do(ctx, method, path, body);
  if (!e) return writeJSON(out, std::move(resp).toJSON());

  // The text is tested as well as the status because platformCall passes status 0 with an empty
  // hint. Without that test a request that got no reply, also status 0, would count as hinted and
  // print an empty error.
  const bool hinted = !hintText.empty() && resp.StatusCode == hintStatus;
  // A hint replaces the error's own text, so a hinted auth or billing refusal is echoed too;
  // otherwise the platform's reason would be lost.
  if (resp.StatusCode != 0 && (hinted || !isKnownPlatformError(e))) writeJSON(err, std::move(resp).toJSON());
  return hinted ? writeError(err, hintText) : writeError(err, e);
}

int platformCall(const config::Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
                 const std::string& path, const std::optional<json::Value>& body) {
  return platformCallHinted(ctx, out, err, method, path, body, 0, "");
}

int platformCallAt(const config::Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
                   const std::string& tmpl, const platform::PathValues& values,
                   const std::optional<json::Value>& body) {
  auto path = platform::FillPath(tmpl, values);
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, method, *path, body);
}

bool isKnownPlatformError(const Error& e) { return e.is<platform::AuthError>() || e.is<platform::BillingError>(); }

bool isAuthError(const Error& e) { return e.is<platform::AuthError>(); }

Result<std::string> resolveWorkflowRef(const config::Context& ctx, const std::string& ref) {
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return profile.error();
  auto res = platform::ResolveWorkflowRef(ctx, ref, *profile);
  if (!res) return res.error();
  return res->DefinitionID;
}

Checked<std::string> resolveWorkflowForCLI(const config::Context& ctx, const std::string& ref, std::ostream& err) {
  auto id = resolveWorkflowRef(ctx, ref);
  if (!id) {
    writeError(err, id.error());
    return Failure{FailureKind::Failure};
  }
  return std::move(*id);
}

int writeServiceCallResult(std::ostream& out, std::ostream& err, const Error& e, int status, const std::string& body,
                           const std::string& text) {
  return writeCallResult(out, err, e, responseOf(status, body, text), isAuthError);
}

int writeServiceCallResult(std::ostream& out, std::ostream& err, const Error& e, const platform::Response& r) {
  return writeCallResult(out, err, e, r, isAuthError);
}

}  // namespace ks::cli
