// `ks view-source`: the source of a workflow's custom view, kept in a local
// directory: scaffold it, pack it into its deterministic archive, and send it
// to the platform through the source-artifact protocol, optionally starting
// a draft build and waiting for it.
#include <sys/stat.h>

#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "cli/viewsource/package.h"
#include "cli/viewsource/registry_token.h"
#include "cli/viewsource/scaffold.h"
#include "cli/viewsource/upload.h"
#include "config/context.h"
#include "config/files.h"
#include "config/secret_files.h"
#include "config/user_reads.h"

namespace ks::cli {
namespace {

// Runs three verbs over the local source of a custom view: scaffold a project for a view, pack a
// directory into an archive, and upload source with an optional draft build. Init and upload parse
// their flags, resolve the workflow to an id, build a client and settle the view before any source
// is sent, while package works without a workflow or client. A successful verb prints one JSON
// record on standard output; warnings and errors go to the error stream. The command table near
// the end connects the verbs to the dispatcher and to the help text.
constexpr std::string_view kInitUsage = "usage: ks view-source init <workflow> <view-slug> --out <dir>";
constexpr std::string_view kUploadUsage =
    "usage: ks view-source upload <workflow> <view-slug> (--from <dir>|--archive <source.tar.gz>)";
constexpr std::string_view kMissingToken =
    "GitHub PAT is missing. Please get a GitHub PAT with package read access to install the Kestrova View SDK.";
constexpr std::string_view kBuildFailed = "view build finished with status FAILED";

// A profile error is printed here and only the failure kind is returned, so callers turn it into
// an exit code without writing the message again.
Checked<platform::Client> clientFor(const Context& ctx, std::ostream& err) {
  auto profile = config::ProfileFrom(ctx);
  if (!profile) {
    writeError(err, profile.error());
    return Failure{FailureKind::Failure};
  }
  return platform::Client::New(*profile);
}

// The record on standard output; a build that failed is reported beside it
// and makes the run fail.
int writeRecord(std::ostream& out, std::ostream& err, const json::Value& record, bool buildFailed) {
  // The record goes out before the build result is considered, so a script can still read the view
  // and artifact details from a run that exits with an error.
  int code = writeJSON(out, record);
  if (buildFailed) return writeError(err, std::string(kBuildFailed));
  return code;
}

int notCustomUI(std::ostream& err, const ViewSourceView& view) {
  return writeError(err, format("view %q is not configured as Custom UI", {view.ViewSlug}));
}

int runViewSourceInit(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  // Both positional words must come before the flags, because parsing starts at the third word.
  // This check also guards the two index reads below.
  if (words.size() < 2) return writeError(err, std::string(kInitUsage));
  const std::string& ref = words[0];
  const std::string& slug = words[1];

  auto fs = newFlagSet(ctx.commandPath, err);
  // Flags are bound as references so that parseFlags can fill them in later; a plain copy taken
  // here would keep the default. The default directory follows the slug, so `loan-review` is
  // scaffolded under `views/loan-review`.
  std::string& outDir =
      fs->String("out", config::joinPath("views", slug), "Output directory for the local view source project");
  bool& createView = fs->Bool("create-view", false, "Create a Custom UI view before scaffolding");
  std::string& displayName = fs->String("display-name", "", "Display name for --create-view");
  std::string& viewType = fs->String("view-type", "overview", "View type for --create-view");
  std::string& persona = fs->String("persona", "internal", "Persona for --create-view");
  bool& customUI = fs->Bool("custom-ui", false, "Create the view with Custom UI mode enabled");
  bool& expectCustomUI = fs->Bool("expect-custom-ui", false, "Fail unless the resolved view is Custom UI");
  bool& upload = fs->Bool("upload", false, "Upload the scaffolded source after init");
  bool& build = fs->Bool("build", false, "Start a draft build after uploading");
  bool& wait = fs->Bool("wait", false, "Wait for the draft build to finish");
  bool& force = fs->Bool("force", false, "Overwrite generated starter files in an existing directory");
  if (auto parsed = parseFlags(*fs, after(words, 2), err); !parsed) return exitCodeFor(parsed);
  // Asking for a build or a wait implies an upload. This must precede the storage check and the
  // upload step, which both read `upload`.
  if (build || wait) upload = true;

  // The token is looked up before the workflow is resolved, so a missing one ends the run with no
  // view created and no files written. Only the variable's name is handed to the scaffold further
  // down.
  const RegistryTokenSource token = resolveViewSDKPATTokenEnv(ctx.environment());
  if (!token.found) return writeError(err, std::string(kMissingToken));

  auto id = resolveWorkflowForCLI(ctx, ref, err);
  if (!id) return exitCodeFor(id);
  auto client = clientFor(ctx, err);
  if (!client) return exitCodeFor(client);

  // Checked ahead of view creation and scaffolding, so a workflow that fails the check gains
  // neither. Without an upload the check is skipped and the storage mode does not matter.
  if (upload)
    if (Error e = requireCloudViewSourceStorage(ctx, *client, *id)) return writeError(err, e);

  // A Result must start as something; this placeholder error is replaced in both branches before
  // `view` is read.
  Result<ViewSourceView> view = errorf("");
  if (createView) {
    // Creation is only offered for Custom UI views, which is why the call below passes a literal
    // true.
    if (!customUI) return writeError(err, "--create-view requires --custom-ui for view-source init");
    const std::string name = isBlank(displayName) ? viewSlugDisplayName(slug) : trim(displayName);
    view = createViewSourceView(ctx, *client, *id, name, viewType, persona, true);
    if (!view) return writeError(err, view.error());
    // The create call receives a display name but no slug, so the slug that comes back can differ
    // from the one typed. The run stops here in that case, before any local files are written.
    if (view->ViewSlug != slug)
      return writeError(err, format("created view slug %q does not match requested slug %q", {view->ViewSlug, slug}));
  } else {
    view = resolveViewSourceView(ctx, *client, *id, slug);
    if (!view) return writeError(err, view.error());
  }
  // A view just created must be Custom UI even without --expect-custom-ui. An existing view
  // resolved without that flag is accepted either way, and the record reports which it is.
  if ((expectCustomUI || createView) && !view->IsCustomUI) return notCustomUI(err, *view);

  if (Error e = scaffoldViewSourceProject(outDir, ctx.environment().cwd(), ref, *id, force, token.envName, *view))
    return writeError(err, e);

  // The first values describe a run without an upload; the upload step overwrites those that
  // change.
  json::Value rec = json::Value::object();
  rec.set("build_started", false);
  rec.set("created_view", createView);
  rec.set("is_custom_ui", view->IsCustomUI);
  rec.set("out", outDir);
  rec.set("status", "initialized");
  rec.set("uploaded", false);
  rec.set("view_id", view->ID);
  rec.set("view_slug", view->ViewSlug);
  rec.set("workflow_id", *id);
  rec.set("workflow_ref", ref);
  bool buildFailed = false;
  if (upload) {
    auto up = uploadViewSource(ctx, *client, *id, UploadRequest{outDir, "", build, wait, &err}, *view);
    if (!up) return writeError(err, up.error());
    rec.set("uploaded", true);
    // Only keys found in the upload's record are copied, so `build_started` keeps its false if the
    // upload does not report it. After an upload `build` is present in any case, as null when
    // there is none, while `latest_build` may be absent.
    for (const char* key : {"artifact", "build_started", "build", "latest_build"})
      if (const json::Value* v = up->record.find(key)) rec.set(key, *v);
    if (!rec.has("build")) rec.set("build", nullptr);
    buildFailed = up->buildFailed;
  }
  return writeRecord(out, err, rec, buildFailed);
}

int runViewSourcePackage(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  if (words.empty()) return exitCodeFor(usageFaultFor(ctx, err));
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& archive = fs->String("out", "", "Output .tar.gz path");
  if (auto parsed = parseFlags(*fs, after(words, 1), err); !parsed) return exitCodeFor(parsed);
  if (isBlank(archive)) return writeError(err, "--out is required");

  // Files the config store withholds are passed to the packer. What it left out is reported on the
  // error stream, which keeps standard output a single JSON record.
  auto packed =
      packageViewSource(words[0], archive, ctx.environment().cwd(), config::WithheldFiles(config::StoreFrom(ctx)));
  if (!packed) return writeError(err, packed.error());
  writeLeftOutWarnings(err, packed->leftOut, packed->profileLeftOut, packed->profilesLeftOut);
  json::Value rec = json::Value::object();
  rec.set("archive", archive);
  rec.set("content_sha256", packed->sha256);
  rec.set("format", std::string(kViewSourceFormat));
  rec.set("size_bytes", packed->size);
  rec.set("status", "packaged");
  return writeJSON(out, rec);
}

int runViewSourceUpload(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  if (words.size() < 2) return writeError(err, std::string(kUploadUsage));
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& from = fs->String("from", "", "Source directory to package and upload");
  std::string& archive = fs->String("archive", "", "Prebuilt .tar.gz archive to upload");
  bool& expectCustomUI = fs->Bool("expect-custom-ui", false, "Fail unless the target view is Custom UI");
  bool& build = fs->Bool("build", false, "Start a draft build after upload");
  bool& wait = fs->Bool("wait", false, "Wait for the draft build to finish");
  if (auto parsed = parseFlags(*fs, after(words, 2), err); !parsed) return exitCodeFor(parsed);
  // Together these two checks leave exactly one of the options non-blank. The code below relies on
  // that when it takes a blank `from` to mean archive mode.
  if (isBlank(from) && isBlank(archive)) return writeError(err, "one of --from or --archive is required");
  if (!isBlank(from) && !isBlank(archive)) return writeError(err, "--from and --archive are mutually exclusive");
  // Refused before the platform is asked anything, and so is what is not
  // an archive or a folder: a device or a FIFO is never read.
  // (What is not there fails in the upload's own words, once it is reached.)
  struct stat reached {};
  const std::string& named = isBlank(from) ? archive : from;
  // A file read error falls through to be reported later, and any other error ends the run. The
  // remaining branches run only when the check succeeded, so they can use `reached`. For example,
  // --archive naming a folder stops at the second branch, --archive naming a FIFO at the third,
  // and --from naming a regular file at the last.
  if (Error e = config::UserReads(config::StoreFrom(ctx)).check(named, &reached)) {
    if (!fileReadError(e)) return writeError(err, e);
  } else if (isBlank(from) && S_ISDIR(reached.st_mode)) {
    return writeError(err,
                      format("open archive: %s is a directory", {config::absPath(archive, ctx.environment().cwd())}));
  } else if (isBlank(from) && !S_ISREG(reached.st_mode)) {
    return writeError(
        err, format("open archive: %s is not a regular file", {config::absPath(archive, ctx.environment().cwd())}));
  } else if (!isBlank(from) && !S_ISDIR(reached.st_mode)) {
    return writeError(err, format("source path is not a directory: %s", {from}));
  }

  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  auto client = clientFor(ctx, err);
  if (!client) return exitCodeFor(client);
  // Unconditional here, unlike in init, because this verb always uploads.
  if (Error e = requireCloudViewSourceStorage(ctx, *client, *id)) return writeError(err, e);
  auto view = resolveViewSourceView(ctx, *client, *id, words[1]);
  if (!view) return writeError(err, view.error());
  // Tested before the upload so that a view of the wrong kind receives no source.
  if (expectCustomUI && !view->IsCustomUI) return notCustomUI(err, *view);

  auto up = uploadViewSource(ctx, *client, *id, UploadRequest{from, archive, build, wait, &err}, *view);
  if (!up) return writeError(err, up.error());
  return writeRecord(out, err, up->record, up->buildFailed);
}

}  // namespace

namespace {
// Declared early because the definitions form a cycle: the help text reads the table for its usage
// line, and the table's bare handler prints the help text.
const CommandTable& viewSourceCommands();
}  // namespace

int writeViewSourceHelp(std::ostream& out) {
  // The usage line and the package row are generated, but the init and upload rows are written by
  // hand, so a change to those verbs' flags has to be repeated here.
  out << usageLine(viewSourceCommands())
      << "\n"
         "\n"
         "Commands:\n"
         "  ks view-source init <workflow> <view-slug> --out <dir> [--create-view --custom-ui] [--upload] [--build]\n"
      << helpRows({"view-source package"})
      << "  ks view-source upload <workflow> <view-slug> --from <dir> [--build] [--wait]\n"
         "  ks view-source upload <workflow> <view-slug> --archive <source.tar.gz> [--build] [--wait]\n";
  return exitcode::kSuccess;
}

namespace {

// No verb prints the help on standard error, exit 0.
int helpOnError(const CommandTable&, std::ostream&, std::ostream& err) { return writeViewSourceHelp(err); }

// Built once on first use and kept for the life of the process, so the group below can hold a
// pointer to it. The afterVerb wrapper drops the verb, which is why the handlers find the workflow
// or source directory at words[0].
const CommandTable& viewSourceCommands() {
  static const CommandTable t{.path = "view-source",
                              .commands =
                                  {
                                      {"init", afterVerb<runViewSourceInit>, "view-source init"},
                                      {"package", afterVerb<runViewSourcePackage>, "view-source package"},
                                      {"upload", afterVerb<runViewSourceUpload>, "view-source upload"},
                                  },
                              .bare = helpOnError};
  return t;
}

}  // namespace

int runViewSource(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  return runCommand(viewSourceCommands(), ctx, words, out, err);
}

const Group& viewSourceGroup() {
  static const Group g{.word = "view-source",
                       .entry = contextEntry<runViewSource>,
                       .help = {{"view-source", writeViewSourceHelp}},
                       .commands = &viewSourceCommands()};
  return g;
}

}  // namespace ks::cli
