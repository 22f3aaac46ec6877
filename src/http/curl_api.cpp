#include "http/curl_api.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdint>

namespace ks::http::lib {
namespace {

struct Api {
  std::string error;
  CURLcode (*globalInit)(long) = nullptr;
  CURLSH* (*shareInit)() = nullptr;
  CURLSHcode (*shareSetopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*urlCleanup)(CURLU*) = nullptr;
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*urlGet)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  const char* (*urlStrerror)(CURLUcode) = nullptr;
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
    bind(lib, "curl_global_init", x.globalInit, x.error);
    bind(lib, "curl_share_init", x.shareInit, x.error);
    bind(lib, "curl_share_setopt", x.shareSetopt, x.error);
    bind(lib, "curl_easy_init", x.easyInit, x.error);
    bind(lib, "curl_easy_cleanup", x.easyCleanup, x.error);
    bind(lib, "curl_easy_setopt", x.easySetopt, x.error);
    bind(lib, "curl_easy_perform", x.easyPerform, x.error);
    bind(lib, "curl_easy_getinfo", x.easyGetinfo, x.error);
    bind(lib, "curl_easy_strerror", x.easyStrerror, x.error);
    bind(lib, "curl_slist_append", x.slistAppend, x.error);
    bind(lib, "curl_slist_free_all", x.slistFreeAll, x.error);
    bind(lib, "curl_url", x.url, x.error);
    bind(lib, "curl_url_cleanup", x.urlCleanup, x.error);
    bind(lib, "curl_url_set", x.urlSet, x.error);
    bind(lib, "curl_url_get", x.urlGet, x.error);
    bind(lib, "curl_url_strerror", x.urlStrerror, x.error);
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

CURLcode globalInit(long flags) { return ready() ? api().globalInit(flags) : CURLE_FAILED_INIT; }
CURLSH* shareInit() { return ready() ? api().shareInit() : nullptr; }

CURLSHcode shareSetopt(CURLSH* sh, CURLSHoption opt, ...) {
  if (!ready()) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, opt);
  CURLSHcode rc;
  if (opt == CURLSHOPT_SHARE || opt == CURLSHOPT_UNSHARE)
    rc = api().shareSetopt(sh, opt, va_arg(ap, int));
  else
    rc = api().shareSetopt(sh, opt, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURL* easyInit() { return ready() ? api().easyInit() : nullptr; }
void easyCleanup(CURL* h) {
  if (ready()) api().easyCleanup(h);
}

// The option's number tells the type of its one argument, as the library
// itself reads it.
CURLcode easySetopt(CURL* h, CURLoption opt, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, opt);
  CURLcode rc;
  if (opt < CURLOPTTYPE_OBJECTPOINT)
    rc = api().easySetopt(h, opt, va_arg(ap, long));
  else if (opt < CURLOPTTYPE_OFF_T)
    rc = api().easySetopt(h, opt, va_arg(ap, void*));  // object and function pointers
  else if (opt < CURLOPTTYPE_BLOB)
    rc = api().easySetopt(h, opt, va_arg(ap, curl_off_t));
  else
    rc = api().easySetopt(h, opt, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode easyPerform(CURL* h) { return ready() ? api().easyPerform(h) : CURLE_FAILED_INIT; }

CURLcode easyGetinfo(CURL* h, CURLINFO info, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = api().easyGetinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* easyStrerror(CURLcode rc) { return ready() ? api().easyStrerror(rc) : "libcurl is not loaded"; }
curl_slist* slistAppend(curl_slist* list, const char* line) {
  return ready() ? api().slistAppend(list, line) : nullptr;
}
void slistFreeAll(curl_slist* list) {
  if (ready()) api().slistFreeAll(list);
}
CURLU* url() { return ready() ? api().url() : nullptr; }
void urlCleanup(CURLU* h) {
  if (ready()) api().urlCleanup(h);
}
CURLUcode urlSet(CURLU* h, CURLUPart part, const char* content, unsigned int flags) {
  return ready() ? api().urlSet(h, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}
CURLUcode urlGet(const CURLU* h, CURLUPart part, char** content, unsigned int flags) {
  return ready() ? api().urlGet(h, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}
const char* urlStrerror(CURLUcode rc) { return ready() ? api().urlStrerror(rc) : "libcurl is not loaded"; }
void free(void* p) {
  if (ready()) api().free(p);
}

}  // namespace ks::http::lib
