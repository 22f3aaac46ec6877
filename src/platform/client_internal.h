// Pieces of the platform client shared by its source files and their tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/reply_text.h"
#include "base/unique_fd.h"
#include "config/context.h"
#include "config/profile.h"
#include "http/http.h"
#include "platform/auth_error.h"
#include "platform/client.h"

namespace ks::platform {

CredentialKind credentialKindOf(const config::Profile& p);
// A request bound to the context's deadline and proxy environment; a
// failed reply is read only as far as its excerpt.
http::Request platformRequest(const config::Context& ctx, std::string method, std::string address);
// The client with the context's reply limit.
http::Client limited(http::Client c, const config::Context& ctx);
// The base URL without its trailing slashes, then the path unchanged.
std::string joinAddress(const std::string& baseURL, const std::string& path);
// Refuses a path that does not begin with "/" and one whose segments
// (before any query) include "." or "..".
Error checkRequestPath(const std::string& path);
// Accept, Authorization, x-tenant-id and x-enterprise-id from the profile.
void applyPrincipalHeaders(http::Headers& h, const config::Profile& p);

// The reply as a Response and, for a status of 400 or more, the matching
// error. An unfollowed redirect counts as a failure when
// redirectIsFailure is set (the client was asked to follow, and following
// would have been unsafe).
// bodyValid, when given, is the syntax verdict on the body already reached
// while it arrived; otherwise the body is checked here.
// `sent` is what the request carried that the reply must not show: its
// quotes are redacted from the Response and so from every error made of it.
std::pair<Response, Error> readResponse(http::Response&& reply, CredentialKind kind, const Secrets& sent,
                                        bool redirectIsFailure, std::optional<bool> bodyValid = std::nullopt);
// The credentials a request made from the profile carries: its token and
// the user information of its base URL.
Secrets sentBy(const config::Profile& p);
// The excerpt of a reply read by readResponse (replyExcerpt).
std::string responseExcerpt(const Response& r);

// "open <path>: no such file or directory" and the like.
Error pathError(const std::string& op, const std::string& path, int err);

using ks::UniqueFd;

struct OpenedUpload {
  MultipartFile file;
  UniqueFd fd;
};

// A second descriptor of the upload file's held one, at its start, checked
// (regular file, same file as validated, size limit).
Result<OpenedUpload> openMultipartFile(const MultipartFile& f);

// Content-Disposition value of a file part: form-data with filename and name,
// each a bare token, a quoted string, or in the RFC 2231 extended form.
std::string fileDisposition(const std::string& fieldName, const std::string& fileName);
// Content-Disposition value of a text field.
std::string fieldDisposition(const std::string& name);
std::string randomBoundary();

// The multipart/form-data body, produced while it is sent: the non-blank
// text fields, then each file part, then the closing delimiter. The files
// are closed as soon as each is sent, and all of them when the body is
// destroyed, whatever happened.
class MultipartBody : public http::BodyReader {
 public:
  MultipartBody(std::string boundary, const std::map<std::string, std::string>& fields,
                std::vector<OpenedUpload> files);
  Result<size_t> read(char* buf, size_t n) override;
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  bool stageNext();
  std::string partStart();

  std::string boundary_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<OpenedUpload> files_;
  size_t nextField_ = 0;
  size_t nextFile_ = 0;
  std::string pending_;
  size_t pendingAt_ = 0;
  OpenedUpload* sending_ = nullptr;  // the file whose bytes are being copied
  int64_t sentBytes_ = 0;
  bool wrotePart_ = false;
  bool closed_ = false;
  bool done_ = false;
};

}  // namespace ks::platform
