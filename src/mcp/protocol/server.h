// The JSON-RPC server on standard input and output: reads one frame at a
// time, answers it in the same framing, and ends with the input.
#pragma once

#include <array>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/core/errors.h"
#include "mcp/protocol/frame.h"

namespace ks::mcp {

struct RulebookCorpus;

// One decoded incoming message. id is the JSON text the peer wrote, in
// compact form (absent: a notification); params the decoded value (absent:
// none). invalid, when not empty, is why the request is refused unread: an
// id that is neither a string, a number nor null, which is then "null".
struct Request {
  std::optional<std::string> id;
  std::string method;
  std::optional<json::Value> params;
  std::string invalid;
};

// Lenient decoding: unknown members are ignored, a null member counts as
// unset, and of duplicate keys the last wins. The body must be one JSON
// object whose jsonrpc and method are texts; a body that is not is refused
// with the parser's own reason.
Result<Request> decodeRequest(std::string_view body);

// The result or the error of one request, and the form its result is
// written in, straight into the answer's frame.
struct MethodAnswer {
  enum class Form {
    Value,         // result, compact
    Fixed,         // fixed: compact JSON text the server keeps for its life
    ToolText,      // {"content":[{"text":<result's output form>,"type":"text"}]}
    ResourceText,  // {"contents":[{"mimeType":...,"text":<result's output form>,"uri":uri}]}
  };
  Form form = Form::Value;
  json::Value result;
  std::string_view fixed;
  std::string uri;
  std::optional<RPCError> error;
};

class Server {
 public:
  // How many methods have answers that never change (initialize and the
  // listings).
  static constexpr size_t kFixedCount = 5;

  // A null corpus serves the built-in rulebook, built at its first use.
  Server(ByteSink& out, std::shared_ptr<const RulebookCorpus> corpus, config::Store store);

  // Serves until a frame cannot be read (the end of input included) or an
  // answer cannot be written, and returns that error.
  Error serve(ByteSource& in);
  MethodAnswer handle(const std::string& method, const std::optional<json::Value>& params) const;
  Error write(const std::optional<std::string>& id, const MethodAnswer& a, Framing framing);

 private:
  MethodAnswer toolCallAnswer(const std::optional<json::Value>& params) const;
  MethodAnswer readResourceAnswer(const std::optional<json::Value>& params) const;
  MethodAnswer getPromptAnswer(const std::optional<json::Value>& params) const;
  const RulebookCorpus* corpus() const;
  // The answers that never change for the life of the server, encoded at
  // the first ask: method is the method's place in kFixedMethods.
  const std::string& fixed(size_t method) const;

  ByteSink& out_;
  std::shared_ptr<const RulebookCorpus> corpus_;
  config::Store store_;
  mutable std::array<std::optional<std::string>, kFixedCount> fixed_;
  // The frame of the answer being written, its room kept for the next one.
  std::string frame_;
};

// Loads the rulebook, then serves `in` until it ends: 0 at the end of input,
// 1 after "mcp server error: ..." on err. The process's own standard streams
// are read and written with read(2) and write(2), unbuffered by the C++
// runtime, and a closed standard output is an error rather than a signal.
int Run(config::Store store, std::istream& in, std::ostream& out, std::ostream& err);
// The same on given byte streams.
int RunWith(config::Store store, ByteSource& in, ByteSink& out, std::ostream& err);

}  // namespace ks::mcp
