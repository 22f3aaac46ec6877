// `ks instance data` and `ks instance file`: an instance's data document,
// written under an optimistic-concurrency token, and the documents attached
// to it, including the multipart upload of local files.
#include <sys/stat.h>

#include <map>
#include <ostream>

#include "base/content_type.h"
#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/instance/instance.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "platform/reply.h"
#include "config/files.h"
#include "config/profile.h"
#include "config/user_reads.h"
#include "platform/client.h"
#include "platform/path.h"
#include "json/tape_document.h"

namespace ks::cli {
namespace {


Result<std::string> instancePath(const std::string& instanceID, std::string_view rest) {
  return platform::FillPath("/api/instances/{instance_id}" + std::string(rest), {{"instance_id", instanceID}});
}

Result<std::string> filePath(const std::string& instanceID, const std::string& fileID, std::string_view rest) {
  return platform::FillPath("/api/instances/{instance_id}/files/{file_id}" + std::string(rest),
                            {{"instance_id", instanceID}, {"file_id", fileID}});
}

int runDataWrite(const Context& ctx, const Words& args, const std::string& method, std::ostream& out,
                 std::ostream& err) {
  auto bodyPath = bodyFlag(ctx.commandPath, after(args, 2), err);
  if (!bodyPath) return exitCodeFor(bodyPath);
  if (bodyPath->empty()) {
    err << "--body is required\n";
    return exitCodeFor(kMisused);
  }
  // The document is passed on, not read: held as its compact tape, a
  // fraction of a tree's memory for a body with a million keys. The file's
  // text, with room to spare, then holds the request: memory the file has
  // already paid for, where a new buffer of that size would cost as much
  // again in page faults.
  auto data = readWholeFile(ctx, *bodyPath, true);
  if (!data) {
    err << escapeControls(wrap(format("read artifact %s: ", {*bodyPath}), data.error()).message()) << "\n";
    return exitCodeFor(kMisused);
  }
  std::optional<json::TapeDocument> body;
  {
    auto doc = json::TapeDocument::fromText(*data);
    if (!doc) {
      err << escapeControls(wrap(format("parse artifact %s: ", {*bodyPath}), doc.error()).message()) << "\n";
      return exitCodeFor(kMisused);
    }
    body = std::move(*doc);
  }
  auto path = instancePath(args[1], "/data");
  if (!path) return writeError(err, path.error());
  auto versioned = instanceDataWriteBodyWithVersion(ctx, args[1], *body, std::move(*data));
  if (!versioned) return writeError(err, versioned.error());
  body.reset();
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  // The text is already in the request's compact form: sent as it is.
  auto [resp, e] = platform::Client::New(*profile).DoEncoded(ctx, method, *path, std::move(*versioned));
  return writePlatformCallResult(out, err, e, std::move(resp));
}

}  // namespace

namespace {

// The current data's updated_at, read off the reply's bytes: one member of
// a document as large as the data itself is not worth decoding it.
Result<std::string> currentUpdatedAt(const Context& ctx, const std::string& instanceID) {
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return profile.error();
  auto path = platform::FillPath("/api/instances/{instance_id}/data", {{"instance_id", instanceID}});
  if (!path) return path.error();
  auto [resp, e] = platform::Client::New(*profile).Do(ctx, "GET", *path);
  if (e) return e;
  // A body the client checked as it arrived is not checked again; an empty
  // one (the reply was no JSON) still gets the parser's own wording.
  if (!resp.BodyChecked)
    if (Error invalid = json::validate(resp.Body)) return wrap("parse current instance data: ", invalid);
  auto fields = json::scanFields(resp.Body, {{"updated_at"}});
  if (!fields) return wrap("parse current instance data: ", errorf("the reply is not a JSON object"));
  if ((*fields)[0].kind == json::Field::Kind::Other)
    return wrap("parse current instance data: ", errorf("updated_at is not a string"));
  std::string updatedAt = std::move((*fields)[0].text);
  if (isBlank(updatedAt)) return errorf("current instance data response did not include updated_at");
  return updatedAt;
}

}  // namespace

Result<std::string> instanceDataWriteBodyWithVersion(const Context& ctx, const std::string& instanceID,
                                                     const json::TapeDocument& body, std::string buffer) {
  if (!body.isObject()) return errorf("instance data body must be a JSON object");
  // The caller's own token (even null) is theirs to send.
  if (body.has("expected_updated_at")) {
    body.compactInto(buffer);
    return buffer;
  }
  auto updatedAt = currentUpdatedAt(ctx, instanceID);
  if (!updatedAt) return updatedAt.error();
  // Sent exactly as the platform wrote it: it is compared, not parsed.
  body.compactInto(buffer, "expected_updated_at", json::quoteString(*updatedAt));
  return buffer;
}

namespace {

// The data and file verbs take the words from the verb on: the verb, the
// instance id, then the rest.

int runDataRead(const Context& ctx, const Words& args, const std::string& method, std::ostream& out,
                std::ostream& err) {
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 2, err); !fits) return exitCodeFor(fits);
  auto path = instancePath(args[1], "/data");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, method, *path);
}

