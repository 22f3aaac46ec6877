// A fake platform HTTP server for tests: listens on 127.0.0.1 on a random
// port, answers from a route table and records every request it received.
// In strict mode a request no route answers fails the running test, and a
// test can require that every route it declared was used.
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
  std::string path;                                          // decoded path, without the query
  std::string target;                                        // the request target exactly as sent (path and query)
  std::string query;                                         // raw query text after "?", "" when none
  std::string body;                                          // a multipart body: its parts' bytes, one after another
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
  // A route whose path is a pattern: each "{name}" stands for one non-empty
  // segment, and a "?..." part of the pattern is ignored (queries are the
  // test's to check). Exact routes win over patterns; among patterns the last
  // added wins.
  void onPattern(const std::string& method, const std::string& pattern, Reply reply);
  void onPattern(const std::string& method, const std::string& pattern, Handler handler);
  // A handler for every request not matched by a route; an empty handler
  // removes it.
  void fallback(Handler handler);

  // Strict mode: a request that neither a route nor the fallback answers
  // fails the running test, naming its method and target (it still gets the
  // 404 above).
  void strict(bool on = true);
  // Requests no route or fallback answered, as "METHOD target".
  std::vector<std::string> unrouted() const;
  // Routes never used so far, as "METHOD path", in the order declared.
  std::vector<std::string> unusedRoutes() const;
  // Fails the running test once for each route never used so far.
  void verifyAllRoutesUsed() const;
  // Runs verifyAllRoutesUsed() when the fake platform goes away.
  void requireAllRoutesUsed(bool on = true);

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
  struct Route {
    std::string method, path;
    bool pattern = false;
    Handler handler;
    size_t hits = 0;
  };
  Route* match(const Recorded& r);
  void add(const std::string& method, const std::string& path, bool pattern, Handler handler);

  std::vector<Route> routes_;  // in the order declared; a re-declared pair replaces its handler
  Handler fallback_;
  bool strict_ = false;
  bool requireAllUsed_ = false;
  std::vector<Recorded> log_;
  std::vector<std::string> unrouted_;
};

}  // namespace ks::test
