/*
 * Resolves a trimmed reference to one definition id, by a shortcut for canonical UUIDs and
 * otherwise by one search request whose hits are filtered again here. The reply is decoded
 * completely before any hit is compared, so a malformed member fails the call instead of yielding
 * a partial list. Exactly one equal hit gives a verified resolution; none or several give a
 * WorkflowRefError, which carries the kept hits for its message and JSON form.
 */
#include "platform/workflow_ref.h"

#include "base/strings.h"
#include "base/uuid.h"
#include "i18n/i18n.h"
#include "platform/client.h"

namespace ks::platform {
namespace {

// Sent as the limit of the one search; no further page is asked for.
constexpr int kSearchLimit = 100;

// A member that a decoder into a text field accepts: a string, or null and
// absent for the empty text.
Result<std::string> textMember(const json::Value& obj, std::string_view key, size_t index) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return std::string();
  if (!v->isString()) return errorf(format("data[%d].%s is not a string", {index, key}));
  return std::string(v->str());
}

// The reply's data list; other members are ignored, and a missing or null
// data (or a null reply) is an empty list.
Result<std::vector<WorkflowRefMatch>> decodeSearch(const std::string& body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  std::vector<WorkflowRefMatch> hits;
  if (doc->isNull()) return hits;
  if (!doc->isObject()) return errorf("the reply is not a JSON object");
  const json::Value* data = doc->find("data");
  if (!data || data->isNull()) return hits;
  if (!data->isArray()) return errorf("data is not a list");
  size_t i = 0;
  for (const json::Value& item : data->items()) {
    WorkflowRefMatch m;
    // A null entry still takes its place in the list as a match with empty fields. The reference
    // is not empty by then, so such an entry cannot equal it and is filtered out later.
    if (!item.isNull()) {
      if (!item.isObject()) return errorf(format("data[%d] is not an object", {i}));
      struct Field {
        const char* key;
        std::string* dst;
      } fields[] = {{"id", &m.ID}, {"name", &m.Name}, {"slug", &m.Slug}, {"branch_name", &m.BranchName}};
      // The index goes into the error: a number as the slug of the third item gives "data[2].slug
      // is not a string".
      for (const Field& f : fields) {
        auto text = textMember(item, f.key, i);
        if (!text) return text.error();
        *f.dst = std::move(*text);
      }
    }
    hits.push_back(std::move(m));
    ++i;
  }
  return hits;
}

}  // namespace

json::Value WorkflowRefMatch::toJSON() const {
  json::Value v = json::Value::record();
  v.set("id", ID);
  v.setIfNotEmpty("name", Name);
  v.setIfNotEmpty("slug", Slug);
  v.setIfNotEmpty("branch_name", BranchName);
  return v;
}

json::Value WorkflowResolution::toJSON() const {
  json::Value v = json::Value::record();
  v.set("input", Input);
  v.set("definition_id", DefinitionID);
  v.set("resolved_by", ResolvedBy);
  v.set("verified", Verified);
  v.setIfNotEmpty("org_id", OrgID);
  v.set("match", Match.toJSON());
  return v;
}

std::string WorkflowRefError::message() const {
  if (Kind == "ambiguous") {
    std::vector<std::string> parts;
    parts.reserve(Matches.size());
    for (const WorkflowRefMatch& m : Matches) {
      parts.push_back(format("%s name=%q slug=%q branch=%q", {m.ID, m.Name, m.Slug, m.BranchName}));
    }
    return format("workflow reference %q is ambiguous in org implementation %s; use one of these workflow IDs: %s",
                  {Ref, OrgID, join(parts, "; ")});
  }
  if (Kind == "not_found") return format("workflow %q was not found in org implementation %s", {Ref, OrgID});
  return format("workflow reference %q could not be resolved", {Ref});
}

json::Value WorkflowRefError::toJSON() const {
  json::Value v = json::Value::record();
  v.set("kind", Kind);
  v.set("ref", Ref);
  v.setIfNotEmpty("org_id", OrgID);
  if (!Matches.empty()) {
    json::Value list = json::Value::array();
    for (const WorkflowRefMatch& m : Matches) list.push(m.toJSON());
    v.set("matches", std::move(list));
  }
  return v;
}

Result<WorkflowResolution> ResolveWorkflowRef(const config::Context& ctx, const std::string& rawRef,
                                              const config::Profile& profile) {
  const std::string ref = trim(rawRef);
  if (ref.empty()) return errorf(i18n::T("cli", "workflow.refRequired"));

  // No request confirms this id, so Verified stays false and Match holds nothing but the id.
  // Profile validation comes after this branch, so a UUID resolves even with a profile that would
  // fail it.
  if (IsCanonicalUUID(ref)) {
    WorkflowResolution r;
    r.Input = ref;
    r.DefinitionID = ref;
    r.ResolvedBy = "unverified_definition_id";
    r.Verified = false;
    r.OrgID = profile.OrgID;
    r.Match.ID = ref;
    return r;
  }

  if (Error err = profile.Validate()) return err;

  json::Value body = json::Value::object();
  body.set("search", ref);
  body.set("limit", kSearchLimit);
  auto [resp, err] = Client::New(profile).Do(ctx, "POST", "/api/dashboard/workflows", body);
  if (err) return err;

  auto hits = decodeSearch(resp.Body);
  if (!hits) return wrap("parse workflow search response: ", hits.error());

  std::vector<WorkflowRefMatch> kept;
  // Equality is exact and case-sensitive, so for "intake" a hit named "Intake" or "intake-2" with
  // no other equal field is dropped. A hit equal in two fields is kept once.
  for (const WorkflowRefMatch& m : *hits) {
    if (m.ID == ref || m.Name == ref || m.Slug == ref) kept.push_back(m);
  }

  if (kept.size() == 1) {
    WorkflowResolution r;
    r.Input = ref;
    r.DefinitionID = kept.front().ID;
    // Id is tested before name and name before slug: a hit whose name and slug are both "intake"
    // reports "name".
    r.ResolvedBy = kept.front().ID == ref ? "id" : kept.front().Name == ref ? "name" : "slug";
    r.Verified = true;
    r.OrgID = profile.OrgID;
    r.Match = kept.front();
    return r;
  }

  auto refErr = std::make_shared<WorkflowRefError>();
  // Kind is read from kept before the list is moved away below.
  refErr->Kind = kept.empty() ? "not_found" : "ambiguous";
  refErr->Ref = ref;
  refErr->OrgID = profile.OrgID;
  if (!kept.empty()) refErr->Matches = std::move(kept);
  return Error(std::move(refErr));
}

}  // namespace ks::platform
