// The MCP frame reader and request decoder on any byte stream, handed out in
// pieces as a pipe does: frames stay within the limit, and the reader ends
// with an error (the end of input at the latest) instead of looping. Each
// body is decoded again with the params of the bodies before it kept, as the
// server keeps those of its fixed tool answers: the decoding is the same,
// except that a tools/call whose params are kept ones leaves them undecoded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

#include "mcp/protocol/errors.h"
#include "mcp/protocol/frame.h"
#include "mcp/protocol/server.h"

namespace {

class Pieces : public ks::mcp::ByteSource {
 public:
  explicit Pieces(std::string_view d) : d_(d) {}
  ks::Result<size_t> read(char* buf, size_t n) override {
    size_t take = std::min({n, d_.size(), size_t(1) + d_.size() % 7});
    std::copy_n(d_.data(), take, buf);
    d_.remove_prefix(take);
    return take;
  }

 private:
  std::string_view d_;
};

std::string compact(const ks::json::Value& v) {
  auto text = ks::json::encodeCompact(v);
  return text ? *text : "error: " + text.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces src(std::string_view(reinterpret_cast<const char*>(data), size));
  ks::mcp::LineReader reader(src, 64);
  static const std::string kAnswer = "{}";
  ks::mcp::KeptCalls kept;
  for (size_t frames = 0;; ++frames) {
    if (frames > size + 1) std::abort();  // every frame consumes input
    auto f = ks::mcp::readFrame(reader);
    if (!f) return 0;
    if (f->body.size() > ks::mcp::kMaxFrameBytes || f->body.size() > size) std::abort();
    auto plain = ks::mcp::decodeRequest(f->body);
    auto withKept = ks::mcp::decodeRequest(f->body, &kept);
    if (plain.ok() != withKept.ok()) std::abort();
    if (!plain) {
      if (plain.error().message() != withKept.error().message()) std::abort();
      continue;
    }
    if (plain->id != withKept->id || plain->method != withKept->method || plain->rawParams != withKept->rawParams)
      std::abort();
    if (withKept->keptAnswer) {
      if (plain->method != "tools/call" || withKept->params || !kept.count(plain->rawParams)) std::abort();
    } else if (plain->params.has_value() != withKept->params.has_value() ||
               (plain->params && compact(*plain->params) != compact(*withKept->params))) {
      std::abort();
    }
    if (!plain->rawParams.empty() && kept.size() < 64) kept.emplace(plain->rawParams, &kAnswer);
  }
}
