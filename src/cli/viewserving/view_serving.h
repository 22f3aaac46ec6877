// `ks view-serving smoke|test`: whether a workflow's built custom view can
// be served, composed as the web front end would open it and probed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "config/context.h"
#include "json/json.h"

namespace ks::cli {

struct ServedView {
  std::string id, viewSlug, workflowSlug, bundleURL, cssURL;
  bool isDefault = false;
};

// Members of each view object read leniently: missing or of another kind
// reads as empty; texts trimmed.
ServedView servedViewFrom(const json::Value& v);
Result<ServedView> selectViewForServing(const std::vector<ServedView>& views, const std::string& requestedSlug);

struct ServingStatus {
  std::string status;  // "ok" or "degraded"
  std::vector<std::string> warnings;
};
ServingStatus viewServingStatus(const config::Context& ctx, const std::string& backendBaseURL,
                                const std::string& origin, const std::string& probeURL);

// A front end on port 3006 serves the view pages at their own path, without
// the app's "/app/workflows" prefix.
bool isStandaloneMfeOrigin(std::string_view address);

}  // namespace ks::cli
