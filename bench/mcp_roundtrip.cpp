// Drives an MCP server over stdio pipes with line-framed requests and times
// it. Used by bench/mcp.sh to compare ks mcp with a minimal SDK server.
//
//   bench_mcp_roundtrip rt N cmd args...    round trips/s of tools/list and
//                                           of two tool calls (a docs topic
//                                           read, a step's next operations),
//                                           and the idle server's resident
//                                           memory
//   bench_mcp_roundtrip echo                the pipe floor: a server that
//                                           writes each request line back
//   bench_mcp_roundtrip canned DIR          a server that does nothing but
//                                           write the answers in DIR (files
//                                           init, list, read_topic,
//                                           next_operations), so the floor
//                                           for answers of the same sizes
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
#include <iterator>
#include <string>
#include <string_view>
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
      // A refusal is not the answer being timed. Inside a result the word
      // is escaped, so this is only ever the message's own error member.
      if (line.find(",\"error\":{\"code\"") != std::string::npos) {
        std::fprintf(stderr, "the server refused: %s\n", line.c_str());
        std::exit(4);
      }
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

// Ends the bench when the child did not exit 0: a failed run is not timed.
void expectSuccess(int st, char** cmd) {
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return;
  std::fprintf(stderr, "%s failed (wait status %d)\n", cmd[0], st);
  std::exit(5);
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
const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                           "\n";
const char* kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                    "\n";
const char* kReadTopic =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrova.docs.read_topic","arguments":{"topic_id":"builder.step3","detail":"full"}}})"
    "\n";
const char* kNextOperations =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kestrova.workflow.next_operations","arguments":{"step_number":3}}})"
    "\n";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::exit(0);
    bytes.remove_prefix(size_t(n));
  }
}

// Serves line-framed requests on standard input: each request (a line with
// an id) gets answerFor(line); notifications get nothing.
template <class F>
int serveLines(F answerFor) {
  std::string buf;
  char tmp[65536];
  for (;;) {
    size_t nl;
    while ((nl = buf.find('\n')) == std::string::npos) {
      ssize_t n = read(0, tmp, sizeof tmp);
      if (n <= 0) return 0;
      buf.append(tmp, size_t(n));
    }
    std::string_view line(buf.data(), nl + 1);
    if (line.find("\"id\"") != std::string_view::npos) writeAll(1, answerFor(line));
    buf.erase(0, nl + 1);
  }
}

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
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::string(argv[1]) == "echo") return serveLines([](std::string_view line) { return line; });
  if (argc >= 3 && std::string(argv[1]) == "canned") {
    std::string dir = argv[2];
    std::string init = readFile(dir + "/init"), list = readFile(dir + "/list"), topic = readFile(dir + "/read_topic"),
                next = readFile(dir + "/next_operations");
    return serveLines([&](std::string_view line) -> std::string_view {
      if (line.find("read_topic") != std::string_view::npos) return topic;
      if (line.find("next_operations") != std::string_view::npos) return next;
      if (line.find("tools/list") != std::string_view::npos) return list;
      return init;
    });
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s rt|init|exec N cmd args... | echo | canned DIR\n", argv[0]);
    return 2;
  }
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
        expectSuccess(st, cmd);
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
  double topic = perSecond(c, kReadTopic, n);
  double next = perSecond(c, kNextOperations, n);
  std::printf("tools/list %.0f\nread_topic %.0f\nnext_operations %.0f\nidle_rss_kb %ld\n", list, topic, next, idle);
  stop(c);
  return 0;
}
