/*
 * Serves a recipe text together with a live readiness record. singlePaneOfGlass checks the
 * arguments, then loads the recipe, and only then starts the checks, so a call that fails on
 * either sends no probe. collectSPOGReadiness loads and validates the profile, then probes the
 * backend and, when a reference was given, resolves the workflow beside it on a second thread. All
 * deadlines derive from one outer time point, and a failure of a check becomes a field of the
 * record. Tasks are detached and may outlive the call, so they hold shared or copied state only.
 */
#include "mcp/tools/spog.h"

#include <future>
#include <memory>
#include <thread>

#include "base/strings.h"
#include "platform/workflow_reads.h"
#include "http/http.h"
#include "mcp/core/errors.h"
#include "platform/workflow_ref.h"
#include "clidocs/clidocs.h"
#include "config/files.h"

namespace ks::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// This path is what gets requested, while the label below is what the record reports as the probe;
// the two must change together.
constexpr const char* kProbePath = "/api/workflows/deploy/suggest-version";
constexpr const char* kProbeLabel = "GET /api/workflows/deploy/suggest-version";
constexpr const char* kRecipePath = "_ks-cli/spog-recipe.md";
// How long past the outer deadline the caller still waits for a task whose
// transport overran its own time limit.
constexpr std::chrono::milliseconds kGrace{150};


// Only ever tightens the deadline. With 2500 ms left and a limit of 2000 ms the copy ends after
// 2000 ms; with 1000 ms left it keeps the 1000 ms.
config::Context within(const config::Context& ctx, std::chrono::milliseconds limit) {
  config::Context c = ctx;
  auto end = Clock::now() + limit;
  if (!c.deadline || end < *c.deadline) c.deadline = end;
  return c;
}

// A null check means the probe was not run and gives checked=false, reachable=false. Any HTTP
// reply counts as reachable, so a 503 yields reachable=true with status_code 503 and an error,
// while no reply leaves status_code out.
json::Value backendSection(const SpogBackendCheck* check) {
  json::Value v = json::Value::record();
  v.set("checked", check != nullptr);
  v.set("reachable", check && check->Outcome != SpogBackendOutcome::NoAnswer);
  if (check) {
    v.setIfNotEmpty("probe", check->Probe);
    if (check->StatusCode != 0) v.set("status_code", check->StatusCode);
    v.setIfNotEmpty("error", check->Error);
  }
  return v;
}

// An unverified workflow shows resolved=true and verified=false, so the agent can still see the
// definition ID that was found.
json::Value workflowSection(const SpogWorkflowCheck& check) {
  json::Value v = json::Value::record();
  v.set("workflow_ref", check.WorkflowRef);
  v.set("resolved", check.Outcome != SpogWorkflowOutcome::NotResolved);
  v.setIfNotEmpty("definition_id", check.DefinitionID);
  v.setIfNotEmpty("resolved_by", check.ResolvedBy);
  v.set("verified", check.Outcome == SpogWorkflowOutcome::Verified);
  v.setIfNotEmpty("error", check.Error);
  return v;
}

// Runs fn on a task of its own and hands back its one result through a
// one-slot queue.
template <class T, class F>
std::future<T> startTask(F fn) {
  // A promise is used rather than std::async because the destructor of a future from std::async
  // can block until its task ends, which would defeat the deadline. fn has to report failure in
  // its result: an exception leaving the detached thread would end the process.
  std::promise<T> slot;
  std::future<T> result = slot.get_future();
  std::thread([slot = std::move(slot), fn = std::move(fn)]() mutable { slot.set_value(fn()); }).detach();
  return result;
}

template <class T>
std::optional<T> await(std::future<T>& f, Clock::time_point until) {
  // On a timeout the task keeps running and its later result is dropped. get() empties the future,
  // so a future that has yielded its result must not be awaited again.
  if (f.wait_until(until) != std::future_status::ready) return std::nullopt;
  return f.get();
}

}  // namespace

// The message inside the error is not copied for a reference fault; only its Kind selects a fixed
// text, and an unknown Kind falls to the general one.
std::string sanitizedSPOGWorkflowResolutionError(const Error& e) {
  if (auto* ref = e.as<platform::WorkflowRefError>()) {
    if (ref->Kind == "ambiguous") return "workflow reference is ambiguous; use an exact workflow definition ID";
    if (ref->Kind == "not_found") return "workflow reference was not found";
    return "workflow reference could not be resolved";
  }
  return sanitizedRequestError("workflow reference resolution", 0, e);
}

