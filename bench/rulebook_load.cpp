// What the rulebook load adds to the MCP server's start: loadRulebook timed
// in-process with the built-in bundle (the table the build verified) and an
// installed docs root on disk, median of many runs.
// Usage: bench_rulebook_load [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "clidocs/clidocs.h"
#include "mcp/docs/rulebook.h"

namespace {

double medianMs(int runs, const ks::Env& env) {
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    std::ostringstream warn;
    auto s = std::chrono::steady_clock::now();
    auto r = ks::mcp::loadRulebookFrom(env, "", warn);
    auto e = std::chrono::steady_clock::now();
    if (!r.ok()) {
      std::fprintf(stderr, "load failed: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double, std::milli>(e - s).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("ks-bench-docs-" + std::to_string(::getpid()));
  fs::create_directories(root);
  if (auto e = ks::clidocs::ExtractTo(root.string())) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  ks::Env none = ks::Env::fromMap({}, "/");
  ks::Env installed = ks::Env::fromMap({{"KS_CLI_DOCS_ROOT", root.string()}}, "/");
  std::printf("%-34s %10s\n", "rulebook source", "median ms");
  std::printf("%-34s %10.3f\n", "built-in bundle (compiled table)", medianMs(runs, none));
  std::printf("%-34s %10.3f\n", "installed docs root (on disk)", medianMs(runs, installed));
  fs::remove_all(root);
  return 0;
}
