// resources/read of a step resource against a local platform, set beside
// the same requests sent bare through the platform client: what the step
// reader adds per child row above the platform's own reply time.
//
//   bench_step_resource [ROWS] [RUNS]
//
// The platform (in this process, on 127.0.0.1) lists ROWS schemas (default
// 200); each has two detail reads, so a step-1 read makes 2*ROWS child
// requests besides its five top-level reads.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/resources/resources.h"
#include "platform/client.h"

using Clock = std::chrono::steady_clock;

namespace {

// The id goes into the JSON unescaped, so it must hold no quote or backslash. The same text serves
// as a row of the list and as a child's reply.
std::string detail(const std::string& id) {
  return R"({"id":")" + id +
         R"(","name":"Invoice header","fields":[{"name":"invoice_number","type":"string","required":true},)"
         R"({"name":"total","type":"number","required":true},{"name":"issued_on","type":"date"}],"version":3})";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 200;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  std::string list = "[";
  for (int i = 0; i < rows; ++i) list += (i ? "," : "") + detail("schema-" + std::to_string(i));
  list += "]";

  httplib::Server srv;
  // The handler runs on the server's own threads while main clears and copies the log, so each
  // access to seen takes this lock.
  std::mutex mu;
  std::vector<std::string> seen;
  // The log keeps the target, query included, so that a replay asks for just what the reader
  // asked; the reply is chosen by the path alone.
  srv.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(req.target);
    }
    if (req.path == "/api/workflows/wf/schemas")
      res.set_content(list, "application/json");
    else if (req.path.rfind("/api/workflows/wf/schemas/", 0) == 0)
      res.set_content(detail(req.path.substr(26)), "application/json");
    else
      res.set_content("[]", "application/json");
  });
  srv.set_tcp_nodelay(true);
  int port = srv.bind_to_any_port("127.0.0.1");
  // Listening blocks until stop(), hence the thread; the port is bound before it starts, so the
  // base URL can be built at once.
  std::thread server([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  char tmpl[] = "/tmp/ks-bench-XXXXXX";
  std::string home = mkdtemp(tmpl);
  std::filesystem::create_directories(home + "/.kestrova/ks/profiles");
  const std::string profileFile = home + "/.kestrova/ks/profiles/bench.json";
  // The temporary stream closes at the end of this statement, so the profile is complete on disk
  // before it is loaded.
  std::ofstream(profileFile) << R"({"base_url":")" << base << R"(","token":"bench-token-0123456789"})";
  // As ks saves a profile: one others may read is warned of.
  std::filesystem::permissions(profileFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ks::Env env = ks::Env::fromMap({{"HOME", home}}, home);
  auto store = ks::config::Store::NewStore("bench", env);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return 1;
  }
  ks::config::Store s = store->WithHome(home);
  auto profile = s.Load();
  ks::config::Context ctx;
  ctx.env = &env;

  std::vector<double> reader, bare;
  size_t requests = 0, children = 0;
  // With 5 runs the body executes six times and run 0 is dropped before its times are stored,
  // which leaves five samples.
  for (int run = 0; run < runs + 1; ++run) {  // the first run warms the connection pool
    {
      // The previous run's bare requests were logged too; without the clear they would be replayed
      // as the reader's.
      std::lock_guard<std::mutex> lock(mu);
      seen.clear();
    }
    auto t0 = Clock::now();
    auto v = ks::mcp::readResourceWith(s, nullptr, "kestrova://workflow/wf/step/1-data-model-inputs");
    if (!v) {
      std::fprintf(stderr, "%s\n", v.error().message().c_str());
      return 1;
    }
    auto text = ks::json::encode(*v);
    auto t1 = Clock::now();
    // Copied before the replay, since the bare requests pass through the same handler and append
    // to seen while the loop walks the paths.
    std::vector<std::string> paths;
    {
      std::lock_guard<std::mutex> lock(mu);
      paths = seen;
    }
    // Built before t2, so the bare time covers the requests alone, sent one after another.
    auto client = ks::platform::Client::New(*profile);
    auto t2 = Clock::now();
    for (const auto& p : paths) (void)client.Do(ctx, "GET", p);
    auto t3 = Clock::now();
    if (run == 0) continue;
    reader.push_back(ms(t1 - t0));
    bare.push_back(ms(t3 - t2));
    requests = paths.size();
    children = std::count_if(paths.begin(), paths.end(),
                             [](const std::string& p) { return p.rfind("/api/workflows/wf/schemas/", 0) == 0; });
    (void)text;
  }
  // stop() makes the listening call return; without it join() would wait forever.
  srv.stop();
  server.join();
  std::filesystem::remove_all(home);

  std::sort(reader.begin(), reader.end());
  std::sort(bare.begin(), bare.end());
  // For an even number of samples this takes the upper of the middle two: index 2 of 4.
  double r = reader[reader.size() / 2], b = bare[bare.size() / 2];
  std::printf("step-1 resource, %d schemas: %zu requests (%zu child reads); median of %d runs\n", rows, requests,
              children, runs);
  std::printf("%-40s %10.2f ms\n", "resources/read (reader + encoding)", r);
  std::printf("%-40s %10.2f ms\n", "same requests, bare client", b);
  // The gap between the medians is divided by the child reads: 50 ms against 30 ms over 400 reads
  // prints 0.050.
  std::printf("%-40s %10.3f ms\n", "added per child row", (r - b) / static_cast<double>(children));
  return 0;
}
