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

CURLcode global_init(long flags);
CURLSH* share_init();
CURLSHcode share_setopt(CURLSH* sh, CURLSHoption opt, ...);
CURL* easy_init();
void easy_cleanup(CURL* h);
CURLcode easy_setopt(CURL* h, CURLoption opt, ...);
CURLcode easy_perform(CURL* h);
CURLcode easy_getinfo(CURL* h, CURLINFO info, ...);
const char* easy_strerror(CURLcode rc);
curl_slist* slist_append(curl_slist* list, const char* line);
void slist_free_all(curl_slist* list);
CURLU* url();
void url_cleanup(CURLU* h);
CURLUcode url_set(CURLU* h, CURLUPart part, const char* content, unsigned int flags);
CURLUcode url_get(const CURLU* h, CURLUPart part, char** content, unsigned int flags);
const char* url_strerror(CURLUcode rc);
void free(void* p);

}  // namespace ks::http::lib
