// Pieces of the surface library shared between its files and its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "surface/surface.h"

namespace ks::surface {

// An operation of the workflow API with its computed description.
Operation op(int step, std::string_view name, std::string_view kind, std::string_view method, std::string_view path);
// The same, served by the auth service.
Operation authOp(int step, std::string_view name, std::string_view kind, std::string_view method,
                 std::string_view path);

// "<title>: <action phrase> <resource phrase>." for a step operation.
std::string operationDescription(int step, std::string_view name, std::string_view kind);

struct ResourceAndAction {
  std::string resource;
  std::string action;
};
// The name without its step parts: the last part is the action, the parts
// before it (or the action itself when it stands alone) the resource.
ResourceAndAction operationResourceAndAction(std::string_view name);
std::string resourceDescription(std::string_view resource);
std::string actionDescription(std::string_view action, std::string_view kind);

// Gateway parts.
std::vector<int> dependencies(int step);
json::Value unloadedCompleteness(int step);
std::vector<std::string> commonOperationHints();
std::vector<std::string> operationHints(int step);  // empty outside 1..7
std::vector<std::string> cliHandoffs(int step);

}  // namespace ks::surface
