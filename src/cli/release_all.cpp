/*
 * Publishes one release of every deployable workflow, first naming on standard error what it will
 * cover. The preview and the release are two separate requests: a failed preview is reported and
 * dropped, and only the release decides the exit code. The preview's reply is decoded strictly, so
 * an unexpected shape becomes a listing failure and not a misleading list.
 */
#include "cli/release_all.h"

#include <chrono>
#include <ostream>

#include "base/strings.h"
#include "cli/platform_call.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::cli {
namespace {

// Applies to the preview alone. The release request runs on the caller's context, so a slow
// listing cannot use up its time.
constexpr std::chrono::seconds kTargetListTimeout{5};

struct ReleaseTarget {
  std::string name;
  std::string slug;
};

Error wrongType(std::string_view field, std::string_view want) {
  return errorf(format("%s: expected %s", {field, want}));
}

// The release preview's `workflows`, each with its name and slug.
Result<std::vector<ReleaseTarget>> decodeReleaseTargets(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  if (!doc->isObject()) return errorf("release preview is not an object");
  std::vector<ReleaseTarget> targets;
  const json::Value* list = doc->find("workflows");
  // Absent or null means no targets, which prints a count of 0. A value of another type is an
  // error.
  if (!list || list->isNull()) return targets;
  if (!list->isArray()) return wrongType("workflows", "an array");
  for (const json::Value& item : list->items()) {
    if (!item.isObject()) return wrongType("workflows item", "an object");
    ReleaseTarget t;
    // Each key is paired with the member it fills, so one loop checks both. An absent or null
    // value leaves that member empty.
    for (auto [key, out] : {std::pair{"name", &t.name}, std::pair{"slug", &t.slug}}) {
      const json::Value* v = item.find(key);
      if (!v || v->isNull()) continue;
      if (!v->isString()) return wrongType(std::string("workflows item ") + key, "a string");
      *out = v->str();
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

}  // namespace

void printReleaseTargets(const config::Context& ctx, std::ostream& err) {
  auto profile = config::ProfileFrom(ctx);
  // Silent because platformCall loads the profile again for the release and reports the same
  // failure there.
  if (!profile) return;
  config::Context bounded = config::WithTimeout(ctx, kTargetListTimeout);
  auto [resp, e] = platform::Client::New(*profile).Do(bounded, "GET", "/api/workflows/deploy/preview");
  // A failed request and an unreadable reply end up in the same Result, so one message below
  // serves both.
  Result<std::vector<ReleaseTarget>> targets =
      e ? Result<std::vector<ReleaseTarget>>(e) : decodeReleaseTargets(resp.Body);
  if (!targets) {
    err << format("could not list release targets (%q); releasing anyway", {targets.error().message()}) << "\n";
    return;
  }
  err << format("Releasing %d deployable workflow(s):", {targets->size()}) << "\n";
  for (const ReleaseTarget& t : *targets) err << format("  - %q (%q)", {t.name, t.slug}) << "\n";
}

int releaseAllDeployableWorkflows(const config::Context& ctx, std::ostream& out, std::ostream& err,
                                  const std::string& tag) {
  printReleaseTargets(ctx, err);
  json::Value body = json::Value::object();
  body.set("confirm_scope", "all_deployable_workflows");
  if (!isBlank(tag)) body.set("tag", trim(tag));
  return platformCall(ctx, out, err, "POST", "/api/workflows/deploy", body);
}

}  // namespace ks::cli
