#include "platform/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/piece_pipe.h"
#include "base/reply_text.h"
#include "base/strings.h"
#include "json/stream_check.h"
#include "platform/billing_error.h"
#include "platform/client_internal.h"
#include "http/http.h"

namespace ks::platform {
namespace {

constexpr std::chrono::seconds kRequestLimit{60};

// What a signed upload must not take from the platform's header list: the
// transport sets these itself, and a stray one would corrupt the framing.
bool isFramingHeader(std::string_view name) {
  static const char* kFraming[] = {"host", "content-length", "transfer-encoding", "connection", "expect"};
  std::string lower = toLower(trim(name));
  for (const char* f : kFraming)
    if (lower == f) return true;
  return false;
}

// A file read into a request body with its declared length.
class FileBody : public http::BodyReader {
 public:
  FileBody(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return pathError("read", path_, errno);
    }
  }

 private:
  int fd_;
  std::string path_;
};

// Checks a reply's syntax while it arrives: a large reply is then read once
// by the check, in the time spent waiting for the network, instead of in a
// second pass after the last byte. Past its first megabytes the check runs
// on a thread of its own, so that receiving a reply is not slowed down to
// the speed of checking it.
class ReplyCheck : public http::BodyObserver {
 public:
  void start() override {
    pipe_.reset();
    piped_ = false;
    check_.reset();
    seen_ = 0;
  }
  void bytes(std::string_view piece) override {
    seen_ += piece.size();
    if (!piped_ && seen_ > kAlone) {
      piped_ = true;
      try {
        pipe_ = std::make_unique<PiecePipe>([this](std::string_view block) { check_.feed(block); });
      } catch (const std::exception&) {
        // No thread to be had: the check goes on here.
      }
    }
    if (pipe_) {
      pipe_->push(piece);
    } else {
      check_.feed(piece);
    }
  }
  // The verdict on `body`, when it is what was seen.
  std::optional<bool> verdictOn(const std::string& body) {
    if (pipe_) pipe_->finish();
    if (seen_ != body.size()) return std::nullopt;
    return check_.valid();
  }

 private:
  static constexpr size_t kAlone = size_t(8) << 20;

  json::StreamCheck check_;
  size_t seen_ = 0;
  bool piped_ = false;  // a thread was asked for (and maybe refused)
  // Declared after the check it feeds, so that it is gone first.
  std::unique_ptr<PiecePipe> pipe_;
};

}  // namespace

http::Request platformRequest(const config::Context& ctx, std::string method, std::string address) {
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(address);
  req.deadline = ctx.deadline;
  req.env = &ctx.environment();
  // One byte past the excerpt tells a cut reply from one that fits.
  req.keepFailedBodyBytes = kReplyExcerptBytes + 1;
  return req;
}

namespace {

uint64_t positiveBytes(const Env& env, std::string_view name, uint64_t fallback) {
  std::string text = env.trimmed(name);
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
  uint64_t n = std::stoull(text);
  return n > 0 ? n : fallback;
}

}  // namespace

ReplyLimits replyLimitsOf(const config::Context& ctx) {
  ReplyLimits l;
  l.replyBytes = positiveBytes(ctx.environment(), "KS_MAX_REPLY_BYTES", l.replyBytes);
  l.listingBytes = positiveBytes(ctx.environment(), "KS_MAX_LISTING_BYTES", l.listingBytes);
  return l;
}

http::Client limited(http::Client c, const config::Context& ctx) {
  c.maxBodyBytes = replyLimitsOf(ctx).replyBytes;
  return c;
}

Error pathError(const std::string& op, const std::string& path, int err) {
  return errorf(op + " " + path + ": " + errnoText(err));
}

json::Value Response::toJSON() const& {
  json::Value v = json::Value::record();
  v.set("status_code", StatusCode);
  if (!Body.empty())
    v.set("body", BodyChecked ? json::Value::validatedRaw(Body) : json::Value::raw(Body));
  else if (!Text.empty())
    v.set("text", Text);
  return v;
}

json::Value Response::toJSON() && {
  json::Value v = json::Value::record();
  v.set("status_code", StatusCode);
  if (!Body.empty())
    v.set("body", BodyChecked ? json::Value::validatedRaw(std::move(Body)) : json::Value::raw(std::move(Body)));
  else if (!Text.empty())
    v.set("text", std::move(Text));
  return v;
}

