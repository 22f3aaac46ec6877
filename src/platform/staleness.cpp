#include "platform/staleness.h"

#include <ostream>

#include "base/strings.h"
#include "json/events.h"
#include "platform/path.h"
#include "platform/reply.h"
#include "http/http.h"

namespace ks::platform {
namespace {

using namespace std::chrono;

constexpr const char* kWorkflowPath = "/api/workflows/{definition_id}";

bool succeeded(const Response& r, const Error& e) { return !e && http::isSuccessStatus(r.StatusCode); }

}  // namespace

Result<ConfigDetails> parseConfigDetails(std::string_view body, bool checked) {
  // Two fields of what can be a very large reply: read them off the bytes
  // rather than decoding the whole document into a tree; a body checked as
  // it arrived is only stepped over where the fields cannot be.
  const std::vector<std::vector<std::string>> paths = {{"data", "updated_at"}, {"data", "branch_name"}};
  auto fields = checked ? json::scanValidFields(body, paths) : json::scanFields(body, paths);
  if (!fields) return fields.error();
  const json::Field& updated = (*fields)[0];
  const json::Field& branch = (*fields)[1];
  if (updated.kind == json::Field::Kind::Other) return errorf("json: data.updated_at is not a string");
  if (branch.kind == json::Field::Kind::Other) return errorf("json: data.branch_name is not a string");
  ConfigDetails details;
  details.branchName = branch.text;
  auto at = parseAPITimestamp(updated.text);
  if (!at) return at.error();
  details.lastEdit = *at;
  return details;
}

namespace {

// The versions reply read token by token, as decodeObject() and the member
// readers would read its tree: the document an object or null, the last
// "versions" member absent, null or a list, each item null or an object whose
// last "tag", "created_at", "updated_at" (texts) and "is_draft" (boolean) are
// absent, null or of their type. A version list of any size is read without
// holding more than the artifacts it gives.
class VersionsReader {
 public:
  void beginObject() { open(Shape::Object); }
  void beginArray() { open(Shape::Array); }
  void endObject() { close(); }
  void endArray() { close(); }
  void key(const char* b, const char* e, bool plain) {
    std::string_view k(b, static_cast<size_t>(e - b));
    // Every key named here is plain ASCII: one with escapes or other bytes
    // cannot be one of them but by its decoded content.
    if (!plain) {
      json::decodeString(b, e, plain, scratch_);
      k = scratch_;
    }
    if (depth_ == 1) {
      versionsKey_ = k == "versions";
    } else if (depth_ == 3 && inItem_) {
      field_ = k == "tag"          ? kTag
               : k == "created_at" ? kCreated
               : k == "updated_at" ? kUpdated
               : k == "is_draft"   ? kDraft
                                   : kNone;
    }
  }
  void string(const char* b, const char* e, bool plain) {
    if (!at(Shape::String) || !textField()) return;
    Slot& s = item_[field_];
    s.shape = Shape::String;
    json::decodeString(b, e, plain, s.text);
  }
  void number(const char*, const char*) { at(Shape::Other); }
  void literal(json::Literal l) {
    if (l == json::Literal::Null) {
      at(Shape::Null);
    } else if (at(Shape::Other) && field_ == kDraft) {
      item_[kDraft].shape = Shape::Bool;
      item_[kDraft].flag = l == json::Literal::True;
    }
  }

  // nullopt when the reply is unusable.
  std::optional<std::vector<DeployedArtifact>> take() {
    if (rootFault_ || list_.fault) return std::nullopt;
    if (list_.items > 0 && list_.artifacts.empty()) return std::nullopt;
    return std::move(list_.artifacts);
  }

 private:
  enum class Shape { Null, Bool, String, Object, Array, Other };
  enum Field { kTag, kCreated, kUpdated, kDraft, kNone };
  struct Slot {
    Shape shape = Shape::Null;
    bool flag = false;
    std::string text;
  };
  // One "versions" member; a later one replaces it.
  struct List {
    bool fault = false;
    size_t items = 0;
    std::vector<DeployedArtifact> artifacts;
  };

