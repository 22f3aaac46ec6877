#include "http/curl_api.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "base/huge_pages.h"
#include "base/prefault.h"
#include "base/reply_text.h"
#include "base/strings.h"
#include "base/url.h"
#include "http/http.h"
#include "http/proxy.h"
#include "http/redirect.h"

namespace ks::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global state and the connection cache every exchange shares.
// Both live for the whole process; the locks make the cache safe for the
// few places where two threads send at once.
class Shared {
 public:
  Shared() {
    lib::globalInit(CURL_GLOBAL_DEFAULT);
    share_ = lib::shareInit();
    if (!share_) return;
    lib::shareSetopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    lib::shareSetopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    lib::shareSetopt(share_, CURLSHOPT_USERDATA, this);
    lib::shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    lib::shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    lib::shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mu_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->mu_[index(data)].unlock(); }
  static size_t index(curl_lock_data d) { return std::min<size_t>(static_cast<size_t>(d), CURL_LOCK_DATA_LAST); }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> mu_;
};

Shared& shared() {
  static Shared s;
  return s;
}

std::string opName(const std::string& method) {
  if (method.empty()) return "Get";
  return method.substr(0, 1) + toLower(method.substr(1));
}

std::string withoutQuery(const std::string& u) { return u.substr(0, u.find_first_of("?#")); }

Error transportError(const std::string& method, const std::string& address, std::string reason, Error cause = {},
                     bool timeout = false, bool deadline = false, bool tooLarge = false) {
  auto e = std::make_shared<TransportError>();
  e->op = opName(method);
  // The address may carry a password in its user information, and the
  // reason may quote it (a parse error): an error is printed, so neither
  // keeps it.
  e->url = url::RedactURL(withoutQuery(address));
  e->reason = url::RedactURLsIn(reason);
  e->inner = std::move(cause);
  e->timeout = timeout;
  e->deadlineExceeded = deadline;
  e->tooLarge = tooLarge;
  return Error(std::move(e));
}

constexpr long kReceiveBufferBytes = 512L * 1024;

// Where the certificates of the authorities a TLS peer must be signed by
// come from, as OpenSSL's own clients take them: SSL_CERT_FILE, set and not
// empty, takes the place of the system's bundle, and SSL_CERT_DIR of its
// folder of hashed certificates (a list separated by ":"); either alone
// leaves the other of the system's in use. Verification stays on.
struct TrustStore {
  std::string file;
  std::string dir;
};

TrustStore trustStoreFrom(const Env* env) {
  if (!env) return {};
  return {env->get("SSL_CERT_FILE"), env->get("SSL_CERT_DIR")};
}

// The name OpenSSL looks a certificate or revocation list up by in a folder
// of hashed certificates: eight hexadecimal digits, ".", an optional "r" and
// a number.
bool isHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (char c : name.substr(0, 8))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  std::string_view n = name.substr(9);
  if (n.starts_with('r')) n.remove_prefix(1);
  return !n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos;
}

