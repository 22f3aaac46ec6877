// A platform that misbehaves the way an attacker's server would: bodies
// without end, gzip bombs, lying or unparsable lengths, header lines that
// look like status lines, and connections dropped in the middle of a body.
// Every request gets the reply of the server's mode.
#pragma once

#include <cstddef>
#include <string>

#include "raw_server.h"

namespace ks::test {

enum class Hostile {
  EndlessBody,        // 200, no length, "x" until the client gives up
  EndlessErrorBody,   // 500, chunked, "e" until the client gives up
  GzipBomb,           // 200, gzip of `inflated` zero bytes, a small stream
  BadContentLength,   // 200, Content-Length 99999999999999999999, a short body
  StatusLikeHeaders,  // 302 with Location, then header lines "HTTP/1.1 200 OK: ...", a long digit run
  MidBodyClose,       // 200, Content-Length 1000, 100 bytes, then the connection closes
  LyingLength,        // 200, Content-Length 900 MiB, 24 MiB of one array's start, a pause, then the close
};

class HostileServer {
 public:
  // `inflated`: decoded size of the gzip bomb.
  explicit HostileServer(Hostile mode, size_t inflated = size_t(64) << 20);
  std::string url() const { return raw_.url(); }
  // Bytes of body the server put on the wire, over all connections.
  size_t bodyBytesSent() const { return sent_; }

 private:
  void serve(RawConn& c);

  Hostile mode_;
  std::string gzip_;
  std::atomic<size_t> sent_{0};
  RawServer raw_;
};

// The peak resident memory of this process since the last call, in bytes
// (the kernel's high-water mark, reset on each call).
size_t resetPeakMemory();
size_t peakMemorySinceReset();

}  // namespace ks::test
