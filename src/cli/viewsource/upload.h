// The views API side of a view source: the view record, the workflow's
// storage mode, and the source-artifact protocol (init-upload, the signed
// PUT, complete), with the draft build and its wait.
#pragma once

#include <chrono>
#include <iosfwd>
#include <functional>
#include <string>

#include "base/error.h"
#include "cli/group.h"
#include "cli/poll_timer.h"
#include "cli/viewsource/scaffold.h"
#include "config/user_reads.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::cli {

// How the build wait passes and measures time; tests drive both.
struct BuildWait {
  PollTimer timer = PollTimer::real();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  flags::Duration limit = std::chrono::seconds(600);
  flags::Duration interval = std::chrono::seconds(5);
};

struct ViewBuild {
  json::Value body;    // the last poll's body as received
  std::string status;  // its "status" when that is a text
};

struct ViewSourceUpload {
  json::Value record;
  bool buildFailed = false;  // the waited-for build ended FAILED
};

Error requireCloudViewSourceStorage(const Context& ctx, const platform::Client& c, const std::string& definitionID);
Result<ViewSourceView> resolveViewSourceView(const Context& ctx, const platform::Client& c,
                                             const std::string& definitionID, const std::string& slug);
Result<ViewSourceView> createViewSourceView(const Context& ctx, const platform::Client& c,
                                            const std::string& definitionID, const std::string& displayName,
                                            const std::string& viewType, const std::string& persona, bool customUI);
Result<ViewSourceView> parseViewSourceView(std::string_view body);

// The prebuilt archive `archive` opened by the one gate of a user-named
// path, every failure of the open in the upload's own words ("open archive:
// open <archive>: no such file or directory"); a refusal as the gate says it.
Result<config::UserFile> openArchive(const config::UserReads& reads, const std::string& archive);

struct UploadRequest {
  std::string sourceDir;    // packed into a temporary archive when not blank
  std::string archivePath;  // used as typed otherwise
  bool build = false;
  bool wait = false;
  std::ostream* warnings = nullptr;  // the lines of what packing left out
};
Result<ViewSourceUpload> uploadViewSource(const Context& ctx, const platform::Client& c,
                                          const std::string& definitionID, const UploadRequest& req,
                                          const ViewSourceView& view, const BuildWait& waiting = {});
Result<ViewBuild> waitForViewSourceBuild(const Context& ctx, const platform::Client& c, const std::string& viewID,
                                         const BuildWait& waiting = {});

// "loan-review_v2" -> "Loan Review V2".
std::string viewSlugDisplayName(std::string_view slug);

}  // namespace ks::cli