  bool textField() const { return field_ == kTag || field_ == kCreated || field_ == kUpdated; }

  // A value of this shape starts at the current depth; true when it is an
  // item's field that is read (its slot then holds a wrong type until the
  // caller fills it).
  bool at(Shape shape) {
    if (depth_ == 0) {
      rootFault_ = shape != Shape::Object && shape != Shape::Null;
      return false;
    }
    if (depth_ == 1) {
      if (!versionsKey_) return false;
      list_ = List{};
      list_.fault = shape != Shape::Array && shape != Shape::Null;
      inList_ = shape == Shape::Array;
      return false;
    }
    if (depth_ == 2) {
      if (!inList_) return false;
      ++list_.items;
      if (shape == Shape::Null) {
        for (Slot& s : item_) s = Slot{};
        addItem();
      } else if (shape != Shape::Object) {
        list_.fault = true;
      }
      return false;
    }
    if (depth_ == 3 && inItem_ && field_ != kNone) {
      Slot& s = item_[field_];
      s.shape = shape == Shape::Null ? Shape::Null : Shape::Other;
      s.text.clear();
      s.flag = false;
      return shape != Shape::Null;
    }
    return false;
  }

  void open(Shape shape) {
    at(shape);
    ++depth_;
    if (depth_ == 3 && inList_ && shape == Shape::Object) {
      inItem_ = true;
      for (Slot& s : item_) s = Slot{};
    }
  }

  void close() {
    if (depth_ == 3 && inItem_) {
      inItem_ = false;
      addItem();
    } else if (depth_ == 2 && inList_) {
      inList_ = false;
    }
    --depth_;
  }

  // The item just read, in the order the tree reader takes it.
  void addItem() {
    if (list_.fault) return;
    for (Slot& s : item_) {
      if (s.shape == Shape::Other) {
        list_.fault = true;
        return;
      }
    }
    const std::string& createdAt = item_[kCreated].text;
    const std::string& updatedAt = item_[kUpdated].text;
    std::string stamp = trim(updatedAt);
    if (stamp.empty()) stamp = createdAt;
    auto at = parseAPITimestamp(stamp);
    if (at) {
      list_.artifacts.push_back(DeployedArtifact{std::move(item_[kTag].text), *at, item_[kDraft].flag});
      return;
    }
    // A version whose own edit time is unreadable makes the whole history
    // untrustworthy; one that never recorded an edit is only skipped.
    if (!isBlank(updatedAt)) list_.fault = true;
  }

