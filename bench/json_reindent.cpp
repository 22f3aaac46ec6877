// Throughput of the output path for large platform replies: a reply body is
// held once as raw JSON inside the response envelope and re-indented to
// standard output.
//
//   bench_json_reindent gen FILE [MEGABYTES]   write a reply body (default 100 MB)
//   bench_json_reindent reindent FILE          print the envelope to stdout
//   bench_json_reindent parse FILE             decode the body into a tree
//
// Timings go to standard error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "json/json.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

// Long text with the escapes a reply carries: quotes, backslashes, control
// characters, HTML characters, non-ASCII and an escaped code point.
void appendText(std::string& out, Rng& rng, int words) {
  static const char* kWords[] = {"workflow",        "step",          "\\\"quoted\\\"",
                                 "<b>bold</b>",     "a & b",         "line\\nbreak",
                                 "tab\\there",      "caf\xC3\xA9",   "\xF0\x9F\x98\x80",
                                 "\\u00e9t\\u00e9", "back\\\\slash", "path\\/to",
                                 "\xE2\x80\xA8",    "plain",         "text",
                                 "values"};
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[rng.below(16)];
  }
}

void appendRecord(std::string& out, Rng& rng, int i) {
  std::string n = std::to_string(i);
  out += "{\"id\":\"wf-" + n + "\",\"index\":" + n + ",\"score\":" + std::to_string(rng.below(100000)) +
         ".250,\"ratio\":-" + std::to_string(rng.below(1000)) + "e-3,\"big\":123456789012345678901234567" +
         std::to_string(rng.below(1000)) + ",\"active\":" + (rng.below(2) ? "true" : "false") +
         ",\"owner\":null,\"title\":\"Item " + n + " <b>bold</b> & \\\"quoted\\\"\",\"description\":\"";
  appendText(out, rng, 20 + rng.below(200));
  out += "\",\"tags\":[\"alpha\",\"beta\",\"gamma\"],\"metrics\":{\"p50\":1.25,\"p99\":10.50,\"samples\":[";
  for (int k = 0; k < 20; ++k) {
    if (k) out += ',';
    out += std::to_string(rng.below(1000000) - 500000);
  }
  out += "]},\"nested\":{\"a\":{\"b\":{\"c\":{\"d\":[{\"e\":1},{\"f\":[]}],\"g\":{}, \"h\" : [ 1.0 , 2.0 ]}}}}}";
}

int generate(const std::string& path, long megabytes) {
  std::ofstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << "cannot write " << path << "\n";
    return 1;
  }
  const size_t target = static_cast<size_t>(megabytes) * 1000 * 1000;
  Rng rng;
  size_t written = 0;
  std::string chunk;
  f << "{\"data\":[";
  int i = 0;
  while (written < target) {
    chunk.clear();
    for (int k = 0; k < 1000; ++k, ++i) {
      if (i) chunk += ',';
      appendRecord(chunk, rng, i);
    }
    f << chunk;
    written += chunk.size();
  }
  f << "],\"total\":" << i << ",\"next\":null}";
  std::cerr << "wrote " << path << ": " << i << " records, " << written << " bytes\n";
  return f ? 0 : 1;
}

// One pass over the body's memory: reserve, then append as read (a resize
// first would touch every page twice).
bool readFile(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out.clear();
  out.reserve(size > 0 ? static_cast<size_t>(size) : 0);
  static char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int reindent(const std::string& path) {
  auto t0 = Clock::now();
  std::string body;
  if (!readFile(path, body)) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  size_t size = body.size();
  auto t1 = Clock::now();
  ks::json::Value env = ks::json::Value::record();
  env.set("status_code", 200).set("body", ks::json::Value::raw(std::move(body)));
  ks::Error err = ks::json::encodeTo(std::cout, env);
  std::cout.flush();
  auto t2 = Clock::now();
  if (err) {
    std::cerr << err.message() << "\n";
    return 1;
  }
  double enc = seconds(t1, t2);
  std::fprintf(stderr, "read %.3f s; validate+reindent %zu bytes in %.3f s (%.0f MB/s)\n", seconds(t0, t1), size, enc,
               size / enc / 1e6);
  return 0;
}

int parseOnly(const std::string& path) {
  std::string body;
  if (!readFile(path, body)) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  auto t0 = Clock::now();
  auto v = ks::json::parse(body);
  auto t1 = Clock::now();
  if (!v) {
    std::cerr << v.error().message() << "\n";
    return 1;
  }
  std::fprintf(stderr, "parse %zu bytes in %.3f s (%.0f MB/s)\n", body.size(), seconds(t0, t1),
               body.size() / seconds(t0, t1) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc >= 3) return generate(argv[2], argc > 3 ? std::stol(argv[3]) : 100);
  if (mode == "reindent" && argc == 3) return reindent(argv[2]);
  if (mode == "parse" && argc == 3) return parseOnly(argv[2]);
  std::cerr << "usage: bench_json_reindent gen FILE [MEGABYTES] | reindent FILE | parse FILE\n";
  return 2;
}