// A bundle that is no regular file, or a folder of the list that is no
// folder or that holds a hashed name that is no regular file, is refused before the request: the TLS library opens the
// bundle with a blocking read before any deadline applies, so a FIFO there would hold every command until something
// wrote to it. What is missing is left to the library, which refuses it itself.
std::string trustStoreFault(const TrustStore& trust) {
  struct stat st {};
  if (!trust.file.empty() && ::stat(trust.file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return "SSL_CERT_FILE " + trust.file + " is not a regular file";
  for (const std::string& dir : split(trust.dir, ":")) {
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return "SSL_CERT_DIR " + dir + " is not a folder";
    // The library opens a certificate of the folder by its hashed name the
    // same way, when a peer's issuer has that hash.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), &::closedir);
    if (!folder) continue;
    while (const struct dirent* e = ::readdir(folder.get())) {
      const std::string_view name = e->d_name;
      if (!isHashedName(name)) continue;
      const std::string entry = dir + "/" + std::string(name);
      if (::stat(entry.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return "SSL_CERT_DIR " + dir + " holds " + std::string(name) + ", which is not a regular file";
    }
  }
  return {};
}

// One request/reply on one easy handle.
struct Exchange {
  // In.
  std::string method;
  std::string address;
  const Headers* headers = nullptr;
  const std::string* body = nullptr;
  BodyReader* stream = nullptr;
  int64_t streamLength = -1;
  std::optional<size_t> keepBodyBytes;
  std::optional<size_t> keepFailedBodyBytes;
  BodyObserver* observer = nullptr;
  uint64_t maxBodyBytes = 0;
  std::string proxy;
  TrustStore trust;
  long timeoutMs = 0;

  // Out.
  CURL* easy = nullptr;
  int status = 0;
  Headers replyHeaders;
  std::string replyBody;
  bool expectStatus = true;  // the next header line starts a reply
  bool finalHeaders = false;
  size_t headerBytes = 0;
  std::optional<int64_t> contentLength;
  uint64_t bodyBytes = 0;  // decoded, kept or not
  bool stoppedReading = false;
  bool tooLarge = false;
  bool reserved = false;
  std::string fault;  // why the reply was refused while it arrived
  Error readerError;
  // Ahead of a large body in its reserved buffer; declared after the
  // buffer, so that it stops before the buffer can go.
  std::unique_ptr<Prefaulter> prefault;
};

// What a hostile reply may put into an error text.
std::string excerpt(std::string_view s) {
  constexpr size_t kMax = 64;
  if (s.size() <= kMax) return quote(s);
  return quote(s.substr(0, kMax)) + "...";
}

size_t refuse(Exchange* ex, std::string why) {
  if (ex->fault.empty()) ex->fault = std::move(why);
  return 0;  // anything but the size given makes libcurl end the exchange
}

size_t onHeader(char* data, size_t size, size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  const size_t total = size * n;
  ex->headerBytes += total;
  if (ex->headerBytes > kMaxHeaderBytes)
    return refuse(ex, "reply headers exceed the " + byteSize(kMaxHeaderBytes) + " limit");
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (ex->expectStatus) {
    // Only the first line of a reply is its status line; a header line that
    // merely looks like one later on is an ordinary (malformed) header.
    ex->expectStatus = false;
    auto status = parseStatusLine(line);
    if (!status) return refuse(ex, "malformed HTTP status line " + excerpt(line));
    ex->status = *status;
    ex->replyHeaders = Headers();
    ex->finalHeaders = false;
    ex->contentLength.reset();
    return total;
  }
  if (line.empty()) {
    if (ex->status >= 200)
      ex->finalHeaders = true;
    else
      ex->expectStatus = true;  // an interim 1xx reply ended; the real one follows
    return total;
  }
  // Trailers of a chunked body never join the reply's headers.
  if (ex->finalHeaders) return total;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return total;
  std::string name(line.substr(0, colon));
  std::string value = trim(line.substr(colon + 1));
  if (toLower(name) == "content-length") {
    auto length = parseContentLength(value);
    if (!length) return refuse(ex, "invalid Content-Length header " + excerpt(value));
    if (ex->contentLength && *ex->contentLength != *length) return refuse(ex, "conflicting Content-Length headers");
    ex->contentLength = length;
  }
  ex->replyHeaders.add(std::move(name), std::move(value));
  return total;
}

// Past this size a growing body's buffer is not doubled again but reserved
// once up to its limit: doubling copies the old buffer into the new, so just
// under a 1 GiB cap the process would hold twice the body. The reservation
// costs address space only; pages are touched as the body fills them.
constexpr size_t kReserveLimitAbove = size_t(4) << 20;
// Bodies below this are faulted in by their writer: a thread costs more.
constexpr size_t kPrefaultAbove = size_t(8) << 20;

// Room for n bytes of body at once: the buffer gets its final place, and a
// large one has its pages made present ahead of the bytes.
void reserveBody(Exchange* ex, size_t n) {
  ex->prefault.reset();
  ex->replyBody.reserve(n);
  adviseHugePages(ex->replyBody.data(), n);
  if (n < kPrefaultAbove) return;
  try {
    ex->prefault = std::make_unique<Prefaulter>(ex->replyBody.data(), ex->replyBody.capacity());
    ex->prefault->filled(ex->replyBody.size());
  } catch (const std::system_error&) {
    // No thread to be had: the pages are faulted in as they fill.
  }
}

// Makes room for `more` bytes in a body that may not pass `limit`.
void makeRoom(Exchange* ex, size_t more, size_t limit) {
  std::string& body = ex->replyBody;
  size_t need = body.size() + more;
  if (need <= body.capacity() || need <= kReserveLimitAbove || limit < need) return;
  try {
    reserveBody(ex, limit);
  } catch (const std::bad_alloc&) {
    // No address space for the whole limit: append grows it step by step.
  }
}

size_t onBody(char* data, size_t size, size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  size_t len = size * n;
  std::optional<size_t> keep = ex->keepBodyBytes;
  if (ex->keepFailedBodyBytes && !isSuccessStatus(ex->status))
    keep = std::min(keep.value_or(*ex->keepFailedBodyBytes), *ex->keepFailedBodyBytes);
  if (!ex->reserved) {
    ex->reserved = true;
    curl_off_t expected = -1;
    if (lib::easyGetinfo(ex->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK && expected > 0) {
      // A plain body declared longer than the limit is refused before it
      // is read; an encoded one is judged by what it decodes to.
      const bool encoded = !ex->replyHeaders.get("Content-Encoding").empty();
      if (!keep && ex->maxBodyBytes > 0 && !encoded && static_cast<uint64_t>(expected) > ex->maxBodyBytes) {
        ex->tooLarge = true;
        return 0;
      }
      // A declared length lets a large reply land in one buffer; a hostile
      // length only costs address space, and not even that when refused.
      uint64_t cap = ex->maxBodyBytes > 0 ? ex->maxBodyBytes : kDefaultMaxBodyBytes;
      size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(expected), cap));
      if (keep) want = std::min(want, *keep);
      try {
        reserveBody(ex, want);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (keep) {
    size_t room = *keep - std::min(*keep, ex->replyBody.size());
    makeRoom(ex, std::min(room, len), *keep);
    ex->replyBody.append(data, std::min(room, len));
    if (ex->prefault) ex->prefault->filled(ex->replyBody.size());
    if (ex->observer) ex->observer->bytes(std::string_view(data, std::min(room, len)));
    if (len > room) {
      ex->stoppedReading = true;
      return 0;
    }
    return len;
  }
  ex->bodyBytes += len;
  if (ex->maxBodyBytes > 0 && ex->bodyBytes > ex->maxBodyBytes) {
    ex->tooLarge = true;
    return 0;
  }
  try {
    if (ex->maxBodyBytes > 0) makeRoom(ex, len, static_cast<size_t>(ex->maxBodyBytes));
    ex->replyBody.append(data, len);
    if (ex->prefault) ex->prefault->filled(ex->replyBody.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (ex->observer) ex->observer->bytes(std::string_view(data, len));
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  auto r = ex->stream->read(buf, size * n);
  if (!r) {
    ex->readerError = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { lib::slistFreeAll(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool appendHeader(Slist& list, const std::string& line) {
  curl_slist* next = lib::slistAppend(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

// Runs one exchange; the returned code is libcurl's.
CURLcode perform(Exchange& ex, char* errbuf) {
  if (const std::string& why = lib::loadError(); !why.empty()) {
    why.copy(errbuf, CURL_ERROR_SIZE - 1);
    errbuf[std::min<size_t>(why.size(), CURL_ERROR_SIZE - 1)] = '\0';
    return CURLE_FAILED_INIT;
  }
  std::unique_ptr<CURL, decltype(&lib::easyCleanup)> easy(lib::easyInit(), lib::easyCleanup);
  if (!easy) return CURLE_OUT_OF_MEMORY;
  CURL* h = easy.get();
  ex.easy = h;

  Slist list;
  bool sendsBody = ex.body || ex.stream || ex.method == "POST" || ex.method == "PUT" || ex.method == "PATCH";
  for (const auto& [name, value] : ex.headers->all())
    if (!appendHeader(list, value.empty() ? name + ";" : name + ": " + value)) return CURLE_OUT_OF_MEMORY;
  // Suppress what libcurl would add on its own.
  if (!ex.headers->has("Accept") && !appendHeader(list, "Accept:")) return CURLE_OUT_OF_MEMORY;
  if (!appendHeader(list, "Expect:")) return CURLE_OUT_OF_MEMORY;
  if (!ex.proxy.empty() && !appendHeader(list, "Proxy-Connection:")) return CURLE_OUT_OF_MEMORY;
  if (sendsBody && !ex.headers->has("Content-Type") && !appendHeader(list, "Content-Type:")) return CURLE_OUT_OF_MEMORY;

  lib::easySetopt(h, CURLOPT_URL, ex.address.c_str());
  lib::easySetopt(h, CURLOPT_PATH_AS_IS, 1L);
  lib::easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib::easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  if (shared().share()) lib::easySetopt(h, CURLOPT_SHARE, shared().share());
  lib::easySetopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  lib::easySetopt(h, CURLOPT_PROXY, ex.proxy.c_str());  // "" never reads the process environment
  // An https proxy is verified against the same authorities.
  if (!ex.trust.file.empty()) {
    lib::easySetopt(h, CURLOPT_CAINFO, ex.trust.file.c_str());
    lib::easySetopt(h, CURLOPT_PROXY_CAINFO, ex.trust.file.c_str());
  }
  if (!ex.trust.dir.empty()) {
    lib::easySetopt(h, CURLOPT_CAPATH, ex.trust.dir.c_str());
    lib::easySetopt(h, CURLOPT_PROXY_CAPATH, ex.trust.dir.c_str());
  }
  lib::easySetopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib::easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  lib::easySetopt(h, CURLOPT_HTTPHEADER, list.get());
  lib::easySetopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib::easySetopt(h, CURLOPT_TIMEOUT_MS, ex.timeoutMs);
  lib::easySetopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  lib::easySetopt(h, CURLOPT_HEADERDATA, &ex);
  lib::easySetopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  lib::easySetopt(h, CURLOPT_WRITEDATA, &ex);
  // libcurl reads 16 KiB per call by default: a large reply would cost a
  // poll and a recv per 16 KiB. The buffer is only touched as far as a
  // reply fills it, so small replies pay nothing for its size.
  lib::easySetopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

  static const char kEmpty[] = "";
  if (ex.stream) {
    lib::easySetopt(h, CURLOPT_POST, 1L);
    lib::easySetopt(h, CURLOPT_READFUNCTION, &onRead);
    lib::easySetopt(h, CURLOPT_READDATA, &ex);
    lib::easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.streamLength));
  } else if (ex.body) {
    lib::easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body->size()));
    lib::easySetopt(h, CURLOPT_POSTFIELDS, ex.body->data());
  } else if (sendsBody) {
    // POST, PUT and PATCH without a body still declare "Content-Length: 0".
    lib::easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
    lib::easySetopt(h, CURLOPT_POSTFIELDS, kEmpty);
  } else if (ex.method == "HEAD") {
    lib::easySetopt(h, CURLOPT_NOBODY, 1L);
  } else {
    lib::easySetopt(h, CURLOPT_HTTPGET, 1L);
  }
  // libcurl's own method for the options above; anything else is named.
  bool curlDefault =
      (ex.method == "POST" && sendsBody) || (ex.method == "GET" && !ex.body && !ex.stream) || ex.method == "HEAD";
  if (!curlDefault) lib::easySetopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());

  CURLcode rc = lib::easyPerform(h);
  long code = 0;
  lib::easyGetinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code > 0) ex.status = static_cast<int>(code);
  ex.easy = nullptr;
  return rc;
}

// What the request carries that the reply may quote back: the credential of
// its Authorization header, its address's user information and what the
// caller said its body carries.
Secrets secretsOf(const Request& req) {
  Secrets s = req.carried;
  const std::string authorization = trim(req.headers.get("Authorization"));
  if (size_t space = authorization.find(' '); space != std::string::npos)
    s.add(trim(std::string_view(authorization).substr(space + 1)));
  else
    s.add(authorization);
  s.addUserInfoOf(req.url);
  return s;
}

// The transport error without what `sent` holds: a redirect's Location and
// the address it led to come from the reply.
Error withoutSecrets(const Error& e, const Secrets& sent) {
  const auto* t = dynamic_cast<const TransportError*>(e.detail());
  if (!t || sent.empty()) return e;
  auto copy = std::make_shared<TransportError>(*t);
  bool changed = redactSecrets(copy->url, sent, ReplyForm::Text);
  changed |= redactSecrets(copy->reason, sent, ReplyForm::Text);
  if (copy->inner) {
    std::string inner = copy->inner.message();
    if (redactSecrets(inner, sent, ReplyForm::Text)) {
      copy->inner = errorf(inner);
      changed = true;
    }
  }
  return changed ? Error(std::move(copy)) : e;
}

}  // namespace

Result<Response> Client::send(const Request& req) const {
  auto r = exchange(req);
  if (r) return r;
  return withoutSecrets(r.error(), secretsOf(req));
}

Result<Response> Client::exchange(const Request& req) const {
  if (Error e = checkRequest(req)) return transportError(req.method, req.url, e.message());

  const Clock::time_point start = Clock::now();
  const Clock::time_point never = Clock::time_point::max();
  const Clock::time_point limitEnd = timeout.count() > 0 ? start + timeout : never;
  const bool deadlineBinds = req.deadline && *req.deadline <= limitEnd;
  const Clock::time_point end = deadlineBinds ? *req.deadline : limitEnd;
  auto timeoutText = [&](bool inBody) {
    std::string t = deadlineBinds ? "context deadline exceeded" : "request timed out after " + formatDuration(timeout);
    if (inBody) t += " while reading the reply body";
    return t;
  };

  auto original = url::Parse(req.url);
  if (!original) return transportError(req.method, req.url, original.error().message());
  std::string address = req.url;
  url::URL current = *original;
  std::string method = req.method;
  const std::string* body = req.body ? &*req.body : nullptr;
  BodyKind kind = req.stream ? BodyKind::Stream : body ? BodyKind::Replayable : BodyKind::None;
  const TrustStore trust = trustStoreFrom(req.env);
  // Looked at once, and only when a hop speaks TLS.
  std::optional<std::string> trustFault;

  for (int hop = 0;; hop++) {
    Clock::time_point now = Clock::now();
    if (end != never && now >= end) return transportError(method, address, timeoutText(false), {}, true, deadlineBinds);

    Headers headers = req.headers;
    if (hop > 0 && !sameOrigin(*original, current)) {
      // The credentials, and the tenant and organisation they act for: none
      // of it is another host's business.
      for (std::string_view name : {"Authorization", "Cookie", "x-tenant-id", "x-enterprise-id"}) headers.del(name);
    }
    if (hop > 0 && !body && !req.stream) headers.del("Content-Type");

    Exchange ex;
    ex.method = method;
    ex.address = address;
    ex.headers = &headers;
    ex.body = body;
    ex.stream = hop == 0 ? req.stream : nullptr;
    ex.streamLength = req.streamLength;
    ex.keepBodyBytes = req.keepBodyBytes;
    ex.keepFailedBodyBytes = req.keepFailedBodyBytes;
    ex.observer = req.observer;
    if (ex.observer) ex.observer->start();
    ex.maxBodyBytes = maxBodyBytes;
    ex.proxy = proxyFor(current, req.env);
    ex.trust = trust;
    // Only TLS reads the trust store, to the server or to an https proxy.
    if (current.Scheme == "https" || toLower(ex.proxy).starts_with("https://")) {
      if (!trustFault) trustFault = trustStoreFault(trust);
      if (!trustFault->empty()) return transportError(method, address, *trustFault);
    }
    if (end != never) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
      ex.timeoutMs = std::max<long>(1, static_cast<long>(left));
    }

    char errbuf[CURL_ERROR_SIZE] = {};
    CURLcode rc = perform(ex, errbuf);
    ex.prefault.reset();
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(lib::easyStrerror(rc));

    Response res;
    res.url = address;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.stoppedReading)) {
      if (ex.readerError) return transportError(method, address, "", ex.readerError);
      if (!ex.fault.empty()) return transportError(method, address, ex.fault);
      if (ex.tooLarge)
        return transportError(method, address, "reply body is larger than the " + byteSize(maxBodyBytes) + " limit", {},
                              false, false, true);
      bool timedOut = rc == CURLE_OPERATION_TIMEDOUT;
      if (!ex.finalHeaders) {
        if (timedOut) return transportError(method, address, timeoutText(false), {}, true, deadlineBinds);
        return transportError(method, address, reason);
      }
      // The reply started; what is missing is (part of) its body.
      auto e = std::make_shared<TransportError>();
      e->reason = timedOut ? timeoutText(true) : reason;
      e->timeout = timedOut;
      e->deadlineExceeded = timedOut && deadlineBinds;
      res.bodyError = Error(std::move(e));
    }
    res.status = ex.status;
    res.bodyCut = ex.stoppedReading;
    res.headers = std::move(ex.replyHeaders);
    res.body = std::move(ex.replyBody);

    std::string location = res.headers.get("Location");
    if (res.bodyError || !isRedirectStatus(res.status) || location.empty()) return res;
    if (!followRedirects) {
      res.redirectNotFollowed = true;
      return res;
    }
    auto next = resolveLocation(address, location);
    if (!next) return transportError(method, address, next.error().message());
    auto target = url::Parse(*next);
    if (!target) return transportError(method, address, target.error().message());
    RedirectDecision d = decideRedirect(res.status, method, kind, current, *target, sameOriginRedirects, location);
    if (d.action == RedirectDecision::Action::HandBack) {
      res.redirectNotFollowed = true;
      return res;
    }
    if (d.action == RedirectDecision::Action::Refuse) return transportError(method, address, "", d.refusal);
    if (hop >= maxRedirects)
      return transportError(method, address, "stopped after " + std::to_string(maxRedirects) + " redirects");
    address = std::move(*next);
    current = std::move(*target);
    method = d.method;
    if (!d.keepBody) {
      body = nullptr;
      kind = BodyKind::None;
    }
  }
}

}  // namespace ks::http