Result<std::string> optionalString(const json::Value& args, const std::string& key) {
  const json::Value* v = args.find(key);
  // Absent, null and blank text all end as "", so a workflow_ref of spaces means that no workflow
  // is checked.
  if (!v || v->isNull()) return std::string();
  if (!v->isString()) return errorf(key + " must be a string");
  return trim(v->str());
}

// Any other key is refused rather than ignored. organization is let through without its value
// being read here.
Result<std::string> decodeSPOGRecipeArgs(const json::Value& args) {
  for (const auto& m : args.members())
    if (m.key != "workflow_ref" && m.key != "organization")
      return errorf("single pane of glass arguments may only contain workflow_ref and organization");
  return optionalString(args, "workflow_ref");
}

SpogBackendCheck probeSPOGBackend(const config::Context& ctx, const platform::Client& client,
                                  std::chrono::milliseconds limit) {
  // Outcome starts as NoAnswer, so the early return below needs to set only the error.
  SpogBackendCheck check;
  check.Probe = kProbeLabel;
  auto [status, err] = client.GetStatus(within(ctx, limit), kProbePath);
  if (err || status == 0) {
    check.Error = sanitizedRequestError("backend probe", 0, err);
    return check;
  }
  check.StatusCode = status;
  if (!http::isSuccessStatus(status)) {
    check.Outcome = SpogBackendOutcome::NotReady;
    check.Error = format("backend probe returned HTTP %d", {status});
    return check;
  }
  check.Outcome = SpogBackendOutcome::Ready;
  return check;
}

SpogWorkflowCheck resolveAndVerifySPOGWorkflow(const config::Context& ctx, const platform::Client& client,
                                               const std::string& workflowRef, std::chrono::milliseconds limit,
                                               const config::Profile& profile) {
  // One deadline covers both the resolution and the verification: if resolving takes 1500 ms of a
  // 2000 ms limit, the status request has 500 ms left.
  const config::Context bounded = within(ctx, limit);
  SpogWorkflowCheck check;
  check.WorkflowRef = workflowRef;
  auto r = platform::ResolveWorkflowRef(bounded, workflowRef, profile);
  if (!r) {
    check.Error = sanitizedSPOGWorkflowResolutionError(r.error());
    return check;
  }
  check.DefinitionID = r->DefinitionID;
  // The resolver has already confirmed this definition, so a second request is spared.
  if (r->Verified) {
    check.Outcome = SpogWorkflowOutcome::Verified;
    check.ResolvedBy = r->ResolvedBy;
    return check;
  }
  // Set before the request so that each failure below keeps the definition ID and reports it as
  // unverified; only a success status raises it.
  check.Outcome = SpogWorkflowOutcome::Unverified;
  check.ResolvedBy = "unverified_definition_id";
  auto [status, err] = platform::GetWorkflowStatus(bounded, client, r->DefinitionID);
  if (err || status == 0) {
    check.Error = sanitizedRequestError("workflow definition verification", 0, err);
  } else if (!http::isSuccessStatus(status)) {
    check.Error = format("workflow definition verification returned HTTP %d", {status});
  } else {
    check.Outcome = SpogWorkflowOutcome::Verified;
    check.ResolvedBy = "definition_id";
  }
  return check;
}

