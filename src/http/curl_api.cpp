#include "http/curl_api.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdint>

namespace ks::http::lib {
namespace {

struct Api {
  std::string error;
  CURLcode (*global_init)(long) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  const char* (*url_strerror)(CURLUcode) = nullptr;
  void (*free)(void*) = nullptr;
};

template <class F>
bool bind(void* lib, const char* name, F& slot, std::string& error) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  if (!slot && error.empty()) error = std::string("load libcurl: missing symbol ") + name;
  return slot != nullptr;
}

// The TLS library libcurl loads frees every table it built from an exit
// handler: work for a process that is ending anyway, and about a thirtieth
// of a whole small request. Asked before libcurl initialises it, it leaves
// that handler out; everything else about it (its configuration file, the
// trust store) is as before. A libcurl built on another TLS library has no
// such symbol, and nothing is asked.
void skipTlsTeardown(void* lib) {
  using Init = int (*)(uint64_t, const OPENSSL_INIT_SETTINGS*);
  if (auto init = reinterpret_cast<Init>(dlsym(lib, "OPENSSL_init_crypto"))) init(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

const Api& api() {
  static const Api a = [] {
    Api x;
    // Lazy binding: of the thousands of functions libcurl and the libraries
    // it pulls in export, a request calls a few dozen; binding all of them
    // up front was most of the cost of a small request.
    void* lib = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      x.error = std::string("load libcurl: ") + (why ? why : "not found");
      return x;
    }
    bind(lib, "curl_global_init", x.global_init, x.error);
    bind(lib, "curl_share_init", x.share_init, x.error);
    bind(lib, "curl_share_setopt", x.share_setopt, x.error);
    bind(lib, "curl_easy_init", x.easy_init, x.error);
    bind(lib, "curl_easy_cleanup", x.easy_cleanup, x.error);
    bind(lib, "curl_easy_setopt", x.easy_setopt, x.error);
    bind(lib, "curl_easy_perform", x.easy_perform, x.error);
    bind(lib, "curl_easy_getinfo", x.easy_getinfo, x.error);
    bind(lib, "curl_easy_strerror", x.easy_strerror, x.error);
    bind(lib, "curl_slist_append", x.slist_append, x.error);
    bind(lib, "curl_slist_free_all", x.slist_free_all, x.error);
    bind(lib, "curl_url", x.url, x.error);
    bind(lib, "curl_url_cleanup", x.url_cleanup, x.error);
    bind(lib, "curl_url_set", x.url_set, x.error);
    bind(lib, "curl_url_get", x.url_get, x.error);
    bind(lib, "curl_url_strerror", x.url_strerror, x.error);
    bind(lib, "curl_free", x.free, x.error);
    skipTlsTeardown(lib);
    // The library stays loaded for the life of the process.
    return x;
  }();
  return a;
}

bool ready() { return api().error.empty(); }

}  // namespace

const std::string& loadError() { return api().error; }

CURLcode global_init(long flags) { return ready() ? api().global_init(flags) : CURLE_FAILED_INIT; }
CURLSH* share_init() { return ready() ? api().share_init() : nullptr; }

CURLSHcode share_setopt(CURLSH* sh, CURLSHoption opt, ...) {
  if (!ready()) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, opt);
  CURLSHcode rc;
  if (opt == CURLSHOPT_SHARE || opt == CURLSHOPT_UNSHARE)
    rc = api().share_setopt(sh, opt, va_arg(ap, int));
  else
    rc = api().share_setopt(sh, opt, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURL* easy_init() { return ready() ? api().easy_init() : nullptr; }
void easy_cleanup(CURL* h) {
  if (ready()) api().easy_cleanup(h);
}

// The option's number tells the type of its one argument, as the library
// itself reads it.
CURLcode easy_setopt(CURL* h, CURLoption opt, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, opt);
  CURLcode rc;
  if (opt < CURLOPTTYPE_OBJECTPOINT)
    rc = api().easy_setopt(h, opt, va_arg(ap, long));
  else if (opt < CURLOPTTYPE_OFF_T)
    rc = api().easy_setopt(h, opt, va_arg(ap, void*));  // object and function pointers
  else if (opt < CURLOPTTYPE_BLOB)
    rc = api().easy_setopt(h, opt, va_arg(ap, curl_off_t));
  else
    rc = api().easy_setopt(h, opt, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode easy_perform(CURL* h) { return ready() ? api().easy_perform(h) : CURLE_FAILED_INIT; }

CURLcode easy_getinfo(CURL* h, CURLINFO info, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = api().easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* easy_strerror(CURLcode rc) { return ready() ? api().easy_strerror(rc) : "libcurl is not loaded"; }
curl_slist* slist_append(curl_slist* list, const char* line) {
  return ready() ? api().slist_append(list, line) : nullptr;
}
void slist_free_all(curl_slist* list) {
  if (ready()) api().slist_free_all(list);
}
CURLU* url() { return ready() ? api().url() : nullptr; }
void url_cleanup(CURLU* h) {
  if (ready()) api().url_cleanup(h);
}
CURLUcode url_set(CURLU* h, CURLUPart part, const char* content, unsigned int flags) {
  return ready() ? api().url_set(h, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}
CURLUcode url_get(const CURLU* h, CURLUPart part, char** content, unsigned int flags) {
  return ready() ? api().url_get(h, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}
const char* url_strerror(CURLUcode rc) { return ready() ? api().url_strerror(rc) : "libcurl is not loaded"; }
void free(void* p) {
  if (ready()) api().free(p);
}

}  // namespace ks::http::lib