  int depth_ = 0;  // containers open
  bool rootFault_ = false;
  bool versionsKey_ = false;  // the root's member now read is "versions"
  bool inList_ = false;       // inside the versions list (depth 2 and below)
  bool inItem_ = false;       // inside one of its objects (depth 3 and below)
  Field field_ = kNone;
  Slot item_[4];
  List list_;
  std::string scratch_;
};

}  // namespace

std::optional<std::vector<DeployedArtifact>> versionArtifactsFromBody(std::string_view body) {
  VersionsReader reader;
  if (Error e = json::scanDocument(body, reader)) return std::nullopt;
  return reader.take();
}

std::optional<std::vector<DeployedArtifact>> fetchVersionArtifacts(const config::Context& ctx, const Client& client,
                                                                   const std::string& definitionID) {
  auto path = FillPath("/api/workflows/{definition_id}/versions", {{"definition_id", definitionID}});
  if (!path) return std::nullopt;
  auto [resp, e] = client.Do(ctx, "GET", *path);
  if (!succeeded(resp, e)) return std::nullopt;
  auto artifacts = versionArtifactsFromBody(replyBytes(resp));
  // The deadline covers reading the list too, not only its transfer: a
  // warning that arrives after it is dropped like a late reply.
  if (ctx.deadline && steady_clock::now() > *ctx.deadline) return std::nullopt;
  return artifacts;
}

ConfigStaleness evaluateConfigStaleness(UTCTime lastEdit, const std::vector<DeployedArtifact>& artifacts) {
  ConfigStaleness s;
  if (artifacts.empty()) {
    s.noArtifact = true;
    return s;
  }
  const DeployedArtifact* newest = &artifacts.front();
  for (const DeployedArtifact& a : artifacts)
    if (a.deployedAt > newest->deployedAt) newest = &a;
  s.newest = *newest;
  s.stale = lastEdit > newest->deployedAt;
  return s;
}

std::string redeployHint(const std::string& branchName, const std::string& definitionID) {
  if (branchName == "main") return "ks deploy release";
  return "ks deploy draft " + definitionID;
}

std::string formatStalenessWarning(const std::string& definitionID, UTCTime lastEdit, const std::string& branchName,
                                   const ConfigStaleness& s) {
  static constexpr std::string_view kPrefix = "\u26A0\uFE0F  config-staleness:";
  static constexpr std::string_view kSuffix =
      " (a run created with git_native_execution=false executes live DB config instead.)";
  const std::string hint = redeployHint(branchName, definitionID);
  if (s.noArtifact)
    return format(
        "%s this workflow has no deployed artifact yet \u2014 git-native runs cannot execute your config until it is "
        "deployed. Run `%s` to build one.%s",
        {kPrefix, hint, kSuffix});
  if (s.stale)
    return format(
        "%s this workflow's config has unreleased edits (last edited %s) \u2014 git-native runs execute the deployed "
        "artifact (%s tag %s, deployed %s), not your latest changes. Run `%s` to apply them.%s",
        {kPrefix, formatUTCSeconds(lastEdit), s.newest.isDraft ? "draft" : "release", s.newest.tag,
         formatUTCSeconds(s.newest.deployedAt), hint, kSuffix});
  return "";
}

StalenessWarning stalenessWarningFromDetails(const config::Context& ctx, const Client& client,
                                             const std::string& definitionID, const Response& details,
                                             std::optional<std::chrono::milliseconds> budget) {
  auto read = parseConfigDetails(replyBytes(details), details.BodyChecked);
  if (!read) return {};
  // The budget starts only now: however long the details took to read, the
  // versions lookup gets all of it.
  config::Context bounded = budget ? config::WithTimeout(ctx, *budget) : ctx;
  auto artifacts = fetchVersionArtifacts(bounded, client, definitionID);
  if (!artifacts) return {};
  ConfigStaleness s = evaluateConfigStaleness(read->lastEdit, *artifacts);
  return {formatStalenessWarning(definitionID, read->lastEdit, read->branchName, s), true};
}

StalenessWarning computeConfigStalenessWarning(const config::Context& ctx, const Client& client,
                                               const std::string& definitionID) {
  auto path = FillPath(kWorkflowPath, {{"definition_id", definitionID}});
  if (!path) return {};
  auto [resp, e] = client.Do(ctx, "GET", *path);
  if (!succeeded(resp, e)) return {};
  return stalenessWarningFromDetails(ctx, client, definitionID, resp);
}

void warnIfInstanceConfigStale(const config::Context& ctx, const Client& client, const std::string& instanceID,
                               std::ostream& warn, std::chrono::milliseconds budget) {
  config::Context bounded = config::WithTimeout(ctx, budget);
  auto path = FillPath("/api/instances/{instance_id}", {{"instance_id", instanceID}});
  if (!path) return;
  auto [resp, e] = client.Do(bounded, "GET", *path);
  if (!succeeded(resp, e)) return;
  auto doc = decodeObject(replyBytes(resp));
  if (!doc) return;
  auto id = textMember(*doc, "definition_id");
  if (!id) return;
  std::string definitionID = trim(*id);
  if (definitionID.empty()) return;
  StalenessWarning w = computeConfigStalenessWarning(bounded, client, definitionID);
  if (w.checked && !w.text.empty()) warn << escapeControls(w.text) << "\n";
}

}  // namespace ks::platform
