// The two writers behind every command's output.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/failure.h"
#include "json/json.h"

namespace ks::cli {

// Writes the value in the output form; 0 on success. On failure writes the
// compact fallback object {"error":"..."} and returns 1.
int writeJSON(std::ostream& out, const json::Value& v);
// Writes bytes already in the output form, failing as writeJSON does.
int writeBytes(std::ostream& out, std::string_view bytes);
// Writes {"error": text} and returns 1.
int writeError(std::ostream& out, const Error& e);
int writeError(std::ostream& out, const std::string& text);
// Writes {"error": text} and returns the refusal of `kind` it reports: a
// helper hands it back as its Checked result, a handler returns
// exitCodeFor(it).
Failure writeRefusal(std::ostream& out, const Error& e, FailureKind kind);
Failure writeRefusal(std::ostream& out, const std::string& text, FailureKind kind);

}  // namespace ks::cli
