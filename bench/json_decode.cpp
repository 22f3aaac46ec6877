// Decodes one JSON file into a tree, once, as a reply or an MCP frame is
// decoded: bench/json_decode.sh runs it beside Python's json.load.
// Usage: bench_json_decode FILE [--keep-order]
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/huge_pages.h"
#include "json/json.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_json_decode FILE [--keep-order]\n");
    return 2;
  }
  // The text read once into its own buffer, as a reply body is held (in
  // memory advised for huge pages, as the reply buffer is).
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  const auto size = static_cast<size_t>(in.tellg());
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(size ? size : 1)), &std::free);
  if (!buffer) return 1;
  ks::adviseHugePages(buffer.get(), size);
  in.seekg(0);
  in.read(buffer.get(), static_cast<std::streamsize>(size));
  const std::string_view text(buffer.get(), size);
  ks::json::ParseOptions opts;
  opts.keepOrder = argc > 2 && std::strcmp(argv[2], "--keep-order") == 0;
  auto start = std::chrono::steady_clock::now();
  auto v = ks::json::parse(text, opts);
  auto parsed = std::chrono::steady_clock::now();
  if (!v) {
    std::fprintf(stderr, "%s\n", v.error().message().c_str());
    return 1;
  }
  size_t n = v->size();
  v = ks::json::Value();
  auto freed = std::chrono::steady_clock::now();
  using Millis = std::chrono::duration<double, std::milli>;
  std::fprintf(stderr, "decode %.1f ms, free %.1f ms, %zu top-level entries\n", Millis(parsed - start).count(),
               Millis(freed - parsed).count(), n);
  return 0;
}
