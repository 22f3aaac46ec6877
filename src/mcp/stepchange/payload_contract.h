// The payload contract of every builder operation: which top-level keys its
// body must carry, which alone it may carry, the types some values must have,
// and the notes that tell an agent how the platform treats the body. Plans
// describe it; every dry run and execution enforces it before a request is
// built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "surface/surface.h"

namespace ks::mcp {

// The description a plan carries under `contract` (a map).
json::Value payloadContract(const surface::Operation& op);
// The first fault of the payload (after the builder defaults), or none.
// GET and DELETE operations are not tested.
Error validatePayloadContract(const json::Value& payload, const surface::Operation& op);

// The tables, by operation name; empty for operations without an entry.
std::vector<std::string> requiredPayloadKeys(const std::string& name);
std::vector<std::string> allowedPayloadKeys(const std::string& name);
std::vector<std::string> payloadNotes(const std::string& name);
std::vector<std::string> projectMemoryPayloadNotes(const std::string& name);
std::vector<std::string> dataSourceCredentialPayloadNotes();

// The typed checks of two operation families; their texts do not name the
// operation (validatePayloadContract does).
Error validateStep5ToolCreatePayload(const json::Value& payload);
Error validateProjectMemoryPayload(const json::Value& payload, bool create);

// An array of non-blank texts (empty allowed): "must contain only non-empty
// ID strings" / "must be an array of ID strings".
Error validateStringArray(const json::Value& v);
// A number without a fractional part; "value must be an integer" otherwise.
Result<int64_t> intValue(const json::Value& v);

}  // namespace ks::mcp