int runDataGet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runDataRead(ctx, args, "GET", out, err);
}
int runDataClear(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runDataRead(ctx, args, "DELETE", out, err);
}
int runDataSet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runDataWrite(ctx, args, "PUT", out, err);
}
int runDataPatch(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runDataWrite(ctx, args, "PATCH", out, err);
}

int runFileUpload(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runInstanceFileUpload(ctx, args[1], after(args, 2), out, err);
}

int runFileBodyPost(const Context& ctx, const Words& args, std::string_view rest, std::ostream& out,
                    std::ostream& err) {
  auto body = requiredBodyFile(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  auto path = instancePath(args[1], rest);
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "POST", *path, *body);
}

int runFileAttach(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runFileBodyPost(ctx, args, "/files/attach", out, err);
}
int runFileInit(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runFileBodyPost(ctx, args, "/files/init-upload", out, err);
}

int runFileList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 2, err); !fits) return exitCodeFor(fits);
  auto path = instancePath(args[1], "/files");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "GET", *path);
}

int runFileCall(const Context& ctx, const Words& args, const std::string& method, std::string_view rest,
                std::ostream& out, std::ostream& err) {
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 3, err); !fits) return exitCodeFor(fits);
  if (args.size() < 3) return exitCodeFor(usageFaultFor(ctx, err));
  auto path = filePath(args[1], args[2], rest);
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, method, *path);
}

int runFileComplete(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runFileCall(ctx, args, "POST", "/complete", out, err);
}
int runFileURL(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runFileCall(ctx, args, "GET", "/url", out, err);
}

int runFileGet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 3) return exitCodeFor(usageFaultFor(ctx, err));
  auto fs = newFlagSet(ctx.commandPath, err);
  bool& presigned = fs->Bool("presigned-urls", false, "Include presigned URLs");
  if (auto parsed = parseFlags(*fs, after(args, 3), err); !parsed) return exitCodeFor(parsed);
  auto path = filePath(args[1], args[2], "");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "GET", *path + (presigned ? "?presigned_urls=true" : ""));
}

int runFileDelete(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 3) return exitCodeFor(usageFaultFor(ctx, err));
  if (auto confirm = confirmed(ctx.commandPath, after(args, 3), err); !confirm) return exitCodeFor(confirm);
  auto path = filePath(args[1], args[2], "");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "DELETE", *path);
}

}  // namespace

// Both are reached only with the instance id present (runInstanceData and
// runInstanceFile answer a shorter line with the usage row first), so they
// never see a bare word.
const CommandTable& instanceDataCommands() {
  static const CommandTable t{.path = "instance data",
                              .commands = {
                                  {"get", runDataGet, "instance data get"},
                                  {"set", runDataSet, "instance data set"},
                                  {"patch", runDataPatch, "instance data patch"},
                                  {"clear", runDataClear, "instance data clear"},
                              }};
  return t;
}

const CommandTable& instanceFileCommands() {
  static const CommandTable t{.path = "instance file",
                              .commands = {
                                  {"upload", runFileUpload, "instance file upload"},
                                  {"attach", runFileAttach, "instance file attach"},
                                  {"init", runFileInit, "instance file init"},
                                  {"complete", runFileComplete, "instance file complete"},
                                  {"list", runFileList, "instance file list"},
                                  {"get", runFileGet, "instance file get"},
                                  {"url", runFileURL, "instance file url"},
                                  {"delete", runFileDelete, "instance file delete"},
                              }};
  return t;
}

