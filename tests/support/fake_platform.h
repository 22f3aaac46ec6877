// A fake platform HTTP server for tests: listens on 127.0.0.1 on a random
// port, answers from a route table and records every request it received.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ks::test {

struct Recorded {
  std::string method;
  std::string path;    // decoded path, without the query
  std::string target;  // the request target exactly as sent (path and query)
  std::string query;   // raw query text after "?", "" when none
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  // The header's value, "" when absent; has() tells absent from empty.
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

inline Reply json(int status, std::string body) { return Reply{status, std::move(body), "application/json", {}}; }

class FakePlatform {
 public:
  using Handler = std::function<Reply(const Recorded&)>;

  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  int port() const { return port_; }

  // Routes match method and decoded path exactly; the last route added for a
  // pair wins. Unrouted requests get 404 {"detail":"Not Found"}.
  void on(const std::string& method, const std::string& path, Reply reply);
  void on(const std::string& method, const std::string& path, Handler handler);
  // A handler for every request not matched by a route.
  void fallback(Handler handler);

  std::vector<Recorded> requests() const;
  size_t count() const;
  // The last request; fails the test when there is none.
  Recorded last() const;
  void clear();

  // The underlying server, for what the table cannot express (streaming,
  // stalls, raw responses).
  httplib::Server& server();

 private:
  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::unique_ptr<std::thread> thread_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<Recorded> log_;
};

}  // namespace ks::test
