/*
 * Downloads the translation catalogue for a locale and turns it into a Translator. Load decides
 * whether a fetch is worthwhile and bounds its time, Fetch builds and sends the request, and
 * decodeCatalog checks the shape of the reply. Fetch reports each failure with its stage, while
 * Load drops the error and returns nullopt.
 */
#include "base/reply_text.h"
#include "base/strings.h"
#include "base/url.h"
#include "i18n/i18n.h"
#include "json/json.h"
#include "http/http.h"

namespace ks::i18n {
namespace {

constexpr std::chrono::milliseconds kCatalogLimit{1500};

// The reply's `catalog` member: an object of objects of strings (null
// anywhere counts as empty); other members are ignored.
Result<Catalog> decodeCatalog(std::string_view body) {
  // v refers into first, so first has to outlive the walk below.
  auto first = json::parsePrefix(body);
  if (!first) return first.error();
  const json::Value& v = first->value;
  Catalog out;
  if (v.isNull()) return out;
  if (!v.isObject()) return errorf("catalog response is not an object");
  const json::Value* cat = v.find("catalog");
  if (!cat || cat->isNull()) return out;
  if (!cat->isObject()) return errorf("catalog is not an object");
  for (const auto& ns : cat->members()) {
    // A null namespace is skipped before out[ns.key] would create it, whereas an empty object
    // leaves an empty namespace in the result.
    if (ns.value.isNull()) continue;
    if (!ns.value.isObject()) return errorf("catalog namespace " + quote(ns.key) + " is not an object");
    auto& texts = out[ns.key];
    for (const auto& entry : ns.value.members()) {
      if (entry.value.isNull()) continue;
      if (!entry.value.isString())
        return errorf("catalog entry " + quote(ns.key + "." + entry.key) + " is not a string");
      texts[entry.key] = entry.value.str();
    }
  }
  return out;
}

}  // namespace

Result<Catalog> Fetch(const config::Context& ctx, const http::Client* client, const std::string& baseURL,
                      const std::string& locale, const std::string& token) {
  // Declared at function scope because client may point to it until send() returns.
  http::Client fallback;
  if (!client) client = &fallback;

  auto u = url::Parse(baseURL);
  if (!u) return wrap("i18n: parsing base URL: ", u.error());
  // Trailing slashes go first, so a base path of "/x/" gives "/x/api/translations/catalog" without
  // a doubled slash.
  std::string path = trimTrailingSlashes(u->EscapedPath());
  if (Error e = u->SetEscapedPath(path + "/api/translations/catalog")) return wrap("i18n: parsing base URL: ", e);
  // Starts from the base address's own query, so its other parameters are kept beside locale.
  url::Values q = u->Query();
  q.Set("locale", locale);
  u->RawQuery = q.Encode();
  u->Fragment.clear();
  u->RawFragment.clear();

  http::Request req;
  req.method = "GET";
  req.url = u->String();
  req.deadline = ctx.deadline;
  req.env = &ctx.environment();
  if (!token.empty()) req.headers.set("Authorization", "Bearer " + token);
  if (Error e = http::checkBuild(req)) return wrap("i18n: building request: ", e);

  auto reply = client->send(req);
  if (!reply) return wrap("i18n: fetching catalog: ", reply.error());
  if (!http::isSuccessStatus(reply->status))
    return errorf(format("i18n: fetching catalog: status %d", {reply->status}));
  // A good status does not mean a whole body: a reply cut off midway must not reach the decoder.
  if (reply->bodyError) return wrap("i18n: decoding catalog response: ", reply->bodyError);
  // Its texts are printed as this program's own words: none quotes the
  // token the fetch carried.
  Secrets sent(token);
  // Credentials can also sit in the address as user information, so they are added before the body
  // is redacted. Redaction precedes decoding, so both the texts and the decoder's error messages
  // come from the redacted body.
  sent.addUserInfoOf(req.url);
  redactSecrets(reply->body, sent, ReplyForm::JSON);
  auto catalog = decodeCatalog(reply->body);
  if (!catalog) return wrap("i18n: decoding catalog response: ", catalog.error());
  return catalog;
}

std::optional<Translator> Load(const config::Context& ctx, const http::Client* client, const std::string& baseURL,
                               const std::string& token, const Env& env) {
  // English needs no download, and without a token no request is made.
  if (DetectLocale(env) == "en" || token.empty()) return std::nullopt;
  http::Client limited;
  limited.timeout = kCatalogLimit;
  if (!client) client = &limited;
  // The bounded context also holds a caller's own client to the 1.5 seconds, since limited.timeout
  // applies only when no client was given.
  config::Context bounded = config::WithTimeout(ctx, kCatalogLimit);
  auto catalog = Fetch(bounded, client, baseURL, DetectLocale(env), token);
  // A failed fetch is not an error for the caller, which simply gets no translator.
  if (!catalog) return std::nullopt;
  return New(std::move(*catalog));
}

}  // namespace ks::i18n
