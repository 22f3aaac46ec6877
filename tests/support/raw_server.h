// A TCP server on 127.0.0.1 that hands each connection to a script, for what
// a well-behaved HTTP server cannot show: stalls, resets, truncated bodies,
// and the exact bytes of a request body as it was framed on the wire.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ks::test {

class RawServer;

class RawConn {
 public:
  RawConn(int fd, RawServer* server) : fd_(fd), server_(server) {}

  // The request head (request line and headers, through the blank line);
  // "" when the peer closed or nothing came within the bound.
  std::string readHead() {
    for (int i = 0; i < 500; i++) {
      if (size_t end = buf_.find("\r\n\r\n"); end != std::string::npos) {
        std::string head = buf_.substr(0, end + 4);
        buf_.erase(0, end + 4);
        return head;
      }
      if (!fill()) return "";
    }
    return "";
  }

  // The request body as framed by `head` (Content-Length or chunked),
  // decoded from the chunk framing.
  std::string readBody(const std::string& head) {
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("transfer-encoding: chunked") != std::string::npos) return readChunked();
    size_t at = lower.find("content-length:");
    if (at == std::string::npos) return "";
    size_t len = std::stoul(lower.substr(at + 15));
    while (buf_.size() < len)
      if (!fill()) break;
    std::string body = buf_.substr(0, len);
    buf_.erase(0, body.size());
    return body;
  }

  // False once the peer is gone.
  bool write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Ends the connection with a reset instead of an orderly close.
  void reset() {
    struct linger l {
      1, 0
    };
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

  // Waits until the test calls RawServer::release() (at most 5 seconds).
  void waitRelease();

  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  bool fill() {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    if (::poll(&p, 1, 5000) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  std::string readChunked() {
    std::string out;
    for (int guard = 0; guard < 100000; guard++) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos)
        if (!fill()) return out;
      size_t size = std::stoul(buf_.substr(0, eol), nullptr, 16);
      buf_.erase(0, eol + 2);
      while (buf_.size() < size + 2)
        if (!fill()) return out;
      out += buf_.substr(0, size);
      buf_.erase(0, size + 2);
      if (size == 0) return out;
    }
    return out;
  }

  int fd_;
  RawServer* server_;
  std::string buf_;
};

class RawServer {
 public:
  using Script = std::function<void(RawConn&)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 16) != 0)
      throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawServer() {
    stopping_ = true;
    release();
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return accepted_; }

  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  friend class RawConn;

  void acceptLoop() {
    while (!stopping_) {
      struct pollfd p {
        listen_, POLLIN, 0
      };
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted_++;
      workers_.emplace_back([this, fd] {
        RawConn conn(fd, this);
        script_(conn);
      });
    }
  }

  void waitRelease() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
  }

  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

inline void RawConn::waitRelease() { server_->waitRelease(); }

// A reply head with the given status, headers and declared length.
inline std::string replyHead(int status, const std::string& extraHeaders, size_t contentLength) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

}  // namespace ks::test
