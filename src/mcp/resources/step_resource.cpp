/*
 * Builds the JSON answer for one builder step by loading the step's gateway description and laying
 * the live state read over HTTP GET on top of it. Top-level reads run first, and their replies are
 * the parents from which the child reads take their ids, so that order matters. One StepState
 * travels through both passes and gathers values, read errors and omissions. The completeness
 * account is worked out from it before its map is moved into the resource.
 */
#include "mcp/resources/step_resource.h"

#include <algorithm>
#include <optional>

#include "base/strings.h"
#include "mcp/core/errors.h"
#include "mcp/core/call_context.h"
#include "mcp/resources/resources_uri.h"
#include "platform/path.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

// Reported in the completeness block and on the resource itself, so both places carry the same
// text.
constexpr const char* kChildStateScope = "best_effort_from_list_responses";

// A child read: for every item of the parent list, one detail read.
struct ChildRow {
  int step;
  // Looked up in the surface to find the path, and also the prefix of the state key under which
  // the reply is stored.
  const char* operation;
  // The currentState key of the list reply that holds the items, which is the name of a top-level
  // read.
  const char* parentKey;
  // The path variable that receives the child id, filled together with definition_id.
  const char* pathValue;
  // Tried in this order, and the first non-blank string wins, so the order is a priority.
  std::vector<std::string> idKeys;
  // When set, a PlatformNotFound reply counts as an omission and not as a read error, so it does
  // not make the state partial.
  bool notFoundIsOmission = false;
};

const std::vector<ChildRow>& childRows() {
  static const std::vector<ChildRow> rows = [] {
    std::vector<ChildRow> r = {
        {1, "step1.schema.get", "step1.schema.list", "schema_id", {"id", "schema_id"}},
        {1, "step1.schema.suggested_fields", "step1.schema.list", "schema_id", {"id", "schema_id"}},
        {1, "step1.data_source.get", "step1.data_source.list", "source_id", {"id", "source_id"}},
        {1, "step1.graphql.query.suggest", "step1.graphql.endpoint.list", "endpoint_id", {"id", "endpoint_id"}},
        {4, "step4.policy.get", "step4.policy.list", "policy_id", {"id", "policy_id", "policy_ref", "ref"}},
        {4, "step4.assignment.profile.list", "step4.profile.list", "profile_ref", {"profile_ref", "ref", "id", "name"}},
        {5, "step5.tool.get", "step5.tool.list", "source_id", {"id", "source_id"}},
        {5,
         "step5.postman.collection_details",
         "step5.postman.collections",
         "collection_id",
         {"id", "collection_id", "uid"},
         true},
    };
    // These view reads differ only in the operation; parent list, path variable and id keys are
    // shared.
    for (const char* op : {"step7.view.get", "step7.view.builds", "step7.view.latest_build",
                           "step7.view.preview_metadata", "step7.view.releases"})
      r.push_back({7, op, "step7.view.list", "view_id", {"id", "view_id"}});
    return r;
  }();
  return rows;
}

// The top-level keys a step must have loaded to count as complete. They are compared with
// currentState keys, so each has to match an operation name exactly.
const std::vector<std::string>& expectedStateKeys(int step) {
  // Indexed by step number, with an empty entry at 0 so that step 1 sits at index 1. A new step
  // needs its entry at the matching position.
  static const std::vector<std::vector<std::string>> keys = {
      {},
      {"step1.schema.list", "step1.build_file.list", "step1.data_source.list", "step1.graphql.endpoint.list",
       "step1.suggestions.status"},
      {"step2.file_processing.get", "step2.classification.list", "step2.suggestions.status"},
      {"step3.rule.list", "step3.validation_config.get", "step3.kb.list", "step3.suggestions.status"},
      {"step4.policy.list", "step4.profile.list", "step4.assignment.summary", "step4.assignment.baseline.list",
       "step4.suggestions.status"},
      {"step5.agent_action.get", "step5.agent_plan.get", "step5.tool.list", "step5.kb.list", "step5.postman.status",
       "step5.postman.workspaces", "step5.postman.collections", "step5.graphql.endpoint.list"},
      {"step6.compliance.get", "step6.destination.list"},
      {"step7.view.template_list", "step7.view.type_list", "step7.view.list", "step7.share.list"},
  };
  static const std::vector<std::string> none;
  // The step check guards the index; a step outside the range gets the empty list, and so nothing
  // is reported missing.
  return surface::IsStep(step) ? keys[step] : none;
}

