// The starter project of a custom view: ten files written into a directory,
// among them the project marker that ties the directory to its view.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "json/json.h"

namespace ks::cli {

inline constexpr std::string_view kViewSDKPackage = "@kestrova-ai/view-sdk";
inline constexpr std::string_view kViewSDKVersion = "0.1.0-dev.10";
// The registry that hosts the SDK's scope, and the key of its token line in
// a package-manager configuration.
inline constexpr std::string_view kViewSDKRegistryURL = "https://npm.pkg.github.com";
inline constexpr std::string_view kViewSDKRegistryTokenKey = "//npm.pkg.github.com/:_authToken";

// A view record of the views API.
struct ViewSourceView {
  std::string ID;
  std::string DefinitionID;
  std::string WorkflowSlug;
  std::string ViewSlug;
  std::string DisplayName;
  std::string ViewType;
  std::string Persona;
  std::string Framework;
  std::string OutputFormat;
  bool IsCustomUI = false;
  std::string CurrentSourceArtifact;
};

// A decoded view object; members of the wrong kind are refused, unknown
// members ignored, null read as empty.
Result<ViewSourceView> decodeViewSourceView(const json::Value& v);

// `value` unless it is blank, then `def`.
std::string defaultString(const std::string& value, std::string_view def);

std::string starterNpmrc(std::string_view tokenEnv);
std::string starterManifest(const std::string& workflowRef, const std::string& definitionID,
                            const ViewSourceView& view);

// True for a missing directory or an empty one.
Result<bool> directoryMissingOrEmpty(const std::string& dir);

// Writes the ten starter files into outDir (relative to cwd). Without force
// a directory that holds anything is refused; with it the starter files are
// replaced and everything else is left alone.
Error scaffoldViewSourceProject(const std::string& outDir, const std::string& cwd, const std::string& workflowRef,
                                const std::string& definitionID, bool force, const std::string& tokenEnv,
                                const ViewSourceView& view);

// Text safe inside HTML element content and attribute values.
std::string htmlEscape(std::string_view s);

}  // namespace ks::cli
