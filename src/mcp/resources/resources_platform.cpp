/*
 * Reads platform paths with GET for the MCP server. The store-based functions load and check the
 * profile, build a client from it and send one request through getOnce; platformGETJSONWithClient
 * skips the first two steps for callers that have a client. Errors come back as results, and no
 * client is kept between calls.
 */
#include "mcp/resources/resources_platform.h"

#include "base/strings.h"
#include "mcp/protocol/errors.h"
#include "mcp/tools/tools.h"

namespace ks::mcp {
namespace {

// The reply of one GET, or its failure with 404 classified.
std::pair<platform::Response, Error> getOnce(const config::Context& ctx, const platform::Client& client,
                                             const std::string& path) {
  auto [res, err] = client.Do(ctx, "GET", path);
  // Needs both an error and the status, so that a failure with any other status keeps the client's
  // own error.
  if (err && res.StatusCode == 404) return {std::move(res), classified("PlatformNotFound", path + " returned HTTP 404")};
  return {std::move(res), std::move(err)};
}

}  // namespace

Result<config::Profile> loadProfileForMCP(const config::Store& store) {
  auto p = store.Load();
  if (!p) return p.error();
  // Checked before a client exists, so an incomplete profile is reported without a request being
  // sent.
  if (Error e = p->Validate()) return classified("ProfileMissing", e.message());
  return p;
}

Result<json::Value> platformGETJSONWithClient(const config::Context& ctx, const platform::Client& client,
                                              const std::string& path) {
  auto [res, err] = getOnce(ctx, client, path);
  if (err) return err;
  // No body is not a failure: the caller gets status_code and text in place of the record.
  if (res.Body.empty()) {
    json::Value v = json::Value::object();
    v.set("status_code", res.StatusCode);
    v.set("text", std::move(res.Text));
    return v;
  }
  auto v = json::parse(res.Body);
  if (!v) return wrap("parse platform response from " + path + ": ", v.error());
  return std::move(v).value();
}

Result<json::Value> platformGETJSON(const config::Store& store, const std::string& path) {
  auto p = loadProfileForMCP(store);
  if (!p) return p.error();
  auto client = platform::Client::New(std::move(p).value());
  return platformGETJSONWithClient(toolContext(store), client, path);
}

// The body is not parsed here, so malformed JSON reaches the caller as it is, where
// platformGETJSON would return a parse error.
Result<std::string> platformGETJSONRaw(const config::Store& store, const std::string& path) {
  auto p = loadProfileForMCP(store);
  if (!p) return p.error();
  auto client = platform::Client::New(std::move(p).value());
  auto [res, err] = getOnce(toolContext(store), client, path);
  if (err) return err;
  return std::move(res.Body);
}

}  // namespace ks::mcp