// Where an object reply may keep its items. The order here is the order in which items are
// gathered when one object has several of these keys.
const char* const kContainerKeys[] = {
    "data",     "items",           "results",      "schemas",          "policies",
    "profiles", "data_sources",    "api_sources",  "database_sources", "graphql_sources",
    "views",    "classifications", "destinations", "collections",      "files"};

// A path with no variables passes too. Any other variable marks the operation as a child read,
// which needs an id from a list.
bool canFillWithDefinitionID(const std::string& path) {
  for (const auto& name : pathVariables(path))
    if (name != "definition_id") return false;
  return true;
}

// The operations whose path the definition id alone fills.
std::vector<surface::Operation> topLevelReads(int step) {
  std::vector<surface::Operation> ops;
  for (auto& op : surface::OperationsByStep(step))
    if (op.Kind == "read" && op.Method == "GET" && canFillWithDefinitionID(op.Path)) ops.push_back(std::move(op));
  return ops;
}

json::Value readError(const std::string& operation, const std::string& endpoint, const Error& e) {
  json::Value r = json::Value::object();
  r.set("operation", operation);
  r.set("endpoint", endpoint);
  r.set("error", e.message());
  return r;
}

json::Value omission(const std::string& operation, const char* reason, const std::string& parentKey) {
  json::Value r = json::Value::object();
  r.set("operation", operation);
  r.set("reason", reason);
  r.set("parent_key", parentKey);
  return r;
}

// Walks containers recursively: {"data": {"items": [a, b]}} yields a and b. Array elements that
// are not objects are skipped, and an object without a container key adds nothing, not even
// itself. The pointers refer into v, so v must outlive them.
void collectItems(const json::Value& v, std::vector<const json::Value*>& out) {
  if (v.isArray()) {
    for (const auto& item : v.items())
      if (item.isObject()) out.push_back(&item);
  } else if (v.isObject()) {
    for (const char* key : kContainerKeys)
      if (const json::Value* inner = v.find(key)) collectItems(*inner, out);
  }
}

// Gives null, not an empty array, when there is nothing to summarise.
json::Value listOrNull(const std::vector<json::Value>& records) {
  return records.empty() ? json::Value() : compactStateErrors(records);
}

}  // namespace

