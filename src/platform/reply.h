// Lenient readers of decoded platform replies, shared by the commands and the
// MCP server. A member that is absent or null reads as empty, as a decoder
// into a typed field treats it; a member of another type is a fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::platform {

// The bytes a reply carried: the JSON body, else the text.
const std::string& replyBytes(const Response& r);
// One JSON document that must be an object (null reads as an empty object).
Result<json::Value> decodeObject(std::string_view bytes, bool keepOrder = false);
Result<std::string> textMember(const json::Value& obj, std::string_view key);
Result<bool> boolMember(const json::Value& obj, std::string_view key);
// nullptr when absent or null.
Result<const json::Value*> listMember(const json::Value& obj, std::string_view key);
Result<const json::Value*> objectMember(const json::Value& obj, std::string_view key);

// The same reads into a typed target, reporting a wrong type as a typed
// decoder would ("cannot read number for field expires_in as integer"):
// absent and null leave the target as it is. The auth service's token
// replies are read this way.
Error replyFieldError(const json::Value& v, std::string_view field, std::string_view want);
// The reply as such a decoder reads it into a record: null reads as an empty
// object (every field left as it is), any other non-object is a fault.
Result<json::Value> decodeReplyRecord(std::string_view body);
Error readReplyText(const json::Value& obj, std::string_view key, std::string& out);
Error readReplyInt(const json::Value& obj, std::string_view key, int64_t& out);
Error readReplyBool(const json::Value& obj, std::string_view key, bool& out);
// A null item reads as "".
Error readReplyTextList(const json::Value& obj, std::string_view key, std::vector<std::string>& out);

}  // namespace ks::platform