json::Value collectSPOGReadiness(const CallContext& call, const std::string& workflowRef, const SpogTimeouts& limits) {
  json::Value profileSection = json::Value::record();
  std::optional<SpogBackendCheck> backend;
  std::optional<SpogWorkflowCheck> workflow;
  // Seeded before the profile is loaded, so every return, the early ones included, carries a
  // workflow section with the reference the caller gave.
  if (!workflowRef.empty()) workflow = SpogWorkflowCheck{SpogWorkflowOutcome::NotResolved, workflowRef, "", "", ""};

  // Reads backend and workflow by reference, as they stand when it is called. It moves
  // profileSection out, so it may run only once per record. A workflow that was not asked for does
  // not hold back "ready"; one that is merely Unverified does.
  auto assemble = [&](bool configured, json::Value details, const std::string& error) {
    bool ready = backend && backend->Outcome == SpogBackendOutcome::Ready &&
                 (!workflow || workflow->Outcome == SpogWorkflowOutcome::Verified);
    profileSection.set("configured", configured);
    profileSection.setIfNotEmpty("details", std::move(details));
    profileSection.setIfNotEmpty("error", error);
    json::Value v = json::Value::record();
    v.set("status", ready ? "ready" : "degraded");
    v.set("profile", std::move(profileSection));
    v.set("backend", backendSection(backend ? &*backend : nullptr));
    if (workflow) v.set("workflow", workflowSection(*workflow));
    return v;
  };

  auto profile = call.loaded();
  if (!profile) return assemble(false, json::Value(), profile.error().message());
  // Taken before validation so that an invalid profile still shows its redacted details beside the
  // error.
  json::Value details = profile->Redacted();
  if (Error e = profile->Validate()) return assemble(false, std::move(details), e.message());

  // Everything below derives its deadline from this one.
  config::Context ctx;
  ctx.env = &call.env();
  // The clock starts here, after the profile is loaded, so loading time does not count against the
  // limit.
  const Clock::time_point outer = Clock::now() + limits.Outer;
  ctx.deadline = outer;
  auto client = std::make_shared<const platform::Client>(platform::Client::New(*profile));

  // Stands in for a probe that missed the wait: it was started, hence checked=true, but got no
  // answer.
  auto lateBackend = [] {
    SpogBackendCheck c;
    c.Probe = kProbeLabel;
    c.Error = "backend probe timed out";
    return c;
  };
  // With a single check there is nothing to run in parallel, so it stays on this thread and is
  // bounded by the context deadline alone.
  if (!workflow) {
    backend = probeSPOGBackend(ctx, *client, limits.BackendProbe);
    return assemble(true, std::move(details), "");
  }
  // The tasks own copies of what they use, so that one that outlives a late
  // wait touches nothing of the caller's.
  auto env = std::make_shared<const Env>(call.env());
  config::Context taskCtx = ctx;
  // A raw pointer into the shared copy. Both lambdas capture env although they never name it,
  // because that capture keeps this pointer valid after the caller has returned.
  taskCtx.env = env.get();
  auto backendTask = startTask<SpogBackendCheck>(
      [taskCtx, client, env, limit = limits.BackendProbe] { return probeSPOGBackend(taskCtx, *client, limit); });
  auto workflowTask = startTask<SpogWorkflowCheck>(
      [taskCtx, client, env, ref = workflowRef, limit = limits.WorkflowResolve, p = *profile] {
        return resolveAndVerifySPOGWorkflow(taskCtx, *client, ref, limit, p);
      });
  // Both waits end at the same time point, so they do not add up: by default the caller waits
  // until 2650 ms after the start, not twice that.
  backend = await(backendTask, outer + kGrace);
  if (!backend) backend = lateBackend();
  if (auto w = await(workflowTask, outer + kGrace)) {
    workflow = std::move(*w);
  } else {
    // The seeded value stays in place, so the record says NotResolved with the reference and this
    // error.
    workflow->Error = "workflow reference resolution timed out";
  }
  return assemble(true, std::move(details), "");
}

Result<json::Value> singlePaneOfGlass(const CallContext& call, const json::Value& args, const SpogTimeouts& limits,
                                      const SpogRecipeLoader& loader) {
  auto ref = decodeSPOGRecipeArgs(args);
  if (!ref) return ref.error();
  // An empty loader is turned into an error, since calling an empty std::function would throw.
  auto recipe = loader ? loader() : Result<std::string>(errorf("no recipe loader"));
  if (!recipe) return toolError(-32603, "single pane of glass recipe is unavailable");
  json::Value v = json::Value::record();
  v.set("recipe_markdown", std::move(recipe).value());
  v.set("readiness", collectSPOGReadiness(call, *ref, limits));
  return v;
}

Result<std::string> loadSPOGRecipeFrom(const std::function<Result<std::string>(const std::string&)>& readEmbedded,
                                       const std::function<Result<std::string>()>& findRecipeRoot) {
  if (readEmbedded) {
    // A failed built-in read is not final: its error is dropped and the docs root is tried, whose
    // error is then the one returned.
    auto text = readEmbedded(kRecipePath);
    if (text) return text;
  }
  if (!findRecipeRoot) return errorf("no docs root with the single pane of glass recipe");
  auto root = findRecipeRoot();
  if (!root) return root.error();
  std::string path = *root + "/" + kRecipePath;
  auto text = config::readRegularFile(path, path);
  if (!text) return wrap("read single pane of glass recipe: ", text.error());
  return text;
}

Result<std::string> loadSPOGRecipe() {
  // With no root finder only the built-in copy can be served, and a failed read ends in the "no
  // docs root" error.
  return loadSPOGRecipeFrom([](const std::string& path) { return clidocs::ReadFile(path); }, nullptr);
}

}  // namespace ks::mcp
