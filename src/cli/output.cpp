#include "cli/output.h"

#include <ostream>

#include "base/exit_code.h"

namespace ks::cli {

int writeJSON(std::ostream& out, const json::Value& v) {
  Error err = json::encodeTo(out, v);
  if (!err) {
    out.flush();
    if (out) return exitcode::kSuccess;
    err = errorf("write output: stream failure");
    out.clear();
  }
  out << "{\"error\":" << json::quoteString(err.message()) << "}\n";
  out.flush();
  return exitcode::kFailure;
}

int writeError(std::ostream& out, const Error& e) { return writeError(out, e.message()); }

int writeError(std::ostream& out, const std::string& text) {
  json::Value obj = json::Value::object();
  obj.set("error", text);
  writeJSON(out, obj);
  return exitcode::kFailure;
}

}  // namespace ks::cli
