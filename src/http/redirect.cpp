/*
 * Turns a reply's status and Location into a decision to follow, hand back or refuse.
 * resolveLocation makes the Location absolute, and decideRedirect judges the parsed result by
 * status, method and body first and by target afterwards. Neither sends anything.
 */
#include "http/redirect.h"

#include "http/curl_api.h"

#include <memory>

#include "base/strings.h"

namespace ks::http {
namespace {

std::string defaultPort(const url::URL& u) {
  std::string p = u.Port();
  if (!p.empty()) return p;
  if (u.Scheme == "https") return "443";
  if (u.Scheme == "http") return "80";
  return "";
}

}  // namespace

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectDecision decideRedirect(int status, const std::string& method, BodyKind body, const url::URL& from,
                                const url::URL& to, bool sameOriginOnly, const std::string& location) {
  // The action starts as HandBack, so each early return that sets no action gives the reply to the
  // caller: a POST answered with 302 ends that way.
  RedirectDecision d;
  if (status == 301 || status == 302 || status == 303) {
    if (method != "GET" && method != "HEAD") return d;  // handed back
    d.method = method;
    d.keepBody = false;
  } else if (status == 307 || status == 308) {
    if (body == BodyKind::Stream) return d;
    d.method = method;
    d.keepBody = body == BodyKind::Replayable;
  } else {
    return d;
  }
  // Tested before the scheme rules, so under sameOriginOnly a step from https to http is reported
  // as another origin, with the redacted Location.
  if (sameOriginOnly && !sameOrigin(from, to)) {
    d.action = RedirectDecision::Action::Refuse;
    d.refusal = errorf("redirect to another origin refused: Location " + quote(url::RedactURL(location)));
    return d;
  }
  if (to.Scheme != "http" && to.Scheme != "https") {
    d.action = RedirectDecision::Action::Refuse;
    d.refusal = errorf("redirect to unsupported protocol scheme " + quote(to.Scheme) + " refused");
    return d;
  }
  if (from.Scheme == "https" && to.Scheme == "http") {
    d.action = RedirectDecision::Action::Refuse;
    d.refusal = errorf("redirect from https to http refused");
    return d;
  }
  if (to.Host.empty()) {
    d.action = RedirectDecision::Action::Refuse;
    d.refusal = errorf("redirect to an address without a host refused");
    return d;
  }
  d.action = RedirectDecision::Action::Follow;
  return d;
}

bool sameOrigin(const url::URL& a, const url::URL& b) {
  return a.Scheme == b.Scheme && toLower(a.Hostname()) == toLower(b.Hostname()) && defaultPort(a) == defaultPort(b);
}

Result<std::string> resolveLocation(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&lib::urlCleanup)> h(lib::url(), lib::urlCleanup);
  if (!h) return errorf("out of memory");
  // Other schemes are let through here so that decideRedirect can refuse them with its own
  // message.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (lib::urlSet(h.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return errorf("invalid request address");
  if (CURLUcode rc = lib::urlSet(h.get(), CURLUPART_URL, location.c_str(), flags); rc != CURLUE_OK)
    return errorf("invalid redirect location " + quote(location) + ": " + lib::urlStrerror(rc));
  char* out = nullptr;
  if (lib::urlGet(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out)
    return errorf("invalid redirect location " + quote(location));
  // The text is copied before libcurl's buffer is released; the handle itself is released by h on
  // every return.
  std::string s(out);
  lib::free(out);
  return s;
}

}  // namespace ks::http
