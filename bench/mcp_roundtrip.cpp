// Drives an MCP server over stdio pipes with line-framed requests and times
// it. Used by bench/mcp.sh to compare ks mcp with a minimal SDK server.
//
//   bench_mcp_roundtrip rt N cmd args...    round trips/s of tools/list and
//                                           of one tool call, and the idle
//                                           server's resident memory
//   bench_mcp_roundtrip init N cmd args...  median ms from spawn to the
//                                           initialize answer
//   bench_mcp_roundtrip exec N cmd args...  median ms from spawn to exit,
//                                           output read through a pipe
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int in = -1;   // its stdin
  int out = -1;  // its stdout
  std::string buf;
};

Child start(char** argv) {
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) std::exit(2);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[1]);
    close(from[0]);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  c.in = to[1];
  c.out = from[0];
  return c;
}

void send(Child& c, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = write(c.in, rest.data(), rest.size());
    if (n <= 0) std::exit(3);
    rest.remove_prefix(size_t(n));
  }
}

std::string answer(Child& c) {
  for (;;) {
    size_t nl = c.buf.find('\n');
    if (nl != std::string::npos) {
      std::string line = c.buf.substr(0, nl);
      c.buf.erase(0, nl + 1);
      return line;
    }
    char tmp[65536];
    ssize_t n = read(c.out, tmp, sizeof tmp);
    if (n <= 0) {
      std::fprintf(stderr, "server closed its output\n");
      std::exit(4);
    }
    c.buf.append(tmp, size_t(n));
  }
}

void stop(Child& c) {
  close(c.in);
  close(c.out);
  int st = 0;
  waitpid(c.pid, &st, 0);
}

const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
const char* kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
const char* kCall =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrova.workflow.next_operations","arguments":{"step_number":3}}})"
    "\n";

double perSecond(Child& c, const char* req, int n) {
  for (int i = 0; i < n / 10 + 1; ++i) {  // warm-up
    send(c, req);
    answer(c);
  }
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    send(c, req);
    answer(c);
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return n / s;
}

long rssKB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s rt|init N cmd args...\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::string mode = argv[1];
  int n = std::atoi(argv[2]);
  char** cmd = argv + 3;
  if (mode == "init" || mode == "exec") {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      Child c = start(cmd);
      if (mode == "init") {
        send(c, kInit);
        answer(c);
      } else {
        char tmp[4096];
        while (read(c.out, tmp, sizeof tmp) > 0) {
        }
        int st = 0;
        waitpid(c.pid, &st, 0);
        c.pid = -1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (c.pid > 0) {
        stop(c);
      } else {
        close(c.in);
        close(c.out);
      }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f\n", ms[ms.size() / 2]);
    return 0;
  }
  Child c = start(cmd);
  send(c, kInit);
  answer(c);
  send(c, kInitialized);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long idle = rssKB(c.pid);
  double list = perSecond(c, kList, n);
  double call = perSecond(c, kCall, n);
  std::printf("tools/list %.0f\ntools/call %.0f\nidle_rss_kb %ld\n", list, call, idle);
  stop(c);
  return 0;
}
