/*
 * Builds the text of a small npm project from a view record and writes it into a directory.
 * scaffoldViewSourceProject is the main path: it checks the output directory, renders the files in
 * memory through the helpers above it, has every target judged and only then creates folders and
 * writes. decodeViewSourceView turns API JSON into the record those helpers read. Several texts
 * depend on each other: the build script copies paths the file list creates, the page loads what
 * that script produces, and the style sheet uses class names from the view script.
 */
#include "cli/viewsource/scaffold.h"

#include <dirent.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/strings.h"
#include "config/files.h"

namespace ks::cli {
namespace {

// A starter file's name under --out as it was typed: the text is never
// cleaned of "..", which after a link in --out would name another file
// than the one the system reaches.
std::string typedBelow(const std::string& given, const std::string& rel) {
  // The result is the path in the user's own terms: "demo/" with src/mfe.js gives demo/src/mfe.js,
  // while "." gives just src/mfe.js.
  const std::string outDir = trimTrailingSlashes(given, SlashTrim::KeepRoot);
  return outDir == "." ? rel : outDir + "/" + rel;
}

std::string encoded(const json::Value& v) {
  auto text = json::encode(v);
  return text ? std::move(*text) : std::string();
}

// Shared by both package files, so the SDK version in the lock cannot drift from the one in
// package.json.
json::Value sdkOnly() {
  json::Value deps = json::Value::object();
  deps.set(std::string(kViewSDKPackage), std::string(kViewSDKVersion));
  return deps;
}

std::string packageName(const ViewSourceView& view) { return "ks-view-" + view.ViewSlug; }

// The name, version and dependency sets are repeated in packageLockJSON; npm compares the two
// files, so change them together.
std::string packageJSON(const ViewSourceView& view) {
  json::Value scripts = json::Value::record();
  scripts.set("auth", "kestrova-view auth");
  scripts.set("build", "node scripts/build.mjs");
  json::Value p = json::Value::record();
  p.set("name", packageName(view));
  p.set("version", "0.1.0");
  p.set("private", true);
  p.set("type", "module");
  p.set("scripts", std::move(scripts));
  p.set("peerDependencies", sdkOnly());
  p.set("devDependencies", sdkOnly());
  return encoded(p);
}

std::string packageLockJSON(const ViewSourceView& view) {
  json::Value root = json::Value::record();
  root.set("name", packageName(view));
  root.set("version", "0.1.0");
  root.set("devDependencies", sdkOnly());
  root.set("peerDependencies", sdkOnly());
  json::Value packages = json::Value::object();
  // In this lock format the entry with the empty key describes the project itself, which is why it
  // repeats the name, version and dependencies.
  packages.set("", std::move(root));
  json::Value lock = json::Value::record();
  lock.set("name", packageName(view));
  lock.set("version", "0.1.0");
  lock.set("lockfileVersion", 3);
  lock.set("requires", true);
  lock.set("packages", std::move(packages));
  return encoded(lock);
}

// The display name is free text, so it is escaped before it enters the title. The script the page
// loads, dist/bundle.js, exists only after the build script has run.
std::string indexHTML(const ViewSourceView& view) {
  return "<!doctype html>\n"
         "<html lang=\"en\">\n"
         "  <head>\n"
         "    <meta charset=\"UTF-8\" />\n"
         "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
         "    <title>" +
         htmlEscape(view.DisplayName) +
         "</title>\n"
         "  </head>\n"
         "  <body>\n"
         "    <div id=\"root\"></div>\n"
         "    <script src=\"./dist/bundle.js\"></script>\n"
         "  </body>\n"
         "</html>\n";
}

// The paths are relative, so the script has to run from the project root, as npm run does. The
// recursive mkdir succeeds when dist is already there, which lets the build be repeated.
constexpr std::string_view kBuildScript =
    "import { copyFile, mkdir } from \"node:fs/promises\";\n"
    "\n"
    "await mkdir(\"dist\", { recursive: true });\n"
    "await copyFile(\"src/mfe.js\", \"dist/bundle.js\");\n"
    "await copyFile(\"src/styles.css\", \"dist/bundle.css\");\n";

std::string mfeJS(const ViewSourceView& view) {
  // The display name passes two layers: htmlEscape because the markup is assigned to innerHTML,
  // then json::quoteString for the script literal that holds it. A name of R&D is R&amp;D in the
  // markup, and the quotes around the markup's class names are escaped in the literal. Without the
  // first step a name could add elements to the page.
  const std::string markup =
      "<section class=\"ks-custom-view__panel\">"
      "<p class=\"ks-custom-view__eyebrow\">Custom UI</p>"
      "<h1>" +
      htmlEscape(view.DisplayName) +
      "</h1>"
      "<p>Edit src/mfe.js and upload again with ks view-source upload.</p>"
      "</section>";
  // A JSON string literal is a valid script string literal, and its escaped
  // "<" keeps a display name from ever closing a script element.
  return "System.register([], function (_export) {\n"
         "  \"use strict\";\n"
         "\n"
         "  var markup = " +
         json::quoteString(markup) +
         ";\n"
         "  var rendered = null;\n"
         "\n"
         "  function hostElement(props) {\n"
         "    if (props && props.domElement) return props.domElement;\n"
         "    return document.getElementById(\"root\") || document.body;\n"
         "  }\n"
         "\n"
         "  return {\n"
         "    execute: function () {\n"
         "      _export({\n"
         "        bootstrap: function () {\n"
         "          return Promise.resolve();\n"
         "        },\n"
         "        mount: function (props) {\n"
         "          var main = document.createElement(\"main\");\n"
         "          main.className = \"ks-custom-view\";\n"
         "          main.innerHTML = markup;\n"
         "          hostElement(props).appendChild(main);\n"
         "          rendered = main;\n"
         "          return Promise.resolve();\n"
         "        },\n"
         "        unmount: function () {\n"
         "          if (rendered && rendered.parentNode) rendered.parentNode.removeChild(rendered);\n"
         "          rendered = null;\n"
         "          return Promise.resolve();\n"
         "        },\n"
         "      });\n"
         "    },\n"
         "  };\n"
         "});\n";
}

// The selectors match class names that mfeJS gives the mounted element and its markup; renaming
// one side alone loses the styling.
constexpr std::string_view kStyles =
    ".ks-custom-view {\n"
    "  box-sizing: border-box;\n"
    "  min-height: 100%;\n"
    "  padding: 24px;\n"
    "  color: #111827;\n"
    "  background: #f3f4f6;\n"
    "  font-family: system-ui, -apple-system, \"Segoe UI\", Roboto, \"Helvetica Neue\", Arial, sans-serif;\n"
    "}\n"
    "\n"
    ".ks-custom-view__panel {\n"
    "  max-width: 760px;\n"
    "  padding: 24px;\n"
    "  border: 1px solid #e5e7eb;\n"
    "  border-radius: 8px;\n"
    "  background: #ffffff;\n"
    "}\n"
    "\n"
    ".ks-custom-view__eyebrow {\n"
    "  margin: 0 0 8px;\n"
    "  color: #2563eb;\n"
    "  font-size: 12px;\n"
    "  font-weight: 700;\n"
    "  text-transform: uppercase;\n"
    "}\n"
    "\n"
    ".ks-custom-view__panel h1 {\n"
    "  margin: 0 0 12px;\n"
    "  font-size: 24px;\n"
    "}\n"
    "\n"
    ".ks-custom-view__panel p {\n"
    "  color: #4b5563;\n"
    "}\n";

std::string readme(const std::string& workflowRef, const ViewSourceView& view) {
  return "# " + view.ViewSlug +
         " Custom UI\n"
         "\n"
         "Install dependencies:\n"
         "\n"
         "```sh\n"
         "npm install\n"
         "```\n"
         "\n"
         "This project uses " +
         std::string(kViewSDKPackage) +
         " for its local view runtime. Keep the package token in an environment variable (.npmrc only "
         "references it by name); never commit the token.\n"
         "\n"
         "Build and upload:\n"
         "\n"
         "```sh\n"
         "ks view-source upload " +
         workflowRef + " " + view.ViewSlug +
         " --from . --build --wait\n"
         "```\n"
         "\n"
         "The upload packages this directory as a deterministic .tar.gz source artifact, uploads it through the "
         "platform's signed URL, completes the artifact and starts a draft build.\n";
}

Error fieldKind(std::string_view key, std::string_view kind) {
  return errorf(format("view field %s must be %s", {key, kind}));
}

}  // namespace

// Works through the input one character at a time, so an ampersand it has just produced is not
// escaped again: a<b & c becomes a&lt;b &amp; c. Both quote marks are covered, so the text fits
// attributes quoted either way.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Result<ViewSourceView> decodeViewSourceView(const json::Value& v) {
  if (!v.isObject()) return errorf("view record must be a JSON object");
  ViewSourceView out;
  // Pairs each JSON key with the member it fills. The pointers refer to out, so the table must not
  // outlive it; a new text member needs a row here and a field in the struct.
  const std::pair<std::string_view, std::string*> texts[] = {
      {"id", &out.ID},
      {"definition_id", &out.DefinitionID},
      {"workflow_slug", &out.WorkflowSlug},
      {"view_slug", &out.ViewSlug},
      {"display_name", &out.DisplayName},
      {"view_type", &out.ViewType},
      {"persona", &out.Persona},
      {"framework", &out.Framework},
      {"output_format", &out.OutputFormat},
      {"current_source_artifact_id", &out.CurrentSourceArtifact},
  };
  for (const auto& [key, field] : texts) {
    const json::Value* m = v.find(key);
    if (!m || m->isNull()) continue;
    if (!m->isString()) return fieldKind(key, "a string");
    *field = m->str();
  }
  // Kept out of the table because it is a boolean; absent or null leaves the false default.
  if (const json::Value* m = v.find("is_custom_ui"); m && !m->isNull()) {
    if (!m->isBool()) return fieldKind("is_custom_ui", "a boolean");
    out.IsCustomUI = m->boolean();
  }
  return out;
}

