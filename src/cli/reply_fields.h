// Typed reads of members of a decoded reply: absent and null leave the target
// as it is, a member of another type is an error naming it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace ks::cli {

Error replyFieldError(const json::Value& v, std::string_view field, std::string_view want);
Error readReplyText(const json::Value& obj, std::string_view key, std::string& out);
Error readReplyInt(const json::Value& obj, std::string_view key, int64_t& out);
Error readReplyBool(const json::Value& obj, std::string_view key, bool& out);
Error readReplyTextList(const json::Value& obj, std::string_view key, std::vector<std::string>& out);

}  // namespace ks::cli
