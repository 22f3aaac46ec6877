// What the server tells an agent about itself: the instructions of the
// initialize answer and the one orientation prompt.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace ks::mcp {

// The instructions text of the initialize answer.
const std::string& serverInstructions();
// The prompts/list answer.
json::Value promptsList();
// The prompts/get answer for a prompt name and its arguments; an unknown
// name is a NotImplemented classified error.
Result<json::Value> getPrompt(const std::string& name, const std::map<std::string, std::string>& args);

}  // namespace ks::mcp