int runInstanceData(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  return runCommand(instanceDataCommands(), ctx, args, out, err);
}

int runInstanceFile(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  return runCommand(instanceFileCommands(), ctx, args, out, err);
}

int runInstanceFileUpload(const Context& ctx, const std::string& instanceID, const Words& args, std::ostream& out,
                          std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  RepeatedStringFlag files;
  fs->Var(files, "file", "File path to upload; may be repeated");
  std::string& metadata = fs->String("metadata", "", "JSON file containing FileMetadata");
  std::string& category = fs->String("expected-category", "", "Expected document category");
  std::string& priority = fs->String("processing-priority", "", "Processing priority");
  std::string& schemaName = fs->String("schema-name", "", "Extraction schema identifier");
  std::string& scopeMode = fs->String("document-scope-mode", "", "Extraction scope override: whole_file or page_level");
  if (auto parsed = parseFlagsOnly(*fs, args); !parsed) return exitCodeFor(parsed);

  // Flags end at the first path; a flag written later would be taken for a
  // file name, so it is refused instead.
  for (const std::string& word : fs->args()) {
    if (word.size() >= 2 && word[0] == '-')
      return writeError(err,
                        format("flag %q must be written before the file paths; usage: %s", {word, usageRowOf(ctx)}));
  }
  std::vector<std::string> paths = files.values();
  paths.insert(paths.end(), fs->args().begin(), fs->args().end());
  if (paths.empty()) return exitCodeFor(usageFaultFor(ctx, err));

  std::map<std::string, std::string> fields{
      {"expected_category", trim(category)},
      {"processing_priority", trim(priority)},
      {"schema_name", trim(schemaName)},
      {"document_scope_mode", trim(scopeMode)},
  };
  if (!isBlank(metadata)) {
    auto bytes = readWholeFile(ctx, metadata);
    if (!bytes) return writeError(err, wrap(format("read metadata %s: ", {metadata}), bytes.error()));
    if (json::validate(*bytes)) return writeError(err, format("metadata file %s is not valid JSON", {metadata}));
    fields["metadata"] = std::move(*bytes);
  }

  std::vector<platform::MultipartFile> records;
  const config::UserReads reads(config::StoreFrom(ctx));
  for (const std::string& raw : paths) {
    std::string path = trim(raw);
    if (path.empty()) continue;
    // Judged and opened before any request, from the one walk that judged
    // it, and sent from that descriptor: what is put under the name
    // meanwhile is never sent. Only a regular file is an upload (a FIFO
    // would hang the send, a device never ends).
    auto file = reads.open(path);
    if (!file) {
      if (const FileReadError* r = fileReadError(file.error()); r && r->fault() == FileReadFault::Open)
        return writeError(err, errorf(format("open upload file %s: ", {path}) + r->describe(path)));
      if (const FileReadError* r = fileReadError(file.error()); r && r->fault() == FileReadFault::NotRegular)
        return writeError(err, format("upload path must be a regular file: %s", {path}));
      return writeError(err, file.error());
    }
    if (S_ISDIR(file->st.st_mode))
      return writeError(err, format("read upload file %s: read %s: is a directory", {path, path}));
    if (!S_ISREG(file->st.st_mode)) return writeError(err, format("upload path must be a regular file: %s", {path}));
    auto type = detectContentTypeOf(file->fd.get(), path);
    if (!type) return writeError(err, type.error());
    platform::MultipartFile f;
    f.ExpectedInfo = file->st;
    f.Held = std::make_shared<UniqueFd>(std::move(file->fd));
    f.FieldName = "files";
    f.FileName = config::baseName(path);
    f.Path = std::move(path);
    f.ContentType = std::move(*type);
    records.push_back(std::move(f));
  }
  if (records.empty()) return writeError(err, "at least one non-empty file path is required");
  auto target = instancePath(instanceID, "/files");
  if (!target) return writeError(err, target.error());

  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  auto [resp, e] = platform::Client::New(*profile).DoMultipart(ctx, *target, fields, records);
  return writePlatformCallResult(out, err, e, resp);
}

}  // namespace ks::cli
