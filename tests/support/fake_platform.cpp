#include "fake_platform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace ks::test {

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
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    r.body = req.body;
    for (auto& [k, v] : req.headers) {
      std::string lower = k;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // httplib adds these itself for its own bookkeeping.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port")
        continue;
      r.headers.emplace_back(lower, v);
    }
    Handler h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(r);
      auto it = routes_.find({r.method, r.path});
      if (it != routes_.end())
        h = it->second;
      else
        h = fallback_;
    }
    Reply reply = h ? h(r) : json(404, R"({"detail":"Not Found"})");
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.contentType.c_str());
  };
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
  port_ = srv_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake platform: cannot bind 127.0.0.1");
  thread_ = std::make_unique<std::thread>([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePlatform::~FakePlatform() {
  srv_->stop();
  if (thread_ && thread_->joinable()) thread_->join();
}

std::string FakePlatform::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakePlatform::on(const std::string& method, const std::string& path, Reply reply) {
  on(method, path, [reply](const Recorded&) { return reply; });
}

void FakePlatform::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[{method, path}] = std::move(handler);
}

void FakePlatform::fallback(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(handler);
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
  EXPECT_FALSE(log_.empty()) << "fake platform received no request";
  return log_.empty() ? Recorded{} : log_.back();
}

void FakePlatform::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

httplib::Server& FakePlatform::server() { return *srv_; }

}  // namespace ks::test
