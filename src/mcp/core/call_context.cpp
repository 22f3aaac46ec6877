/*
 * Performs the platform reads of one call. CallContext sets up the context from a Store and makes
 * the client on first need, once profile() has accepted the profile; the helpers that take a
 * CallContext ask for that client first and return its error before sending anything. A failed
 * read goes through classifiedFailure and a successful one through decodedReply, except in
 * schemaContractsJSON, which hands back the body undecoded.
 */
#include "mcp/core/call_context.h"

#include "base/strings.h"
#include "http/http.h"
#include "mcp/core/errors.h"
#include "platform/schema_contracts.h"
#include "platform/workflow_reads.h"

namespace ks::mcp {
namespace {

// The failure of one GET, with 404 classified.
Error classifiedFailure(const platform::Response& res, Error err, const std::string& path) {
  if (err && res.StatusCode == 404) return classified("PlatformNotFound", path + " returned HTTP 404");
  return err;
}

Result<json::Value> decodedReply(platform::Response res, const std::string& path) {
  // With no body to parse, the status and text are put in an object, so this is still a success; a
  // body that does not parse is an error naming the path.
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

config::Context contextFor(const config::Store& store) {
  config::Context ctx;
  // Only the address is kept, so the environment must outlive the context.
  ctx.env = &store.env();
  return config::WithStore(ctx, store);
}

}  // namespace

CallContext::CallContext(const config::Store& store) : ctx_(contextFor(store)) {}

Result<config::Profile> CallContext::loaded() const { return config::ProfileFrom(ctx_); }

Result<config::Profile> CallContext::profile() const {
  auto p = loaded();
  if (!p) return p.error();
  // Only a profile that loaded but fails validation becomes ProfileMissing; a load error has
  // already been returned as it was.
  if (Error e = p->Validate()) return classified("ProfileMissing", e.message());
  return p;
}

Result<const platform::Client*> CallContext::client() const {
  // A failure leaves client_ empty, so a later ask tries the profile again. On success the pointer
  // refers into this object and must not be used after it is gone.
  if (!client_) {
    auto p = profile();
    if (!p) return p.error();
    client_.emplace(platform::Client::New(std::move(p).value()));
  }
  return &*client_;
}

Result<json::Value> platformGETJSONWithClient(const config::Context& ctx, const platform::Client& client,
                                              const std::string& path) {
  auto [res, err] = client.Do(ctx, "GET", path);
  if (err) return classifiedFailure(res, std::move(err), path);
  return decodedReply(std::move(res), path);
}

Result<json::Value> platformGETJSON(const CallContext& call, const std::string& path) {
  auto client = call.client();
  if (!client) return client.error();
  return platformGETJSONWithClient(call.ctx(), **client, path);
}

Result<json::Value> workflowGETJSON(const CallContext& call, const char* tmpl, const std::string& definitionID) {
  auto client = call.client();
  if (!client) return client.error();
  auto read = platform::GetWorkflowRecord(call.ctx(), **client, tmpl, definitionID);
  // The caller has only a template and an id, so the error names the path the read reports.
  if (read.Err) return classifiedFailure(read.Reply, std::move(read.Err), read.Path);
  return decodedReply(std::move(read.Reply), read.Path);
}

Result<std::string> schemaContractsJSON(const CallContext& call, const std::string& definitionID) {
  auto client = call.client();
  if (!client) return client.error();
  auto read = platform::GetSchemaContracts(call.ctx(), **client, definitionID);
  if (read.Err) return classifiedFailure(read.Reply, std::move(read.Err), read.Path);
  return std::move(read.Reply.Body);
}

std::string sanitizedRequestError(const std::string& label, int status, const Error& e) {
  // A status wins over the kind of error: 503 gives "<label> returned HTTP 503" even if e is a
  // timeout. The text of e is left out in all cases.
  if (status != 0) return format("%s returned HTTP %d", {label, status});
  auto* t = e.as<http::TransportError>();
  if (t && t->timeout) return label + " timed out";
  return label + " failed";
}

}  // namespace ks::mcp
