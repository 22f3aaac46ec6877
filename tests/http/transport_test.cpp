// The transport against live loopback servers: what arrives on the wire,
// time limits, broken servers, and redirects.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "http/http.h"
#include "hostile_server.h"
#include "raw_server.h"
#include "fake_platform.h"
#include "gate.h"

namespace ks::http {
namespace {

using std::chrono::milliseconds;

std::set<std::string> names(const test::Recorded& r) {
  std::set<std::string> s;
  for (const auto& [k, v] : r.headers) s.insert(k);
  return s;
}

Request request(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// A streamed body handed out in small pieces.
class PieceReader : public BodyReader {
 public:
  explicit PieceReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(char* buf, size_t n) override {
    size_t k = std::min({n, size_t(7), data_.size() - at_});
    std::copy_n(data_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

TEST(TransportHeaders, OnlyTheCallersHeadersAndTheFramingArrive) {
  test::FakePlatform fake;
  fake.fallback([](const test::Recorded&) { return test::json(200, "{}"); });
  const std::string big(2 << 20, 'x');
  const std::string small = R"({"k":1})";  // large enough for libcurl to want "Expect: 100-continue"
  PieceReader chunked("streamed body"), sized("sized body");

  struct Case {
    const char* name;
    std::string method;
    const std::string* body;
    BodyReader* stream;
    int64_t streamLength;
    std::vector<Header> headers;
    std::set<std::string> arrive;
    std::string wantBody;
  };
  const std::set<std::string> base = {"host", "accept-encoding"};
  auto with = [&](std::initializer_list<const char*> extra) {
    auto s = base;
    for (auto* e : extra) s.insert(e);
    return s;
  };
  std::vector<Case> cases = {
      {"GET bare", "GET", nullptr, nullptr, -1, {}, base, ""},
      {"GET with Accept", "GET", nullptr, nullptr, -1, {{"Accept", "application/json"}}, with({"accept"}), ""},
      {"POST big body",
       "POST",
       &big,
       nullptr,
       -1,
       {{"Content-Type", "text/plain"}},
       with({"content-type", "content-length"}),
       big},
      {"POST without body", "POST", nullptr, nullptr, -1, {}, with({"content-length"}), ""},
      {"PUT without body", "PUT", nullptr, nullptr, -1, {}, with({"content-length"}), ""},
      {"DELETE", "DELETE", nullptr, nullptr, -1, {}, base, ""},
      // The fake server does not read GET bodies; the method and framing are what count here.
      {"GET with body", "GET", &small, nullptr, -1, {}, with({"content-length"}), ""},
      {"DELETE with body",
       "DELETE",
       &small,
       nullptr,
       -1,
       {{"Content-Type", "application/json"}},
       with({"content-type", "content-length"}),
       small},
      {"POST streamed", "POST", nullptr, &chunked, -1, {}, with({"transfer-encoding"}), "streamed body"},
      {"PUT streamed with length", "PUT", nullptr, &sized, 10, {}, with({"content-length"}), "sized body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear();
    Request r = request(c.method, fake.url() + "/x");
    if (c.body) r.body = *c.body;
    r.stream = c.stream;
    r.streamLength = c.streamLength;
    for (const auto& h : c.headers) r.headers.set(h.name, h.value);
    auto res = Client{}.send(r);
    ASSERT_TRUE(res.ok()) << res.error().message();
    auto got = fake.last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(names(got), c.arrive);
    EXPECT_EQ(got.body, c.wantBody);
    if (got.has("content-length") && !c.body && !c.stream) {
      EXPECT_EQ(got.header("content-length"), "0");
    }
    if (got.has("transfer-encoding")) {
      EXPECT_EQ(got.header("transfer-encoding"), "chunked");
    }
    EXPECT_EQ(got.header("accept-encoding"), "gzip");
  }
}

TEST(TransportHeaders, PathIsSentExactlyAsBuilt) {
  test::FakePlatform fake;
  const std::string target = "/api/a/../b/./%2e%2e/c//d%2Fe?x=1&y=%2F";
  auto res = Client{}.send(request("GET", fake.url() + target));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(fake.last().target, target);
}

TEST(TransportChecks, RefusesBadRequestsBeforeSending) {
  test::FakePlatform fake;
  struct Case {
    const char* name;
    std::string url;
    std::string method;
    Header header;
    std::string want;
  };
  const std::string u = fake.url() + "/x";
  std::vector<Case> cases = {
      {"blank in name", u, "GET", {"Bad Name", "v"}, R"(invalid header field name "Bad Name")"},
      {"colon in name", u, "GET", {"Bad:Name", "v"}, R"(invalid header field name "Bad:Name")"},
      {"empty name", u, "GET", {"", "v"}, R"(invalid header field name "")"},
      {"CR LF in value",
       u,
       "GET",
       {"Authorization", "Bearer secret\r\nX-Evil: 1"},
       R"(invalid header field value for "Authorization")"},
      {"LF in value", u, "GET", {"X-A", "secret\nb"}, R"(invalid header field value for "X-A")"},
      {"NUL in value", u, "GET", {"X-A", std::string("secret\0b", 8)}, R"(invalid header field value for "X-A")"},
      {"method", u, "GE T", {"X-A", "v"}, R"(invalid method "GE T")"},
      {"ftp", "ftp://127.0.0.1/x", "GET", {"X-A", "v"}, R"(unsupported protocol scheme "ftp")"},
      {"file", "file:///etc/passwd", "GET", {"X-A", "v"}, R"(unsupported protocol scheme "file")"},
      {"no host", "http:///x", "GET", {"X-A", "v"}, "no Host in request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request(c.method, c.url);
    r.headers.add(c.header.name, c.header.value);
    Error pre = checkRequest(r);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre.message(), c.want);
    auto res = Client{}.send(r);
    ASSERT_FALSE(res.ok());
    EXPECT_NE(res.error().message().find(c.want), std::string::npos) << res.error().message();
    EXPECT_EQ(res.error().message().find("secret"), std::string::npos);
  }
  EXPECT_EQ(fake.count(), 0u);
}

TEST(TransportTime, DeadlineAndOwnLimitAreToldApart) {
  test::Gate gate;  // declared first: the stalled handler still wakes on it while the server stops
  test::FakePlatform fake;
  fake.on("GET", "/stall", [&](const test::Recorded&) {
    gate.wait();
    return test::json(200, "{}");
  });

  Request r = request("GET", fake.url() + "/stall?sig=secret");
  r.deadline = std::chrono::steady_clock::now() + milliseconds(200);
  auto res = Client{}.send(r);
  ASSERT_FALSE(res.ok());
  const auto* te = res.error().as<TransportError>();
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(te->timeout);
  EXPECT_TRUE(te->deadlineExceeded);
  EXPECT_EQ(res.error().message(), "Get \"" + fake.url() + "/stall\": context deadline exceeded");

  Client limited;
  limited.timeout = milliseconds(200);
  r.deadline.reset();
  res = limited.send(r);
  ASSERT_FALSE(res.ok());
  te = res.error().as<TransportError>();
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(te->timeout);
  EXPECT_FALSE(te->deadlineExceeded);
  EXPECT_EQ(res.error().message(), "Get \"" + fake.url() + "/stall\": request timed out after 200ms");
}

TEST(TransportTime, PassedDeadlineSendsNothing) {
  test::FakePlatform fake;
  Request r = request("GET", fake.url() + "/x");
  r.deadline = std::chrono::steady_clock::now() - milliseconds(1);
  auto res = Client{}.send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().as<TransportError>()->deadlineExceeded);
  EXPECT_EQ(fake.count(), 0u);
}

TEST(TransportBroken, BodyThatStallsOrEndsEarlyIsABodyError) {
  test::RawServer stall([](test::RawConn& c) {
    c.readHead();
    c.write(test::replyHead(200, "", 100) + "0123456789");
    c.waitRelease();
  });
  Request r = request("GET", stall.url() + "/x");
  r.deadline = std::chrono::steady_clock::now() + milliseconds(200);
  auto res = Client{}.send(r);
  stall.release();
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  ASSERT_TRUE(res->bodyError);
  EXPECT_EQ(res->bodyError.message(), "context deadline exceeded while reading the reply body");
  EXPECT_TRUE(res->bodyError.as<TransportError>()->deadlineExceeded);

  test::RawServer shortBody([](test::RawConn& c) {
    c.readHead();
    c.write(test::replyHead(200, "", 100) + "0123456789");
  });
  res = Client{}.send(request("GET", shortBody.url() + "/x"));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  ASSERT_TRUE(res->bodyError);
  EXPECT_FALSE(res->bodyError.as<TransportError>()->timeout);
}

TEST(TransportBroken, ResetOrRefusedConnectionIsATransportError) {
  test::RawServer reset([](test::RawConn& c) {
    c.readHead();
    c.reset();
  });
  auto res = Client{}.send(request("GET", reset.url() + "/x"));
  ASSERT_FALSE(res.ok());
  ASSERT_NE(res.error().as<TransportError>(), nullptr);
  EXPECT_FALSE(res.error().as<TransportError>()->timeout);

  int port;
  {
    test::RawServer gone([](test::RawConn&) {});
    port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  res = Client{}.send(request("GET", "http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message().find("Get \"http://127.0.0.1:"), std::string::npos) << res.error().message();
}

// A Location is resolved as a C string, so one holding a NUL would be
// followed to what comes before it. The transport refuses a reply header
// holding a NUL before any rule of ours sees it: the request fails, and
// nothing more is sent.
TEST(TransportBroken, ALocationHoldingANulFailsTheRequest) {
  std::atomic<int> heads{0};
  test::RawServer server([&](test::RawConn& c) {
    while (!c.readHead().empty()) {
      ++heads;
      c.write(test::replyHead(307, std::string("Location: /next") + '\0' + ".evil\r\n", 0));
    }
  });
  auto res = Client{}.send(request("GET", server.url() + "/x"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message().rfind("Get \"" + server.url() + "/x\": ", 0), 0u) << res.error().message();
  EXPECT_EQ(heads.load(), 1);
}

TEST(TransportReply, GzipIsDecodedAndBodyCanBeCut) {
  static const char zipped[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xaa\xca\x2c\x28\x48\x4d\x51\xb2\x2a\x29\x2a\x4d\xad\x05\x00"
      "\x84\x28\xbc\x08\x0f\x00\x00\x00";
  const std::string gz(zipped, sizeof zipped - 1);
  test::RawServer gzip([&](test::RawConn& c) {
    c.readHead();
    c.write(test::replyHead(200, "Content-Encoding: gzip\r\n", gz.size()) + gz);
  });
  auto res = Client{}.send(request("GET", gzip.url() + "/x"));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->body, R"({"zipped":true})");

  test::FakePlatform fake;
  fake.on("GET", "/big", test::Reply{200, std::string(100000, 'a'), "text/plain", {}});
  Request r = request("GET", fake.url() + "/big");
  r.keepBodyBytes = 4096;
  res = Client{}.send(r);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_FALSE(res->bodyError);
  EXPECT_EQ(res->body, std::string(4096, 'a'));
}

// Collects what an observer is told.
class Recorder : public BodyObserver {
 public:
  void start() override {
    ++starts;
    seen.clear();
  }
  void bytes(std::string_view piece) override { seen.append(piece); }
  int starts = 0;
  std::string seen;
};

TEST(TransportReply, ObserverSeesExactlyTheKeptBodyOfTheFinalReply) {
  test::FakePlatform fake;
  fake.on("GET", "/hop", test::Reply{302, "moved", "text/plain", {{"Location", "/big"}}});
  fake.on("GET", "/big", test::Reply{200, std::string(300000, 'b') + "end", "text/plain", {}});
  fake.on("GET", "/fail", test::Reply{500, std::string(5000, 'f'), "text/plain", {}});
  Recorder rec;
  Request r = request("GET", fake.url() + "/hop");
  r.observer = &rec;
  auto res = Client{}.send(r);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(rec.starts, 2);  // the redirect's own body is forgotten
  EXPECT_EQ(rec.seen, res->body);
  EXPECT_EQ(rec.seen.size(), 300003u);

  r = request("GET", fake.url() + "/fail");
  r.observer = &rec;
  r.keepFailedBodyBytes = 100;
  res = Client{}.send(r);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_TRUE(res->bodyCut);
  EXPECT_EQ(rec.seen, std::string(100, 'f'));
}

TEST(TransportReply, SharedConnectionsServeConcurrentSenders) {
  test::FakePlatform fake;
  fake.fallback([](const test::Recorded& r) { return test::json(200, "{\"path\":\"" + r.path + "\"}"); });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        std::string p = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto res = Client{}.send(request("GET", fake.url() + p));
        if (res.ok() && res->body == "{\"path\":\"" + p + "\"}") good++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace ks::http

namespace ks::http {
namespace {

TEST(TransportHostile, OnlyTheFirstLineOfAReplyIsItsStatusLine) {
  test::HostileServer server(test::Hostile::StatusLikeHeaders);
  Client c;
  c.followRedirects = false;
  auto res = c.send(request("GET", server.url() + "/x"));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->headers.get("Location"), "/moved");
  EXPECT_EQ(res->headers.get("X-After"), "kept");
  EXPECT_TRUE(res->redirectNotFollowed);
}

TEST(TransportHostile, StatusLineAndContentLengthParsing) {
  struct Case {
    const char* line;
    std::optional<int> status;
  };
  const Case statuses[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/2 204", 204},
      {"HTTP/2 200 ", 200},
      {"HTTP/1.1 99 Low", {}},
      {"HTTP/1.1 2000 OK", {}},
      {"HTTP/1.1 20x OK", {}},
      {"HTTP/1.1 ", {}},
      {"HTTP/ 200 OK", {}},
      {"HTTP/1.1 99999999999999999999", {}},
      {"Location: /x", {}},
      {"", {}},
  };
  for (const Case& c : statuses) EXPECT_EQ(parseStatusLine(c.line), c.status) << c.line;

  struct Length {
    const char* value;
    std::optional<int64_t> n;
  };
  const Length lengths[] = {
      {"0", 0},
      {"1234", 1234},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"-1", {}},
      {"+5", {}},
      {"5, 5", {}},
      {"0x10", {}},
      {"1 2", {}},
  };
  for (const Length& l : lengths) EXPECT_EQ(parseContentLength(l.value), l.n) << l.value;
}

TEST(TransportHostile, ReplyLimitCountsDecodedBytes) {
  Client c;
  c.maxBodyBytes = 1 << 20;
  for (auto mode : {test::Hostile::EndlessBody, test::Hostile::GzipBomb}) {
    test::HostileServer server(mode, 8 << 20);
    auto res = c.send(request("GET", server.url() + "/x"));
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error().as<TransportError>()->tooLarge);
    EXPECT_EQ(res.error().message(), "Get \"" + server.url() + "/x\": reply body is larger than the 1 MiB limit");
  }
  // A body of exactly the limit passes; a declared length above it is refused unread.
  test::FakePlatform fake;
  fake.on("GET", "/exact", test::Reply{200, std::string(1 << 20, 'a'), "text/plain", {}});
  fake.on("GET", "/over", test::Reply{200, std::string((1 << 20) + 1, 'a'), "text/plain", {}});
  auto exact = c.send(request("GET", fake.url() + "/exact"));
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->body.size(), size_t(1) << 20);
  auto over = c.send(request("GET", fake.url() + "/over"));
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().as<TransportError>()->tooLarge);

  // Past a few MiB a growing body's buffer is reserved up to the limit at
  // once: a body that decodes to exactly the limit still arrives whole, and
  // one byte more is still refused.
  c.maxBodyBytes = 6 << 20;
  test::HostileServer whole(test::Hostile::GzipBomb, 6 << 20);
  auto kept = c.send(request("GET", whole.url() + "/x"));
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->body, std::string(6 << 20, '\0'));
  test::HostileServer oneMore(test::Hostile::GzipBomb, (6 << 20) + 1);
  auto refused = c.send(request("GET", oneMore.url() + "/x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().as<TransportError>()->tooLarge);
}

}  // namespace
}  // namespace ks::http