std::string defaultString(const std::string& value, std::string_view def) {
  return isBlank(value) ? std::string(def) : value;
}

std::string starterNpmrc(std::string_view tokenEnv) {
  std::string text = "@kestrova-ai:registry=" + std::string(kViewSDKRegistryURL) + "\n";
  // The line holds a reference, not the secret: NPM_TOKEN gives the value ${NPM_TOKEN}, which npm
  // expands when it reads the file and npmConfigContentHasViewSDKPATToken resolves the same way. A
  // blank name leaves the line out.
  if (!isBlank(tokenEnv)) text += std::string(kViewSDKRegistryTokenKey) + "=${" + trim(tokenEnv) + "}\n";
  return text;
}

// The definition ID is stored under both definition_id and workflow_id. The REACT and MFE
// fallbacks equal those in the manifest uploadViewSource sends, so both describe a view with blank
// fields alike.
std::string starterManifest(const std::string& workflowRef, const std::string& definitionID,
                            const ViewSourceView& view) {
  json::Value m = json::Value::object();
  m.set("definition_id", definitionID);
  m.set("framework", defaultString(view.Framework, "REACT"));
  m.set("is_custom_ui", view.IsCustomUI);
  m.set("output_format", defaultString(view.OutputFormat, "MFE"));
  m.set("schema_version", 1);
  m.set("view_id", view.ID);
  m.set("view_slug", view.ViewSlug);
  m.set("workflow_id", definitionID);
  m.set("workflow_ref", workflowRef);
  return encoded(m);
}

