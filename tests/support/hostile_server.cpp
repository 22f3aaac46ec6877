/*
 * Answers a connection with one fixed bad HTTP reply, chosen at construction, and reads this
 * process's memory figures from /proc, so a test can bound what a client sent or held. The
 * constructor compresses the bomb before the raw server starts accepting; serve then runs on a
 * thread per connection, reads one request head and writes by mode. Body bytes go through one
 * helper that adds to an atomic counter shared by those threads. Call resetPeakMemory before the
 * work to measure and peakMemorySinceReset after it.
 */
#include "hostile_server.h"

#include <zlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace ks::test {
namespace {

// Feeds the zeros in pieces of at most 1 MiB, so a large n needs no input buffer of that size.
// With n = 0 the loop still runs once and finishes an empty stream.
std::string gzipOfZeros(size_t n) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own format.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string in(size_t(1) << 20, '\0'), out, buf(size_t(1) << 16, '\0');
  size_t left = n;
  int flush = Z_NO_FLUSH;
  do {
    size_t take = std::min(left, in.size());
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(take);
    // A full output buffer may mean more is pending, so drain it before next_in is replaced.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// The kernel writes these values in kB, hence the factor 1024; 0 means no line starts with the
// field.
size_t statusField(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size())) * 1024;
  return 0;
}

}  // namespace

// raw_ is declared last because its constructor starts accepting: gzip_ and sent_ must exist by
// then, and must outlive its threads.
HostileServer::HostileServer(Hostile mode, size_t inflated)
    : mode_(mode),
      gzip_(mode == Hostile::GzipBomb ? gzipOfZeros(inflated) : std::string()),
      raw_([this](RawConn& c) { serve(c); }) {}

void HostileServer::serve(RawConn& c) {
  if (c.readHead().empty()) return;
  // Heads and chunk framing use c.write directly and stay out of the count.
  auto body = [&](std::string_view data) {
    sent_ += data.size();
    return c.write(data);
  };
  const std::string chunk(64 << 10, 'x');
  switch (mode_) {
    case Hostile::EndlessBody:
      c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
      while (body(chunk)) {
      }
      return;
    case Hostile::EndlessErrorBody: {
      c.write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string e(64 << 10, 'e');
      char size[32];
      // The chunk size line is hexadecimal: 65536 bytes give "10000".
      std::snprintf(size, sizeof size, "%zx\r\n", e.size());
      while (c.write(size) && body(e) && c.write("\r\n")) {
      }
      return;
    }
    case Hostile::GzipBomb:
      c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
              std::to_string(gzip_.size()) + "\r\n\r\n");
      body(gzip_);
      return;
    case Hostile::BadContentLength:
      c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 99999999999999999999\r\n\r\n");
      body(R"({"partial":)");
      return;
    case Hostile::StatusLikeHeaders:
      // libcurl itself refuses a header line without a colon, so these carry one.
      c.write("HTTP/1.1 302 Found\r\nLocation: /moved\r\nHTTP/1.1 200 OK: forged\r\nHTTP/1.1 " + std::string(40, '9') +
              ": x\r\nX-After: kept\r\nContent-Length: 2\r\n\r\n");
      body("{}");
      return;
    case Hostile::MidBodyClose:
      c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
      body(std::string(100, ' '));
      return;
    case Hostile::LyingLength: {
      c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 943718400\r\n\r\n");
      if (!body("[")) return;
      const std::string blanks(64 << 10, ' ');
      for (size_t n = 0; n < (size_t(24) << 20); n += blanks.size())
        if (!body(blanks)) return;
      // Long enough for a client to touch what it reserved, were it to.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return;
    }
  }
}

// Writing 5 sets the high-water mark back to the current resident size, which is returned as the
// baseline. The temporary stream closes at the end of its statement, so the reset precedes the
// reading.
size_t resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusField("VmRSS:");
}

size_t peakMemorySinceReset() { return statusField("VmHWM:"); }

}  // namespace ks::test
