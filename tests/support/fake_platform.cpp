/*
 * An httplib server on the loopback address runs on its own thread and passes requests of five
 * methods to one handler. The handler records the request, picks an exact route, a pattern route
 * or the fallback, and sends that answer or a 404. Routes, log and settings are shared between the
 * test's thread and the server's, so mu_ guards them while both are running. Destruction stops the
 * server before it checks for unused routes.
 */
#include "fake_platform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ks::test {

// Names are stored in lower case, so the wanted name is lowered too. If a header was sent more
// than once, the first stored value is returned.
std::string Recorded::header(const std::string& name) const {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto& [k, v] : headers)
    if (k == lower) return v;
  return {};
}

bool Recorded::has(const std::string& name) const {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto& [k, v] : headers)
    if (k == lower) return true;
  return false;
}

FakePlatform::FakePlatform() : srv_(std::make_unique<httplib::Server>()) {
  // This runs on the server's threads, possibly for several requests at once, so its working data
  // is local and shared members are touched under the lock.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    r.body = req.body;
    // A multipart body arrives parsed: its parts' bytes are what was sent.
    for (const auto& [name, part] : req.files) r.body += part.content;
    for (auto& [k, v] : req.headers) {
      std::string lower = k;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // httplib adds these itself for its own bookkeeping.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
      r.headers.emplace_back(lower, v);
    }
    Handler h;
    bool stray = false;
    {
      // The handler is copied under the lock but called after its release. It may therefore call
      // on() or count() itself, which would deadlock on this non-recursive mutex, and a slow one
      // does not hold up the test's own calls.
      std::lock_guard<std::mutex> lock(mu_);
      // Logging comes before routing, so unrouted requests are counted too and a handler already
      // finds its own request in the log.
      log_.push_back(r);
      if (Route* route = match(r)) {
        ++route->hits;
        h = route->handler;
      } else if (fallback_) {
        h = fallback_;
      } else {
        // The request is listed in either mode; strict mode adds the test failure.
        unrouted_.push_back(r.method + " " + r.target);
        stray = strict_;
      }
    }
    // Recorded from the server's thread: GoogleTest attributes it to the
    // test that is running, which is the one that sent the request.
    if (stray) ADD_FAILURE() << "fake platform: unrouted request " << r.method << " " << r.target;
    // An empty handler gets the 404 as well, so calling through an empty std::function, which
    // throws, is avoided.
    Reply reply = h ? h(r) : json(404, R"({"detail":"Not Found"})");
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.contentType.c_str());
  };
  // Each method gets one catch-all expression, which leaves the real choice to match() and lets
  // routes be added while the server runs.
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    std::string method = m;
    auto h = [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    if (method == "GET") srv_->Get(".*", h);
    if (method == "POST") srv_->Post(".*", h);
    if (method == "PUT") srv_->Put(".*", h);
    if (method == "PATCH") srv_->Patch(".*", h);
    if (method == "DELETE") srv_->Delete(".*", h);
  }
  // One request per connection: a client that keeps an idle connection in
  // its pool would otherwise hold up stop() for the keep-alive timeout.
  srv_->set_keep_alive_max_count(1);
  // Binding before the thread starts makes the port known to url() at once. A failed bind throws
  // while there is no thread to join. The constructor then waits until the server runs, so a test
  // can send its first request right away.
  port_ = srv_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake platform: cannot bind 127.0.0.1");
  thread_ = std::make_unique<std::thread>([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: after stop and join no request can still raise a hit count, so a route used
// at the last moment is not reported as unused.
FakePlatform::~FakePlatform() {
  srv_->stop();
  if (thread_ && thread_->joinable()) thread_->join();
  if (requireAllUsed_) verifyAllRoutesUsed();
}

std::string FakePlatform::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {

// One "{name}" pattern segment matches any non-empty segment.
bool matchesPattern(std::string_view pattern, std::string_view path) {
  if (auto q = pattern.find('?'); q != std::string_view::npos) pattern = pattern.substr(0, q);
  // Each round takes one "/segment" off both sides, and both must run out together. "/a/{id}"
  // matches "/a/7", but "/a" leaves "/{id}" over and "/a/" offers an empty segment, so both fail.
  while (!pattern.empty() || !path.empty()) {
    if (pattern.empty() || path.empty() || pattern[0] != '/' || path[0] != '/') return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    // find gives npos for the last segment, and min turns that into the remaining length.
    const size_t pe = std::min(pattern.find('/'), pattern.size());
    const size_t se = std::min(path.find('/'), path.size());
    std::string_view want = pattern.substr(0, pe), got = path.substr(0, se);
    // A bare "{}" is too short to be a placeholder and is compared literally.
    const bool placeholder = want.size() > 2 && want.front() == '{' && want.back() == '}';
    if (placeholder ? got.empty() : want != got) return false;
    pattern.remove_prefix(pe);
    path.remove_prefix(se);
  }
  return true;
}

}  // namespace

// The caller must hold mu_ and finish with the pointer before releasing it, since adding a route
// may move the elements of routes_. Patterns are searched from the back so that a later one wins
// over an earlier one.
FakePlatform::Route* FakePlatform::match(const Recorded& r) {
  for (Route& route : routes_)
    if (!route.pattern && route.method == r.method && route.path == r.path) return &route;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
    if (it->pattern && it->method == r.method && matchesPattern(it->path, r.path)) return &*it;
  return nullptr;
}

void FakePlatform::add(const std::string& method, const std::string& path, bool pattern, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  // A route declared again keeps its place and its hit count, so one used before its handler was
  // replaced still counts as used. An exact path and a pattern with the same text are separate
  // routes.
  for (Route& route : routes_)
    if (route.method == method && route.path == path && route.pattern == pattern) {
      route.handler = std::move(handler);
      return;
    }
  routes_.push_back(Route{method, path, pattern, std::move(handler), 0});
}

void FakePlatform::on(const std::string& method, const std::string& path, Reply reply) {
  // The reply is copied into the handler, so it can be served any number of times after the
  // caller's object is gone.
  on(method, path, [reply](const Recorded&) { return reply; });
}

void FakePlatform::on(const std::string& method, const std::string& path, Handler handler) {
  add(method, path, false, std::move(handler));
}

void FakePlatform::onPattern(const std::string& method, const std::string& pattern, Reply reply) {
  onPattern(method, pattern, [reply](const Recorded&) { return reply; });
}

void FakePlatform::onPattern(const std::string& method, const std::string& pattern, Handler handler) {
  add(method, pattern, true, std::move(handler));
}

void FakePlatform::fallback(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(handler);
}

void FakePlatform::strict(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  strict_ = on;
}

std::vector<std::string> FakePlatform::unrouted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unrouted_;
}

// For a pattern route, the text listed is the pattern itself.
std::vector<std::string> FakePlatform::unusedRoutes() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> unused;
  for (const Route& route : routes_)
    if (route.hits == 0) unused.push_back(route.method + " " + route.path);
  return unused;
}

void FakePlatform::verifyAllRoutesUsed() const {
  // No lock is taken here because unusedRoutes takes it, and locking twice would deadlock.
  for (const std::string& route : unusedRoutes()) ADD_FAILURE() << "fake platform: route never used: " << route;
}

void FakePlatform::requireAllRoutesUsed(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  requireAllUsed_ = on;
}

std::vector<Recorded> FakePlatform::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

size_t FakePlatform::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_.size();
}

Recorded FakePlatform::last() const {
  std::lock_guard<std::mutex> lock(mu_);
  // EXPECT lets the test go on, so an empty log must still yield a value: a blank record instead
  // of a read past the end.
  EXPECT_FALSE(log_.empty()) << "fake platform received no request";
  return log_.empty() ? Recorded{} : log_.back();
}

// Routes, their hit counts and the fallback remain, so clearing between steps does not make a used
// route look unused.
void FakePlatform::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
  unrouted_.clear();
}

httplib::Server& FakePlatform::server() { return *srv_; }

}  // namespace ks::test