Result<bool> directoryMissingOrEmpty(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // Of the failures to open, only a missing path counts as empty. Others, such as a path that is
    // a file or a folder without read permission, are returned as errors, so scaffolding stops.
    if (errno == ENOENT) return true;
    return wrap("read output directory: ", config::fileError("open", dir, errno));
  }
  bool empty = true;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    // The directory's own two entries do not count. Any other entry, hidden ones included, makes
    // it non-empty, so the first one ends the loop.
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

Error scaffoldViewSourceProject(const std::string& outDir, const std::string& cwd, const std::string& workflowRef,
                                const std::string& definitionID, bool force, const std::string& tokenEnv,
                                const ViewSourceView& view) {
  if (isBlank(outDir)) return errorf("--out is required");
  // Nothing of --out is cleaned as text: ".." after a link leads where the
  // system leads it.
  const std::string absOut = config::absPath(outDir, cwd, PathForm::Joined);
  // force skips the emptiness check alone; the checks on single files below still run.
  if (!force) {
    auto empty = directoryMissingOrEmpty(absOut);
    if (!empty) return empty.error();
    if (!*empty)
      return errorf(format("output directory %s is not empty; use --force to overwrite starter files", {outDir}));
  }

  // The contents are rendered before anything is written to disk. .gitignore names .npmrc, .env
  // and dist, so local settings and build output stay out of version control.
  const std::vector<std::pair<std::string, std::string>> files = {
      {".gitignore", "node_modules\ndist\n.env\n.env.*\n.npmrc\n"},
      {"package.json", packageJSON(view)},
      {"package-lock.json", packageLockJSON(view)},
      {"index.html", indexHTML(view)},
      {".npmrc", starterNpmrc(tokenEnv)},
      {"scripts/build.mjs", std::string(kBuildScript)},
      {"src/mfe.js", mfeJS(view)},
      {"src/styles.css", std::string(kStyles)},
      {"README.md", readme(workflowRef, view)},
      {".ks-view-source.json", starterManifest(workflowRef, definitionID, view)},
  };
  // No starter file goes through a link below --out, and --out itself only
  // through links its checkout allows: every file is judged before any is
  // written, so a refusal leaves nothing behind.
  const config::UserFileRule rule{.noLinksBelow = absOut};
  for (const auto& [rel, content] : files)
    if (auto target = config::userFileTarget(absOut + "/" + rel, typedBelow(outDir, rel), 0666, rule); !target)
      return wrap(format("write %s: ", {rel}), target.error());
  // The second pass makes the parent folder first, since src and scripts may not exist yet. absOut
  // addresses the file, while the typed form is passed along as the shown name. Files go out one
  // at a time, so a failure here can leave earlier ones written.
  for (const auto& [rel, content] : files) {
    const std::string target = absOut + "/" + rel, shown = typedBelow(outDir, rel);
    if (Error e = config::mkdirUserFolder(config::folderAsGiven(target), config::dirName(shown), rule))
      return wrap(format("create %s parent: ", {rel}), e);
    if (Error e = config::writeUserFile(target, shown, content, 0666, rule))
      return wrap(format("write %s: ", {rel}), e);
  }
  return {};
}

}  // namespace ks::cli