CredentialKind credentialKindOf(const config::Profile& p) {
  std::string kind = p.PinnedCredentialKind();
  if (kind == "ci") return CredentialKind::CI;
  if (kind == "org_key") return CredentialKind::OrgKey;
  return CredentialKind::UserToken;
}

std::string joinAddress(const std::string& baseURL, const std::string& path) {
  return trimTrailingSlashes(baseURL) + path;
}

void applyPrincipalHeaders(http::Headers& h, const config::Profile& p) {
  h.set("Accept", "application/json");
  h.set("Authorization", "Bearer " + p.Token);
  if (!isBlank(p.TenantID)) h.set("x-tenant-id", p.TenantID);
  if (!isBlank(p.OrgID)) h.set("x-enterprise-id", p.OrgID);
}

Secrets sentBy(const config::Profile& p) {
  Secrets s(p.Token);
  s.addUserInfoOf(p.BaseURL);
  return s;
}

std::string responseExcerpt(const Response& r) {
  // The reply's texts were redacted as it was read (readResponse).
  if (!r.Body.empty()) return replyExcerpt(r.Body, Secrets());
  if (r.TextIsExcerpt) return r.Text;
  if (isBlank(r.Text)) return "empty response body";
  return replyExcerpt(r.Text, Secrets());
}

std::pair<Response, Error> readResponse(http::Response&& reply, CredentialKind kind, const Secrets& sent,
                                        bool redirectIsFailure, std::optional<bool> bodyValid) {
  if (reply.bodyError) return {Response{}, wrap("read response: ", reply.bodyError)};
  Response res;
  res.StatusCode = reply.status;
  // Whatever the reply quotes of what the request carried is gone before
  // anything reads it: every text of it that is printed, as a result, an
  // envelope, an error or a tool's result, comes from here.
  if (reply.bodyCut) {
    // Only the start of the reply was read: it is no JSON value, and the
    // text says that it is cut.
    res.Text = replyExcerpt(reply.body, sent, true);
    res.TextIsExcerpt = true;
  } else if (bodyValid ? *bodyValid : !json::validate(reply.body)) {
    res.Body = std::move(reply.body);
    redactSecrets(res.Body, sent, ReplyForm::JSON);
    res.BodyChecked = true;
  } else {
    res.Text = std::move(reply.body);
    redactSecrets(res.Text, sent, ReplyForm::Text);
  }

  if (res.StatusCode < 400) {
    if (redirectIsFailure && reply.redirectNotFollowed)
      return {std::move(res), errorf(format("platform returned HTTP %d: %s", {res.StatusCode, responseExcerpt(res)}))};
    return {std::move(res), Error()};
  }
  // The reference an auth or billing error prints is the reply's too.
  std::string requestID = reply.headers.get("x-request-id");
  redactSecrets(requestID, sent, ReplyForm::Text);
  std::string_view raw = res.Body.empty() ? std::string_view(res.Text) : std::string_view(res.Body);
  if (auto auth = parseAuthError(res.StatusCode, raw, requestID)) {
    auth->Credential = kind;
    return {std::move(res), makeError<AuthError>(std::move(*auth))};
  }
  if (auto billing = parseBillingError(res.StatusCode, raw, requestID))
    return {std::move(res), makeError<BillingError>(std::move(*billing))};
  return {std::move(res), errorf(format("platform returned HTTP %d: %s", {res.StatusCode, responseExcerpt(res)}))};
}

// Paths are sent exactly as built, glued to the base URL. One without its
// leading "/" could go on the base's host name ("@other.example/...") and
// carry the bearer token to another host; a "." or ".." segment (an id of
// that value placed into a template) would make the server resolve the
// request to another resource. Every caller's path is checked here, once.
Error checkRequestPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return errorf(format("request path must begin with \"/\": %s", {path}));
  std::string_view p(path);
  p = p.substr(0, p.find_first_of("?#"));
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    std::string_view seg = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg == "." || seg == "..") return errorf(format("invalid path segment %q", {seg}));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

Client::Client(config::Profile p) : profile_(std::move(p)) {
  http_.timeout = kRequestLimit;
  http_.followRedirects = true;
  statusHTTP_.timeout = kRequestLimit;
  statusHTTP_.followRedirects = false;
}

Client Client::New(config::Profile profile) { return Client(std::move(profile)); }

Client Client::NewKeepingToOrigin(config::Profile profile) {
  Client c(std::move(profile));
  c.http_.sameOriginRedirects = true;
  return c;
}

