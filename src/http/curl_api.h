// libcurl, loaded when the first request is made rather than at program
// start: linking it directly pulls some thirty shared libraries into every
// run, which dominated the start-up time of commands that never touch the
// network (--version, help, the catalogues).
#pragma once

#include <curl/curl.h>

#include <string>

namespace ks::http::lib {

// Loads the library once; "" on success, else why it could not be loaded.
const std::string& loadError();

CURLcode globalInit(long flags);
CURLSH* shareInit();
CURLSHcode shareSetopt(CURLSH* sh, CURLSHoption opt, ...);
CURL* easyInit();
void easyCleanup(CURL* h);
CURLcode easySetopt(CURL* h, CURLoption opt, ...);
CURLcode easyPerform(CURL* h);
CURLcode easyGetinfo(CURL* h, CURLINFO info, ...);
const char* easyStrerror(CURLcode rc);
curl_slist* slistAppend(curl_slist* list, const char* line);
void slistFreeAll(curl_slist* list);
CURLU* url();
void urlCleanup(CURLU* h);
CURLUcode urlSet(CURLU* h, CURLUPart part, const char* content, unsigned int flags);
CURLUcode urlGet(const CURLU* h, CURLUPart part, char** content, unsigned int flags);
const char* urlStrerror(CURLUcode rc);
void free(void* p);

}  // namespace ks::http::lib
