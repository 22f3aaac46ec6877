// The platform HTTP client: one Client per platform operation.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "config/context.h"
#include "config/profile.h"
#include "http/http.h"
#include "json/json.h"

namespace ks::platform {

// A platform reply. Body holds the raw reply bytes when the whole reply is
// one valid JSON value (white space around it allowed); otherwise Text holds
// the reply as text. An empty reply sets neither.
struct Response {
  int StatusCode = 0;  // 0 when no reply was read
  std::string Body;    // raw JSON, exactly as received
  std::string Text;
  // Set where the body was checked as it arrived, so printing it does not
  // check it again.
  bool BodyChecked = false;
  // Set where only the start of the body was read: Text is its excerpt
  // already, quoted as it is.
  bool TextIsExcerpt = false;

  // The response envelope: status_code, then body (raw) or text. The rvalue
  // form hands the body over instead of copying it.
  json::Value toJSON() const&;
  json::Value toJSON() &&;
};

struct MultipartFile {
  std::string FieldName;  // blank: "files"
  std::string Path;
  std::string FileName;                     // blank: last element of Path
  std::string ContentType;                  // blank: "application/octet-stream"
  std::optional<struct stat> ExpectedInfo;  // same device and inode required
  // The file opened already by the walk that judged it (the one gate of a
  // user-named path, the MCP upload roots' walk): sent from this descriptor
  // (from its start), never opened by name. Required: a file without it is
  // refused.
  std::shared_ptr<UniqueFd> Held;
  int64_t MaxBytes = 0;  // <= 0: no limit
};

// How much of the platform's replies a run holds. The defaults bound what a
// misbehaving server can make the program hold; KS_MAX_REPLY_BYTES and
// KS_MAX_LISTING_BYTES (a positive whole number of bytes) change them.
struct ReplyLimits {
  // Decoded bytes of one reply.
  uint64_t replyBytes = http::kDefaultMaxBodyBytes;
  // Bytes a listing gathered over many pages may hold in all.
  uint64_t listingBytes = uint64_t(256) << 20;
};
ReplyLimits replyLimitsOf(const config::Context& ctx);

class Client {
 public:
  // Holds a copy of the profile; checks nothing.
  static Client New(config::Profile profile);
  // The same for a service whose calls follow no redirect off its scheme,
  // host and port (the auth service: its bodies are credentials).
  static Client NewKeepingToOrigin(config::Profile profile);

  // One request with an optional JSON body (nullopt or a null Value sends no
  // body). The Response comes back beside the error: status 0 and empty when
  // no reply was read, the reply otherwise (also for failed statuses), so
  // callers can print what the platform said.
  std::pair<Response, Error> Do(const config::Context& ctx, const std::string& method, const std::string& path,
                                const std::optional<json::Value>& body = std::nullopt) const;
  // As Do, for a body that is already the compact JSON text Do would send
  // (encodeCompact's form): sent as given, neither checked nor copied, so a
  // large document is not encoded a second time.
  std::pair<Response, Error> DoEncoded(const config::Context& ctx, const std::string& method, const std::string& path,
                                       std::string compactBody) const;
  std::pair<int, Error> GetStatus(const config::Context& ctx, const std::string& path) const;
  std::pair<Response, Error> DoMultipart(const config::Context& ctx, const std::string& path,
                                         const std::map<std::string, std::string>& fields,
                                         const std::vector<MultipartFile>& files) const;
  Error PutFileToURL(const config::Context& ctx, const std::string& url, const std::string& filePath,
                     const std::map<std::string, std::string>& headers) const;
  // The same for the file open at `fd` (`shown` in messages), sent from its
  // start; the descriptor stays the caller's.
  Error PutFileToURL(const config::Context& ctx, const std::string& url, int fd, const std::string& shown,
                     const std::map<std::string, std::string>& headers) const;

  const std::string& BaseURL() const { return profile_.BaseURL; }
  const config::Profile& profile() const { return profile_; }

 private:
  explicit Client(config::Profile p);
  std::pair<Response, Error> send(const config::Context& ctx, const std::string& method, const std::string& path,
                                  std::optional<std::string> body) const;
  config::Profile profile_;
  http::Client http_;        // follows redirects; 60 s per request
  http::Client statusHTTP_;  // never follows a redirect; 60 s per request
};

}  // namespace ks::platform
