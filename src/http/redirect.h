// Which redirects are followed, and with what. Kept apart from the transport
// so that each rule can be checked without a server.
//
//  - 301, 302, 303: followed only for GET and HEAD (a request with a body, or
//    a DELETE, never turns into a GET); otherwise the reply is handed back.
//  - 307, 308: followed with the same method and the body sent again, except
//    for streamed bodies, which cannot be sent twice.
//  - Only http and https targets, and never from https down to http: such a
//    redirect fails the request.
//  - The Authorization header goes only to the scheme, host and port of the
//    original request.
//  - A client that keeps to its origin (Client::sameOriginRedirects) follows
//    only redirects to the scheme, host and port of the original request;
//    any other fails the request, naming the Location.
#pragma once

#include <string>

#include "base/error.h"
#include "base/url.h"

namespace ks::http {

enum class BodyKind { None, Replayable, Stream };

struct RedirectDecision {
  enum class Action { Follow, HandBack, Refuse };
  Action action = Action::HandBack;
  std::string method;  // for Follow
  bool keepBody = false;
  Error refusal;  // for Refuse
};

bool isRedirectStatus(int status);

// `location` is the Location value as the reply gave it, named (redacted) when
// `sameOriginOnly` refuses the redirect.
RedirectDecision decideRedirect(int status, const std::string& method, BodyKind body, const url::URL& from,
                                const url::URL& to, bool sameOriginOnly = false, const std::string& location = {});

// Same scheme, host (without regard to case) and port (defaults filled in).
bool sameOrigin(const url::URL& a, const url::URL& b);

// The Location value resolved against the address it came from.
Result<std::string> resolveLocation(const std::string& base, const std::string& location);

}  // namespace ks::http
