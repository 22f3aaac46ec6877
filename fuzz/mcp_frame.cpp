// The MCP frame reader and request decoder on any byte stream, handed out in
// pieces as a pipe does: frames stay within the limit, and the reader ends
// with an error (the end of input at the latest) instead of looping. A body
// decodes only when the parser reads it as one object, and one the parser
// refuses is refused with the parser's reason.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces src(std::string_view(reinterpret_cast<const char*>(data), size));
  ks::mcp::LineReader reader(src, 64);
  for (size_t frames = 0;; ++frames) {
    if (frames > size + 1) std::abort();  // every frame consumes input
    auto f = ks::mcp::readFrame(reader);
    if (!f) return 0;
    if (f->body.size() > ks::mcp::kMaxFrameBytes || f->body.size() > size) std::abort();
    auto req = ks::mcp::decodeRequest(f->body);
    auto doc = ks::json::parse(f->body);
    if (!doc) {
      if (req || req.error().message() != doc.error().message()) std::abort();
    } else if (req.ok() && !doc->isObject()) {
      std::abort();
    }
  }
}
