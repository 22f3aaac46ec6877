#include "cli/output.h"

#include <ostream>

#include "base/exit_code.h"

namespace ks::cli {

namespace {

// The end of every write: 0 when the stream took it all, else the compact
// error object in its place and 1.
int finishWrite(std::ostream& out, Error err) {
  if (!err) {
    out.flush();
    if (out) return exitcode::kSuccess;
    err = errorf("write output: stream failure");
    out.clear();
  }
  out << "{\"error\":" << json::quoteMessage(err.message()) << "}\n";
  out.flush();
  return exitcode::kFailure;
}

}  // namespace

int writeJSON(std::ostream& out, const json::Value& v) { return finishWrite(out, json::encodeTo(out, v)); }

int writeBytes(std::ostream& out, std::string_view bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return finishWrite(out, Error());
}

int writeError(std::ostream& out, const Error& e) { return writeError(out, e.message()); }

int writeError(std::ostream& out, const std::string& text) {
  // The form of the object {"error": text}, its text's C1 controls escaped.
  const std::string line = "{\n  \"error\": " + json::quoteMessage(text) + "\n}\n";
  writeBytes(out, line);
  return exitcode::kFailure;
}

Failure writeRefusal(std::ostream& out, const Error& e, FailureKind kind) {
  return writeRefusal(out, e.message(), kind);
}

Failure writeRefusal(std::ostream& out, const std::string& text, FailureKind kind) {
  writeError(out, text);
  return Failure{kind};
}

}  // namespace ks::cli
