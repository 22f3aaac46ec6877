/*
 * Talks to the platform's views API: it checks where a workflow keeps its view source, finds or
 * creates a view, uploads a source archive and starts and follows a build. uploadViewSource
 * carries the main sequence: obtain an archive, hash it, announce it, send it unless told not to,
 * complete the artifact and optionally build. The announcement's reply supplies the artifact ID
 * and address the later steps need, so the order is fixed. A build that ends in failure is
 * reported as a status, not as an error.
 */
#include "cli/viewsource/upload.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/nul_path.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/viewsource/package.h"
#include "config/context.h"
#include "config/files.h"
#include "config/secret_files.h"
#include "config/user_reads.h"
#include "platform/path.h"

namespace ks::cli {
namespace {

constexpr std::string_view kVCSRefusal =
    "ks view-source upload is only available when Step 7 stores view source in Cloud Artifacts; this workflow stores "
    "source in VCS. Use the Git/VCS view flow from the playbook instead";

// The reply as one JSON value; a reply that is not JSON fails the way a
// decoder fails on it.
Result<json::Value> replyJSON(const platform::Response& r) {
  // Body wins when it has content; Text is the fallback, so a reply that is empty in both reaches
  // the parser as empty text.
  if (!r.Body.empty()) return json::parse(r.Body);
  return json::parse(r.Text);
}

Error kindError(std::string_view key, std::string_view kind) {
  return errorf(format("field %s must be %s", {key, kind}));
}

// Readers of one member of a decoded object: absent or null leaves the
// default, any other kind than the one asked for is refused.
Error readText(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value* m = obj.find(key);
  if (!m || m->isNull()) return {};
  if (!m->isString()) return kindError(key, "a string");
  out = m->str();
  return {};
}

Error readInt(const json::Value& obj, std::string_view key, int64_t& out) {
  const json::Value* m = obj.find(key);
  if (!m || m->isNull()) return {};
  auto v = m->isNumber() ? m->asInt() : std::nullopt;
  if (!v) return kindError(key, "a whole number");
  out = *v;
  return {};
}

Error requireObject(const json::Value& v, std::string_view what) {
  if (!v.isObject()) return errorf(format("%s must be a JSON object", {what}));
  return {};
}

// A source-artifact record, every field written.
Result<json::Value> decodeArtifact(const json::Value& v) {
  // Rebuilds the record instead of passing it on: the listed members get a value even when absent,
  // and others are dropped. {"id":"a1"} comes back with that id, empty texts, a size of 0 and a
  // null manifest. A null reply gives the same shape with nothing filled in.
  json::Value out = json::Value::record();
  if (v.isNull()) {
    // The same keys as in the loop further down; a key added to one needs adding to the other, or
    // the record's shape depends on the reply.
    for (const char* k : {"id", "view_id", "source_kind", "status", "storage_provider", "storage_container",
                          "storage_object_key", "content_sha256"})
      out.set(k, "");
    out.set("size_bytes", 0);
    out.set("format", "");
    out.set("manifest", nullptr);
    return out;
  }
  if (Error e = requireObject(v, "artifact")) return e;
  for (const char* k : {"id", "view_id", "source_kind", "status", "storage_provider", "storage_container",
                        "storage_object_key", "content_sha256"}) {
    std::string s;
    if (Error e = readText(v, k, s)) return e;
    out.set(k, s);
  }
  int64_t size = 0;
  if (Error e = readInt(v, "size_bytes", size)) return e;
  out.set("size_bytes", size);
  std::string fmt;
  if (Error e = readText(v, "format", fmt)) return e;
  out.set("format", fmt);
  const json::Value* manifest = v.find("manifest");
  if (manifest && !manifest->isNull() && !manifest->isObject()) return kindError("manifest", "an object");
  out.set("manifest", manifest ? *manifest : json::Value());
  return out;
}

struct InitUpload {
  std::string artifactID;
  // Absent or null stays distinct from false: uploadViewSource reads a missing answer as true and
  // sends the file.
  std::optional<bool> uploadRequired;
  std::string uploadURL;
  std::map<std::string, std::string> headers;
};

Result<InitUpload> decodeInitUpload(const json::Value& v) {
  if (Error e = requireObject(v, "init upload response")) return e;
  InitUpload out;
  // Members that are not used later are still read into these, so that a wrong kind among them
  // fails the reply. The artifact below is decoded for the same reason and its result dropped.
  std::string ignored;
  int64_t ignoredInt = 0;
  if (Error e = readText(v, "artifact_id", out.artifactID)) return e;
  if (Error e = readText(v, "upload_url", out.uploadURL)) return e;
  if (Error e = readText(v, "upload_method", ignored)) return e;
  if (Error e = readText(v, "expires_at", ignored)) return e;
  if (Error e = readInt(v, "expires_in_seconds", ignoredInt)) return e;
  if (const json::Value* a = v.find("artifact"))
    if (auto art = decodeArtifact(*a); !art) return art.error();
  if (const json::Value* m = v.find("upload_required"); m && !m->isNull()) {
    if (!m->isBool()) return kindError("upload_required", "a boolean");
    out.uploadRequired = m->boolean();
  }
  // These are handed to PutFileToURL with the file; a value that is not text refuses the whole
  // reply rather than leaving one header out.
  if (const json::Value* h = v.find("required_headers"); h && !h->isNull()) {
    if (!h->isObject()) return kindError("required_headers", "an object of strings");
    for (const json::Member& m : h->members()) {
      if (!m.value.isString()) return kindError("required_headers", "an object of strings");
      out.headers[m.key] = m.value.str();
    }
  }
  return out;
}

// Demands a host as well as the scheme. Surrounding blanks are ignored here, so the caller has to
// trim the address again before using it.
bool isHTTPURL(const std::string& raw) {
  auto u = url::Parse(trim(raw));
  return u && (u->Scheme == "http" || u->Scheme == "https") && !u->Host.empty();
}

// A file in the temporary folder that is removed when this goes away.
class TempArchive {
 public:
  // path_ is set only once the file exists, so a failed create leaves nothing to remove.
  ~TempArchive() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Error create(const Env& env) {
    std::string dir = env.trimmed("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string tmpl = config::joinPath(config::absPath(dir, env.cwd()), "ks-view-source-XXXXXX.tar.gz");
    // mkostemps replaces the six X in place and needs the length of what follows them: .tar.gz has
    // 7 characters, so a new suffix means a new number. The descriptor is closed at once because
    // packageViewSource is given the path, not the descriptor.
    int fd = ::mkostemps(tmpl.data(), 7, O_CLOEXEC);
    if (fd < 0) return wrap("create temp archive: ", config::fileError("open", tmpl, errno));
    ::close(fd);
    path_ = tmpl;
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Result<std::string> viewPath(const std::string& tmpl, const platform::PathValues& values) {
  return platform::FillPath(tmpl, values);
}

}  // namespace

// Splits at - and _ and joins the pieces with spaces: sales-order__list becomes Sales Order List.
// Empty pieces are never stored, so p[0] exists below, and a slug made of separators alone gives
// an empty string.
std::string viewSlugDisplayName(std::string_view slug) {
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : slug) {
    if (c == '-' || c == '_') {
      if (!cur.empty()) pieces.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) pieces.push_back(std::move(cur));
  for (std::string& p : pieces) p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
  return join(pieces, " ");
}

// Reads data.platform_config.views.source_storage and refuses just the exact text vcs. A missing
// or null step on the way, or another storage value, lets the caller go on. data or
// platform_config of a wrong kind is an error, whereas views or source_storage of a wrong kind
// counts as not set.
Error requireCloudViewSourceStorage(const Context& ctx, const platform::Client& c, const std::string& definitionID) {
  auto path = viewPath("/api/workflows/{id}", {{"id", definitionID}});
  if (!path) return path.error();
  auto [resp, err] = c.Do(ctx, "GET", *path);
  if (err) return err;
  auto doc = replyJSON(resp);
  if (!doc) return wrap("parse workflow details: ", doc.error());
  if (!doc->isNull() && !doc->isObject()) return errorf("parse workflow details: reply must be a JSON object");
  const json::Value* data = doc->isObject() ? doc->find("data") : nullptr;
  if (data && !data->isNull() && !data->isObject())
    return errorf("parse workflow details: field data must be an object");
  const json::Value* cfg = data && data->isObject() ? data->find("platform_config") : nullptr;
  if (cfg && !cfg->isNull() && !cfg->isObject())
    return errorf("parse workflow details: field platform_config must be an object");
  const json::Value* views = cfg && cfg->isObject() ? cfg->find("views") : nullptr;
  const json::Value* storage = views && views->isObject() ? views->find("source_storage") : nullptr;
  if (storage && storage->isString() && storage->str() == "vcs") return errorf(std::string(kVCSRefusal));
  return {};
}

Result<ViewSourceView> resolveViewSourceView(const Context& ctx, const platform::Client& c,
                                             const std::string& definitionID, const std::string& slug) {
  auto path = viewPath("/api/views?definition_id={id}", {{"id", definitionID}});
  if (!path) return path.error();
  auto [resp, err] = c.Do(ctx, "GET", *path);
  if (err) return err;
  auto doc = replyJSON(resp);
  if (!doc) return wrap("parse views list: ", doc.error());
  if (!doc->isArray()) return errorf("parse views list: reply must be a JSON list of views");
  // Records are decoded in list order until a slug matches exactly, so a malformed record before
  // the match fails the lookup, while one after it is not looked at.
  for (const json::Value& item : doc->items()) {
    auto view = decodeViewSourceView(item);
    if (!view) return wrap("parse views list: ", view.error());
    if (view->ViewSlug == slug) return view;
  }
  return errorf(format("view %q not found", {slug}));
}

Result<ViewSourceView> parseViewSourceView(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return wrap("parse view response: ", doc.error());
  auto view = decodeViewSourceView(*doc);
  if (!view) return wrap("parse view response: ", view.error());
  // Later requests put the ID into their paths and the slug into the manifest, so a view lacking
  // either is refused here.
  if (isBlank(view->ID) || isBlank(view->ViewSlug)) return errorf("view response is missing id or view_slug");
  return view;
}

Result<ViewSourceView> createViewSourceView(const Context& ctx, const platform::Client& c,
                                            const std::string& definitionID, const std::string& displayName,
                                            const std::string& viewType, const std::string& persona, bool customUI) {
  auto path = viewPath("/api/views?definition_id={id}", {{"id", definitionID}});
  if (!path) return path.error();
  json::Value body = json::Value::record();
  body.set("display_name", displayName);
  body.set("view_type", trim(viewType));
  // Trimmed and upper-cased, so " buyer " is sent as BUYER; the view type is only trimmed, and the
  // display name goes out as given.
  body.set("persona", toUpper(trim(persona)));
  body.set("is_custom_ui", customUI);
  body.set("framework", "REACT");
  body.set("is_default", false);
  body.set("sort_order", 0);
  auto [resp, err] = c.Do(ctx, "POST", *path, body);
  if (err) return err;
  return parseViewSourceView(resp.Body.empty() ? std::string_view(resp.Text) : std::string_view(resp.Body));
}

// Polls the view's latest build until its status is COMPLETED or FAILED. Both return normally, and
// the caller tells them apart by the status. Another status, or none, means keep waiting.
Result<ViewBuild> waitForViewSourceBuild(const Context& ctx, const platform::Client& c, const std::string& viewID,
                                         const BuildWait& waiting) {
  auto path = viewPath("/api/views/{id}/builds/latest", {{"id", viewID}});
  if (!path) return path.error();
  const auto deadline = waiting.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(waiting.limit);
  for (;;) {
    auto [resp, err] = c.Do(ctx, "GET", *path);
    if (err) return err;
    auto doc = replyJSON(resp);
    if (!doc) return wrap("parse latest build: ", doc.error());
    if (!doc->isObject()) return errorf("parse latest build: reply must be a JSON object");
    const json::Value* status = doc->find("status");
    const std::string s = status && status->isString() ? std::string(status->str()) : "";
    if (s == "COMPLETED" || s == "FAILED") return ViewBuild{json::Value::raw(resp.Body), s};
    // Checked after the reply, so a request is made even with a zero limit. With a limit of 10 s,
    // an interval of 4 s and instant replies, requests go out at 0, 4, 8 and 12 s, and the last
    // one ends the wait.
    if (waiting.now() >= deadline) return errorf("timed out waiting for view build");
    // The pause is bounded by the context's deadline as well, and running into it gives a
    // different message than the build limit does.
    if (!waiting.timer.wait(waiting.interval, ctx.deadline)) return errorf("context deadline exceeded");
  }
}

Result<config::UserFile> openArchive(const config::UserReads& reads, const std::string& archive) {
  auto file = reads.open(archive);
  if (file) return file;
  if (const FileReadError* r = fileReadError(file.error())) {
    if (r->fault() == FileReadFault::NotRegular)
      return errorf(format("open archive: %s is not a regular file", {archive}));
    return wrap("open archive: ", errorf(r->describe(archive)));
  }
  return file.error();
}

Result<ViewSourceUpload> uploadViewSource(const Context& ctx, const platform::Client& c,
                                          const std::string& definitionID, const UploadRequest& req,
                                          const ViewSourceView& view, const BuildWait& waiting) {
  const Env& env = ctx.environment();
  // Its destructor removes the packed file on whichever return leaves the function, so it has to
  // stay at function scope and not move into the branch that fills it.
  TempArchive temp;
  std::string archive = req.archivePath;  // as shown
  std::string fileName;                   // as sent
  // The archive as opened, hashed and sent from this one descriptor.
  UniqueFd archiveFd;
  // A source directory takes precedence: when one is given, req.archivePath is not used.
  if (!isBlank(req.sourceDir)) {
    if (Error e = temp.create(env)) return e;
    // Private while the upload runs: the temporary folder is everyone's.
    auto packed =
        packageViewSource(req.sourceDir, temp.path(), env.cwd(), config::WithheldFiles(config::StoreFrom(ctx)), 0600);
    if (!packed) return packed.error();
    if (req.warnings)
      writeLeftOutWarnings(*req.warnings, packed->leftOut, packed->profileLeftOut, packed->profilesLeftOut);
    archive = fileName = temp.path();
    // The file is opened by name again after packing, hence the flags: O_NOFOLLOW refuses a link
    // in its place, and O_NONBLOCK keeps a FIFO from blocking the open.
    archiveFd.reset(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!archiveFd) return wrap("open archive: ", config::fileError("open", archive, errno));
  } else {
    // Judged as every read of a user-named path, and hashed and sent from
    // the descriptor the judgement opened, whatever is put under its name
    // meanwhile.
    auto judged = openArchive(config::UserReads(config::StoreFrom(ctx)), archive);
    if (!judged) return judged.error();
    archiveFd = std::move(judged->fd);
    fileName = config::absPath(archive, env.cwd());
  }

  // The hash and size are taken before the first request, because the announcement names both and
  // the final record repeats them.
  auto digest = fileSHA256AndSizeOf(archiveFd.get(), fileName);
  if (!digest) return digest.error();

  auto initPath = viewPath("/api/views/{id}/source-artifacts/init-upload", {{"id", view.ID}});
  if (!initPath) return initPath.error();
  json::Value initBody = json::Value::object();
  initBody.set("activate_custom_ui", true);
  initBody.set("content_sha256", digest->sha256);
  initBody.set("content_type", std::string(kViewSourceContentType));
  // Just the last part of the path is sent, so local folder names stay out of the request.
  initBody.set("filename", config::baseName(fileName));
  initBody.set("format", std::string(kViewSourceFormat));
  initBody.set("size_bytes", digest->size);
  initBody.set("source_kind", "UPLOADED");
  auto [initResp, initErr] = c.Do(ctx, "POST", *initPath, initBody);
  if (initErr) return initErr;
  auto initDoc = replyJSON(initResp);
  if (!initDoc) return wrap("parse init upload response: ", initDoc.error());
  auto init = decodeInitUpload(*initDoc);
  if (!init) return wrap("parse init upload response: ", init.error());
  if (isBlank(init->artifactID)) return errorf("init upload response is missing artifact_id");

  // An explicit false skips the transfer alone; the completion request below is still made with
  // the artifact ID.
  if (init->uploadRequired.value_or(true)) {
    if (Error e = refuseNulInPath("init upload response upload_url", init->uploadURL)) return e;
    if (isBlank(init->uploadURL)) return errorf("init upload response is missing upload_url");
    // The address is the platform's to give, but only ever over HTTP(S):
    // any other scheme would send the archive somewhere no web client goes.
    if (!isHTTPURL(init->uploadURL)) return errorf("init upload response upload_url is not an http or https address");
    if (Error e = c.PutFileToURL(ctx, trim(init->uploadURL), archiveFd.get(), fileName, init->headers)) return e;
  }

  auto completePath = viewPath("/api/views/{id}/source-artifacts/{artifact}/complete",
                               {{"id", view.ID}, {"artifact", init->artifactID}});
  if (!completePath) return completePath.error();
  json::Value manifest = json::Value::object();
  // Framework and format fall back as in starterManifest; keep the two equal, or the project
  // marker and the uploaded manifest disagree for a view with blank fields.
  manifest.set("framework", defaultString(view.Framework, "REACT"));
  manifest.set("generated_by", "ks-cli");
  manifest.set("output_format", defaultString(view.OutputFormat, "MFE"));
  manifest.set("schema_version", 1);
  manifest.set("view_id", view.ID);
  manifest.set("view_slug", view.ViewSlug);
  manifest.set("workflow_id", definitionID);
  json::Value completeBody = json::Value::object();
  completeBody.set("manifest", std::move(manifest));
  auto [doneResp, doneErr] = c.Do(ctx, "POST", *completePath, completeBody);
  if (doneErr) return doneErr;
  auto doneDoc = replyJSON(doneResp);
  if (!doneDoc) return wrap("parse complete upload response: ", doneDoc.error());
  // Goes through the same rebuilding as above, so even a null reply gives the record an artifact
  // with its usual members.
  auto artifact = decodeArtifact(*doneDoc);
  if (!artifact) return wrap("parse complete upload response: ", artifact.error());

  ViewSourceUpload out;
  // rec is a reference into out, so what is set on it further down, build results included, is
  // part of what is returned.
  json::Value& rec = out.record = json::Value::object();
  rec.set("archive", archive);
  rec.set("artifact", std::move(*artifact));
  rec.set("build_started", false);
  rec.set("content_sha256", digest->sha256);
  rec.set("size_bytes", digest->size);
  rec.set("status", "uploaded");
  rec.set("view_id", view.ID);
  rec.set("view_slug", view.ViewSlug);
  rec.set("workflow_id", definitionID);

  // Waiting implies building: wait alone also starts a build.
  if (req.build || req.wait) {
    auto genPath = viewPath("/api/views/{id}/generate", {{"id", view.ID}});
    if (!genPath) return genPath.error();
    auto [genResp, genErr] = c.Do(ctx, "POST", *genPath, json::Value::object());
    if (genErr) return genErr;
    rec.set("build_started", true);
    // An empty reply is recorded as null; other replies are passed on without being decoded here.
    rec.set("build", genResp.Body.empty() ? json::Value() : json::Value::raw(genResp.Body));
    if (req.wait) {
      auto build = waitForViewSourceBuild(ctx, c, view.ID, waiting);
      if (!build) return build.error();
      // A failed build sets a flag and keeps the record, while a timeout or request error above
      // returns the error alone.
      out.buildFailed = build->status == "FAILED";
      rec.set("latest_build", std::move(build->body));
    }
  }
  return out;
}

}  // namespace ks::cli