// Scans left to right for brace pairs: "/w/{definition_id}/s/{schema_id}" gives definition_id and
// schema_id, with repeats kept.
std::vector<std::string> pathVariables(const std::string& path) {
  std::vector<std::string> names;
  size_t at = 0;
  for (;;) {
    size_t open = path.find('{', at);
    if (open == std::string::npos) break;
    size_t close = path.find('}', open + 1);
    // An unclosed brace turns the rest of the path into a name. "/w/{definition_id/x" gives
    // "definition_id/x", which canFillWithDefinitionID rejects.
    if (close == std::string::npos) {
      names.push_back(path.substr(open + 1));
      break;
    }
    names.push_back(path.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

std::vector<const json::Value*> stateItems(const json::Value& v) {
  std::vector<const json::Value*> out;
  collectItems(v, out);
  return out;
}

// With keys id and schema_id, the item {"id": " ", "schema_id": " s1 "} gives "s1". A numeric id
// is not a string and counts as absent.
std::string firstStringField(const json::Value& item, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    const json::Value* v = item.find(key);
    if (v && v->isString() && !isBlank(v->str())) return trim(v->str());
  }
  return "";
}

// Null stands both for a step without a gateway and for a gateway without dependencies.
json::Value surfaceDependencies(int step) {
  auto gateway = surface::StepGateway(step);
  if (!gateway) return json::Value();
  const json::Value* deps = gateway->find("dependencies");
  return deps ? *deps : json::Value();
}

// Lists the top-level endpoints whether or not their reads succeeded; child endpoints are not
// included. A path that cannot be filled is skipped here, while readStepCurrentState fails on it.
std::vector<std::string> sourceEndpointsForStep(const std::string& definitionID, int step) {
  std::vector<std::string> paths;
  for (const auto& op : topLevelReads(step)) {
    auto path = platform::FillPath(op.Path, {{"definition_id", definitionID}});
    if (path) paths.push_back(std::move(path).value());
  }
  return paths;
}

// With 13 records the result has 11 elements, the last being {remaining_errors: 3}; with exactly
// 10 there is no trailing element. Omissions are condensed in the same shape.
json::Value compactStateErrors(const std::vector<json::Value>& records) {
  constexpr size_t kShown = 10;
  json::Value list = json::Value::array();
  for (size_t i = 0; i < records.size() && i < kShown; ++i) list.push(records[i]);
  if (records.size() > kShown) {
    json::Value rest = json::Value::object();
    rest.set("remaining_errors", static_cast<int64_t>(records.size() - kShown));
    list.push(std::move(rest));
  }
  return list;
}

// Takes the map by value so the JSON values can be moved out of it. Map keys are unique and
// sorted, so members are appended directly without looking for an existing one.
json::Value stateObject(StateMap state) {
  json::Value v = json::Value::object();
  auto& members = v.members();
  members.reserve(state.size());
  for (auto& [key, value] : state) members.push_back(json::Member{key, std::move(value)});
  return v;
}

// Derives the status from two questions: did a read fail, and is an expected key absent. If
// step6.destination.list fails, it is both an error and missing, giving
// "partial_with_missing_state"; if only a child read fails, the result is
// "partial_with_read_errors". Omissions are counted but do not change the status.
json::Value stepCompleteness(int step, const StateMap& currentState, const std::vector<json::Value>& readErrors,
                             const std::vector<json::Value>& omissions) {
  std::vector<std::string> missing;
  for (const auto& key : expectedStateKeys(step))
    if (!currentState.count(key)) missing.push_back(key);
  const char* status = readErrors.empty()
                           ? (missing.empty() ? "top_level_state_loaded" : "incomplete_missing_state")
                           : (missing.empty() ? "partial_with_read_errors" : "partial_with_missing_state");
  // Stays null when nothing is missing.
  json::Value missingList;
  if (!missing.empty()) {
    missingList = json::Value::array();
    for (auto& m : missing) missingList.push(std::move(m));
  }
  // Holds child keys as well as top-level ones, in map order.
  json::Value keyList = json::Value::array();
  for (const auto& entry : currentState) keyList.push(entry.first);

  json::Value c = json::Value::object();
  c.set("status", status);
  c.set("missing", std::move(missingList));
  c.set("dependencies", surfaceDependencies(step));
  c.set("state_keys_read", std::move(keyList));
  c.set("state_read_error_count", static_cast<int64_t>(readErrors.size()));
  c.set("state_read_error_summary", listOrNull(readErrors));
  c.set("child_state_scope", kChildStateScope);
  c.set("child_read_omission_count", static_cast<int64_t>(omissions.size()));
  c.set("child_read_omission_summary", listOrNull(omissions));
  return c;
}

// Goes through the rows of this step and, for each item of the parent reply, does one GET with the
// given client. No failure stops the loop; each ends as a read error or an omission in state.
void readStepChildState(const config::Context& ctx, const platform::Client& client, const std::string& definitionID,
                        int step, StepState& state) {
  for (const auto& row : childRows()) {
    if (row.step != step) continue;
    auto child = surface::OperationByName(row.operation);
    // A row whose operation the surface does not offer as a GET read is passed over without a
    // record.
    if (!child.found || child.operation.Kind != "read" || child.operation.Method != "GET") continue;
    // The parent is absent when its own read failed, for example. That leaves one omission per
    // dependent row, next to the parent's read error.
    auto parent = state.currentState.find(row.parentKey);
    if (parent == state.currentState.end()) {
      state.omissions.push_back(omission(row.operation, "parent_state_not_loaded", row.parentKey));
      continue;
    }
    // Map nodes stay put while children are added, so the items stay valid.
    for (const json::Value* item : stateItems(parent->second)) {
      std::string childID = firstStringField(*item, row.idKeys);
      if (childID.empty()) {
        // The omission carries the keys tried and the whole item, so a reader can see why no id
        // was found.
        json::Value o = omission(row.operation, "child_id_not_found", row.parentKey);
        json::Value keys = json::Value::array();
        for (const auto& k : row.idKeys) keys.push(k);
        o.set("id_keys", std::move(keys));
        o.set("source_item", *item);
        state.omissions.push_back(std::move(o));
        continue;
      }
      auto path = platform::FillPath(child.operation.Path, {{"definition_id", definitionID}, {row.pathValue, childID}});
      if (!path) {
        // No endpoint is recorded, because none could be built.
        json::Value r = json::Value::object();
        r.set("operation", row.operation);
        r.set("error", path.error().message());
        state.readErrors.push_back(std::move(r));
        continue;
      }
      auto value = platformGETJSONWithClient(ctx, client, *path);
      if (value) {
        // A child p1 of step4.policy.get lands under "step4.policy.get.p1". Items sharing an id
        // are each read, and the last successful reply stays.
        state.currentState[std::string(row.operation) + "." + childID] = std::move(value).value();
        continue;
      }
      // Null when the error is of another type, in which case it is recorded as a read error
      // below.
      const ClassifiedError* kind = value.error().as<ClassifiedError>();
      if (row.notFoundIsOmission && kind && kind->Kind == "PlatformNotFound") {
        json::Value o = omission(row.operation, "child_not_found", row.parentKey);
        o.set("child_id", childID);
        o.set("endpoint", *path);
        state.omissions.push_back(std::move(o));
        continue;
      }
      state.readErrors.push_back(readError(row.operation, *path, value.error()));
    }
  }
}

// Profile, client and path faults end the call, while a failed GET is only recorded under
// readErrors.
Result<StepState> readStepCurrentState(const CallContext& call, const std::string& definitionID, int step) {
  auto profile = call.profile();
  if (!profile) return profile.error();
  auto workflowClient = call.client();
  if (!workflowClient) return workflowClient.error();
  const config::Context& ctx = call.ctx();
  const platform::Client& client = **workflowClient;
  // Created at the first operation of the auth service and reused for later ones, so a step
  // without such operations never builds it.
  std::optional<platform::Client> authClient;

  StepState state;
  for (const auto& op : topLevelReads(step)) {
    auto path = platform::FillPath(op.Path, {{"definition_id", definitionID}});
    if (!path) return path.error();
    const platform::Client* via = &client;
    if (op.Service == "auth") {
      if (!authClient) {
        config::Profile auth = profile->ForAuthService(call.env());
        // Has to come before the move below, which gives the profile's address and token away.
        call.store().warnServiceAddress("KS_AUTH_URL", auth.BaseURL, !isBlank(auth.Token));
        authClient = platform::Client::New(std::move(auth));
      }
      via = &*authClient;
    }
    auto value = platformGETJSONWithClient(ctx, *via, *path);
    if (value)
      state.currentState[op.Name] = std::move(value).value();
    else
      state.readErrors.push_back(readError(op.Name, *path, value.error()));
  }
  // Must follow the loop, since children are found through the list replies stored in
  // currentState.
  readStepChildState(ctx, client, definitionID, step, state);
  return state;
}

Result<json::Value> readWorkflowStepResource(const CallContext& call, const std::string& definitionID, int step) {
  // Loaded before any live read, so a step without a gateway fails without network traffic.
  auto gateway = surface::StepGateway(step);
  if (!gateway) return gateway.error();
  auto state = readStepCurrentState(call, definitionID, step);
  if (!state) return state.error();

  json::Value resource = std::move(gateway).value();
  json::Value endpoints = json::Value::array();
  for (auto& p : sourceEndpointsForStep(definitionID, step)) endpoints.push(std::move(p));
  resource.set("definition_id", definitionID);
  resource.set("resource_uri", workflowStepURI(definitionID, step));
  // Must precede the next line, which moves currentState out; afterwards the keys could no longer
  // be counted.
  resource.set("completeness", stepCompleteness(step, state->currentState, state->readErrors, state->omissions));
  resource.set("current_state", stateObject(std::move(state->currentState)));
  resource.set("source_endpoints", std::move(endpoints));
  resource.set("child_state_scope", kChildStateScope);
  // The full list, unlike the shortened summary in completeness, and present only when something
  // was omitted.
  if (!state->omissions.empty()) resource.set("state_child_read_omissions", json::Value::array(state->omissions));
  // Judged by read errors alone, so a state with omissions or missing keys can still be
  // "api_backed".
  if (state->readErrors.empty()) {
    resource.set("state_status", "api_backed");
  } else {
    resource.set("state_status", "partial_with_errors");
    resource.set("state_read_errors", json::Value::array(state->readErrors));
  }
  return resource;
}

}  // namespace ks::mcp
