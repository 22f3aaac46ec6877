// The program's HTTP transport: one libcurl easy handle per exchange, a
// process-wide connection cache, the system trust store (or the authorities
// SSL_CERT_FILE and SSL_CERT_DIR of the caller's environment name), proxies
// taken from the caller's environment, redirects followed by our own rules,
// and a total time limit per request combined with the caller's deadline.
//
// What goes on the wire is exactly what the caller put in the Request: no
// User-Agent, no "Accept: */*", no "Expect: 100-continue" and no default
// Content-Type of libcurl's own; the only header added is
// "Accept-Encoding: gzip" (replies are decompressed transparently). Paths are
// sent as built, without dot-segment removal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/reply_text.h"

namespace ks::http {

struct Header {
  std::string name;
  std::string value;
};

// Request or reply headers in order. Names compare without regard to case.
class Headers {
 public:
  // Replaces every earlier entry of that name.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void del(std::string_view name);
  // The first value of that name, "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  const std::vector<Header>& all() const { return list_; }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<Header> list_;
};

// A request body produced while it is sent. read() fills at most n bytes and
// returns how many it wrote, 0 at the end; an error ends the exchange and
// becomes the cause of the transport error.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// Sees the kept reply body while it arrives, e.g. to check it in the time
// spent waiting for the rest. start() begins each reply read (a redirect
// starts another); bytes() gets each piece as it is kept, decoded.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  virtual void start() = 0;
  virtual void bytes(std::string_view piece) = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // A body held in memory; it is sent again when a 307 or 308 is followed.
  std::optional<std::string> body;
  // A streamed body (not owned). Sent with Content-Length when streamLength
  // is 0 or more, in chunks otherwise. Never sent twice, so a redirect is not
  // followed for it.
  BodyReader* stream = nullptr;
  int64_t streamLength = -1;
  // The caller's absolute deadline, if any.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Where the proxy variables and the trust store's (SSL_CERT_FILE,
  // SSL_CERT_DIR) are read; nullptr means no proxy and the system's store.
  const Env* env = nullptr;
  // When set, only this many bytes of the reply body are kept; the rest is
  // not read (the exchange ends there, successfully).
  std::optional<size_t> keepBodyBytes;
  // The same for a reply whose status is not 2xx: a failed call is reported
  // with an excerpt, so reading an endless error page would only cost memory.
  std::optional<size_t> keepFailedBodyBytes;
  // Told of the reply body as it is kept (not owned).
  BodyObserver* observer = nullptr;
  // Credentials the body carries (a device code, an identity token): the
  // transport's errors quote them no more than its Authorization header's.
  Secrets carried;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final reply
  std::string body;
  // Set when the reply's headers arrived but its body could not be read
  // whole (connection lost, time limit); status and headers are still valid.
  Error bodyError;
  // The final reply is a redirect (301, 302, 303, 307, 308 with a Location)
  // that was not followed: the client follows none, or the request's method
  // or body forbade it.
  bool redirectNotFollowed = false;
  // The body was cut at keepBodyBytes or keepFailedBodyBytes: the reply
  // had more.
  bool bodyCut = false;
  // The address of the final exchange.
  std::string url;
};

// A failed exchange: no usable reply. The text reads like
//   Get "http://host/path": context deadline exceeded
// (the query of the address is left out, as signed addresses carry secrets).
class TransportError : public ErrorDetail {
 public:
  std::string op;                 // "Get", "Post", ...
  std::string url;                // without query and fragment
  std::string reason;             // used when inner is empty
  Error inner;                    // the cause, e.g. the body reader's error
  bool timeout = false;           // a time limit ended the exchange
  bool deadlineExceeded = false;  // that limit was the caller's deadline
  bool tooLarge = false;          // the reply passed Client::maxBodyBytes

  std::string message() const override;
  const Error* cause() const override { return inner ? &inner : nullptr; }
};

// Decoded reply bytes one exchange may hold: a body that is endless, or a
// small gzip stream that inflates without end, fails the exchange instead of
// growing the process.
inline constexpr uint64_t kDefaultMaxBodyBytes = uint64_t(1) << 30;
// All header lines of one reply together.
inline constexpr size_t kMaxHeaderBytes = size_t(1) << 20;

class Client {
 public:
  // Total limit for one request (all redirects and reading the reply body
  // included); zero means only the caller's deadline applies.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Follow redirects by the rules in redirect.h (at most maxRedirects).
  bool followRedirects = true;
  int maxRedirects = 10;
  // Follow only redirects to the scheme, host and port of the request: for
  // calls whose body is a secret (a device code, an identity token) that
  // must not be sent again anywhere else, nor a reply from elsewhere taken
  // (the runner's identity token).
  bool sameOriginRedirects = false;
  // Limit on the decoded body of one reply, counted as it arrives; 0 means
  // none. Passing it fails the exchange (TransportError::tooLarge).
  uint64_t maxBodyBytes = kDefaultMaxBodyBytes;

  // Sends the request. A reply of any status is a result; an error means no
  // reply was read (see TransportError). The error quotes nothing of the
  // credentials the request carried (its Authorization header's, its
  // address's user information), wherever a reply put them: a redirect's
  // Location, the address a redirect led to.
  Result<Response> send(const Request& req) const;

 private:
  Result<Response> exchange(const Request& req) const;
};

// Checks a request before anything is sent: the address (http or https with
// a host), the method, header names (HTTP tokens) and values (no CR, LF or
// NUL). send() runs the same check.
Error checkRequest(const Request& req);
// The part of checkRequest that makes a request unbuildable: the method, an
// address that does not parse, the headers. An address that parses but
// names another scheme or no host is left to send(), which reports it as a
// failed exchange ("Get \"ftp://h/x\": unsupported protocol scheme \"ftp\"").
Error checkBuild(const Request& req);
Error checkHeaders(const Headers& h);
bool isToken(std::string_view s);

// A status line as the first line of a reply: "HTTP/<version> <3 digits>",
// then nothing or a space and a reason. nullopt when it is not one.
std::optional<int> parseStatusLine(std::string_view line);
// Whether a final status is a success (2xx); an interim 1xx is not.
constexpr bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
// A Content-Length value: one or more digits, fitting a signed 64-bit number.
std::optional<int64_t> parseContentLength(std::string_view value);

// "60s", "1.5s", "200ms".
std::string formatDuration(std::chrono::milliseconds d);

}  // namespace ks::http