std::pair<Response, Error> Client::Do(const config::Context& ctx, const std::string& method, const std::string& path,
                                      const std::optional<json::Value>& body) const {
  if (Error e = profile_.Validate()) return {Response{}, e};
  if (Error e = checkRequestPath(path)) return {Response{}, e};
  if (!body || body->isNull()) return send(ctx, method, path, std::nullopt);
  auto enc = json::encodeCompact(*body);
  if (!enc) return {Response{}, wrap("encode request body: ", enc.error())};
  return send(ctx, method, path, std::move(*enc));
}

std::pair<Response, Error> Client::DoEncoded(const config::Context& ctx, const std::string& method,
                                             const std::string& path, std::string compactBody) const {
  if (Error e = profile_.Validate()) return {Response{}, e};
  if (Error e = checkRequestPath(path)) return {Response{}, e};
  return send(ctx, method, path, std::move(compactBody));
}

std::pair<Response, Error> Client::send(const config::Context& ctx, const std::string& method, const std::string& path,
                                        std::optional<std::string> body) const {
  http::Request req = platformRequest(ctx, method, joinAddress(profile_.BaseURL, path));
  applyPrincipalHeaders(req.headers, profile_);
  if (body) {
    req.headers.set("Content-Type", "application/json");
    req.body = std::move(body);
  }
  if (Error e = http::checkBuild(req)) return {Response{}, wrap("build request: ", e)};
  ReplyCheck check;
  req.observer = &check;
  auto reply = limited(http_, ctx).send(req);
  if (!reply) return {Response{}, wrap("platform request failed: ", reply.error())};
  std::optional<bool> valid = check.verdictOn(reply->body);
  return readResponse(std::move(*reply), credentialKindOf(profile_), sentBy(profile_), true, valid);
}

std::pair<int, Error> Client::GetStatus(const config::Context& ctx, const std::string& path) const {
  if (Error e = profile_.Validate()) return {0, e};
  if (Error e = checkRequestPath(path)) return {0, e};
  http::Request req = platformRequest(ctx, "GET", joinAddress(profile_.BaseURL, path));
  applyPrincipalHeaders(req.headers, profile_);
  req.keepBodyBytes = kReplyExcerptBytes;
  if (Error e = http::checkBuild(req)) return {0, wrap("build status request: ", e)};
  auto reply = statusHTTP_.send(req);
  if (!reply) return {0, wrap("platform status request failed: ", reply.error())};
  return {reply->status, Error()};
}

Error Client::PutFileToURL(const config::Context& ctx, const std::string& url, const std::string& filePath,
                           const std::map<std::string, std::string>& headers) const {
  // Non-blocking only for the open itself, so that a FIFO cannot hang it.
  UniqueFd fd(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return wrap("open upload file " + filePath + ": ", pathError("open", filePath, errno));
  return PutFileToURL(ctx, url, fd.get(), filePath, headers);
}

Error Client::PutFileToURL(const config::Context& ctx, const std::string& url, int fd, const std::string& filePath,
                           const std::map<std::string, std::string>& headers) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return wrap("stat upload file " + filePath + ": ", pathError("stat", filePath, errno));
  if (S_ISDIR(st.st_mode)) return errorf(format("upload path %s is a directory", {filePath}));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::lseek(fd, 0, SEEK_SET) < 0)
    return wrap("stat upload file " + filePath + ": ", pathError("seek", filePath, errno));

  FileBody body(fd, filePath);
  http::Request req = platformRequest(ctx, "PUT", url);
  for (const auto& [name, value] : headers) {
    if (isBlank(name) || isBlank(value) || isFramingHeader(name)) continue;
    req.headers.set(name, value);
  }
  req.stream = &body;
  req.streamLength = static_cast<int64_t>(st.st_size);
  if (Error e = http::checkBuild(req)) return wrap("build signed upload request: ", e);

  // A signed address is used as given: its redirects are not followed.
  http::Client uploader = limited(http_, ctx);
  uploader.followRedirects = false;
  auto reply = uploader.send(req);
  if (!reply) return wrap("signed upload failed: ", reply.error());
  Secrets sent = sentBy(profile_);
  sent.addUserInfoOf(url);
  auto [res, err] = readResponse(std::move(*reply), credentialKindOf(profile_), sent, false);
  if (err) return wrapText(format("signed upload returned HTTP %d: %s", {res.StatusCode, err.message()}), err);
  if (!http::isSuccessStatus(res.StatusCode))
    return errorf(format("signed upload returned HTTP %d: %s", {res.StatusCode, responseExcerpt(res)}));
  return {};
}

}  // namespace ks::platform
