// Multipart uploads: the body's bytes, the checks on each file the path
// gate's descriptor holds, and files closed on every path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "raw_server.h"
#include "platform/client.h"
#include "platform/client_internal.h"
#include "fake_platform.h"
#include "temp_dir.h"

namespace ks::platform {
namespace {

config::Profile profileFor(const std::string& base) {
  config::Profile p;
  p.BaseURL = base;
  p.Token = "tok-1";
  return p;
}

// How many of this process's descriptors are open on `path`.
int openDescriptorsOn(const std::string& path) {
  // /proc/self/fd links show resolved paths, so the name is resolved first for the two to compare
  // equal. A path that does not resolve gives -1, which matches neither the 0 nor the 1 the tests
  // expect.
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return -1;
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) {
    char target[PATH_MAX] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminator and returns -1 for entries that are not links, such as "." and
    // "..". The len > 0 check drops those, and the string is built from exactly len bytes.
    ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == real) n++;
  }
  ::closedir(d);
  return n;
}

// Reads the body to its end, at most `piece` bytes a call. A small piece makes reads end in the
// middle of boundaries, headers and file bytes, so the reader has to resume correctly from any
// point.
std::string drain(http::BodyReader& r, size_t piece) {
  std::string out;
  std::vector<char> buf(piece);
  // The bound turns a reader that never reports its end (a read of 0) into a wrong result instead
  // of a hung test.
  for (int guard = 0; guard < 100000; guard++) {
    auto n = r.read(buf.data(), buf.size());
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n.ok() || *n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

OpenedUpload mustOpen(const MultipartFile& f) {
  auto up = openMultipartFile(f);
  EXPECT_TRUE(up.ok()) << up.error().message();
  return std::move(*up);
}

// The record of `path` as a path gate hands it over: opened here (without
// blocking, so a FIFO opens), its descriptor held.
MultipartFile file(std::string path) {
  MultipartFile f;
  // Copies of the record share this one descriptor through the pointer, and it closes with the
  // last copy. That is why later checks expect a count of 1, not 0, while a record is still alive.
  f.Held = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  EXPECT_TRUE(*f.Held) << path;
  f.Path = std::move(path);
  return f;
}

// A record no gate opened: only its name.
MultipartFile unheld(std::string path) {
  MultipartFile f;
  f.Path = std::move(path);
  return f;
}

class MultipartTest : public ::testing::Test {
 protected:
  // ctx keeps a pointer to env. Both are members and env is declared first, so it is built before
  // ctx and destroyed after it.
  MultipartTest() { ctx.env = &env; }
  Env env = Env::fromMap({}, "/");
  config::Context ctx;
  test::TempDir dir;
};

// Fields come before files. A blank value drops its field, while "value " keeps its trailing
// space. The file's field name is trimmed (" docs " becomes docs) and falls back to files, and the
// content type falls back to application/octet-stream.
TEST_F(MultipartTest, BodyBytes) {
  auto a = file(dir.write("my file.txt", "first\r\ncontent"));
  auto b = file(dir.write("x.bin", "second"));
  b.FileName = "résumé.pdf";
  b.FieldName = " docs ";
  b.ContentType = "application/pdf";
  std::vector<OpenedUpload> files;
  files.push_back(mustOpen(a));
  files.push_back(mustOpen(b));
  MultipartBody body("BOUNDARY", {{"name", "value "}, {"blank", "  "}, {"quo\"te\\d", "v2"}}, std::move(files));
  EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(drain(body, 3),
            "--BOUNDARY\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nvalue "
            "\r\n--BOUNDARY\r\nContent-Disposition: form-data; name=\"quo\\\"te\\\\d\"\r\n\r\nv2"
            "\r\n--BOUNDARY\r\nContent-Disposition: form-data; filename=\"my file.txt\"; name=files\r\n"
            "Content-Type: application/octet-stream\r\n\r\nfirst\r\ncontent"
            "\r\n--BOUNDARY\r\nContent-Disposition: form-data; filename*=utf-8''r%C3%A9sum%C3%A9.pdf; name=docs\r\n"
            "Content-Type: application/pdf\r\n\r\nsecond"
            "\r\n--BOUNDARY--\r\n");

  // The closing delimiter brings its own leading CRLF, so with the only field dropped the body is
  // still "\r\n--B--\r\n" and not empty.
  MultipartBody onlyBlank("B", {{"k", " \t "}}, {});
  EXPECT_EQ(drain(onlyBlank, 4096), "\r\n--B--\r\n");
}

TEST_F(MultipartTest, DispositionParameters) {
  struct Case {
    std::string field, name, want;
  };
  // A plain token stays bare; spaces, separators and quotes bring quoting, with backslash escapes
  // for the quote and the backslash. Control or non-ASCII bytes switch to the filename* form,
  // percent-encoded byte by byte: 日 is three UTF-8 bytes, so it becomes %E6%97%A5. CR and LF
  // become %0D%0A, so a name cannot start a new header line.
  std::vector<Case> cases = {
      {"files", "a.txt", "form-data; filename=a.txt; name=files"},
      {"files", "a b.txt", "form-data; filename=\"a b.txt\"; name=files"},
      {"files", "a\"b\\c", "form-data; filename=\"a\\\"b\\\\c\"; name=files"},
      {"files", "a;b=c", "form-data; filename=\"a;b=c\"; name=files"},
      {"files", "", "form-data; filename=\"\"; name=files"},
      {"my field", "x", "form-data; filename=x; name=\"my field\""},
      {"files", "evil\r\nX-Injected: 1", "form-data; filename*=utf-8''evil%0D%0AX-Injected%3A%201; name=files"},
      {"files", "日本.txt", "form-data; filename*=utf-8''%E6%97%A5%E6%9C%AC.txt; name=files"},
      {"files", "100%'*.txt\x7f", "form-data; filename*=utf-8''100%25%27%2A.txt%7F; name=files"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileDisposition(c.field, c.name), c.want) << c.name;
  // Here even a plain token is quoted, unlike the bare name=files in a file's disposition.
  EXPECT_EQ(fieldDisposition("plain"), "form-data; name=\"plain\"");
  EXPECT_EQ(randomBoundary().size(), 60u);
  EXPECT_NE(randomBoundary(), randomBoundary());
}

TEST_F(MultipartTest, FileChecks) {
  std::string small = dir.write("five.txt", "12345");
  std::string other = dir.write("other.txt", "x");
  ::mkdir(dir.file("adir").c_str(), 0700);
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  // The identity of other.txt. Set as ExpectedInfo on a record holding five.txt it stands for a
  // file swapped after validation; on other.txt itself it must match.
  struct stat otherInfo {};
  ::stat(other.c_str(), &otherInfo);
  int pipeEnds[2];
  // Asserted before the ends are wrapped, so the UniqueFds below only take over descriptors that
  // pipe2 really made.
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  UniqueFd pipeWrite(pipeEnds[1]);
  MultipartFile pipe = unheld("pipe");
  pipe.Held = std::make_shared<UniqueFd>(pipeEnds[0]);
  MultipartFile closed = unheld(small);
  // Held is set but the UniqueFd in it is empty, a different state from unheld(), where no
  // descriptor was ever attached. Both must be refused with the same message.
  closed.Held = std::make_shared<UniqueFd>();

  {
    // The records and their copies in `cases` live in this inner block so that they are gone
    // before the final count; one that outlived it would keep five.txt open and the count would
    // not reach 0.
    struct Case {
      const char* name;
      MultipartFile f;
      std::string wantError;  // "" = opens
    };
    // five.txt has 5 bytes: a limit of 5 opens and 4 is refused, so the limit is inclusive. Zero
    // and negative values mean no limit.
    auto limited = [&](int64_t max) {
      auto f = file(small);
      f.MaxBytes = max;
      return f;
    };
    auto changed = file(small);
    changed.ExpectedInfo = otherInfo;
    auto same = file(other);
    same.ExpectedInfo = otherInfo;
    std::vector<Case> cases = {
        {"exactly the limit", limited(5), ""},
        {"one byte over", limited(4), "upload file " + small + " exceeds the 4 byte limit"},
        {"no limit", limited(0), ""},
        {"negative limit", limited(-1), ""},
        {"directory", file(dir.file("adir")), "upload path must be a regular file: " + dir.file("adir")},
        {"fifo", file(dir.file("fifo")), "upload path must be a regular file: " + dir.file("fifo")},
        {"pipe", pipe, "upload path must be a regular file: pipe"},
        // A record no gate opened is refused, never opened by its name,
        // whether or not a file lies there.
        {"not held", unheld(small), "upload file " + small + " was not opened by its path gate"},
        {"not held, missing", unheld(dir.file("nope")),
         "upload file " + dir.file("nope") + " was not opened by its path gate"},
        {"held descriptor closed", closed, "upload file " + small + " was not opened by its path gate"},
        {"replaced after validation", changed, "upload file changed after validation: " + small},
        {"same as validated", same, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto up = openMultipartFile(c.f);
      if (c.wantError.empty()) {
        EXPECT_TRUE(up.ok()) << up.error().message();
      } else {
        ASSERT_FALSE(up.ok());
        EXPECT_EQ(up.error().message(), c.wantError);
      }
    }
  }
  // Every descriptor on it, the records' own and those the checks took, is closed.
  EXPECT_EQ(openDescriptorsOn(small), 0);
}

// The gate's descriptor may have been read already (a content type sniffed,
// a hash taken): each send reads it from its start, and the gate keeps its
// own.
TEST_F(MultipartTest, HeldDescriptorsAreSentFromTheirStart) {
  auto f = file(dir.write("moved.txt", "from the start"));
  char skip[5];
  // Moves the held descriptor's offset to 5. A duplicate shares that offset, so a body reading
  // from the current position would send "the start" first and nothing the second time.
  ASSERT_EQ(::read(f.Held->get(), skip, sizeof skip), 5);
  for (int send = 0; send < 2; send++) {
    SCOPED_TRACE(send);
    std::vector<OpenedUpload> files;
    files.push_back(mustOpen(f));
    // The upload has a descriptor of its own, so closing it after a send leaves the gate's open
    // for the next one.
    EXPECT_NE(files[0].fd.get(), f.Held->get());
    MultipartBody body("B", {}, std::move(files));
    EXPECT_EQ(drain(body, 4),
              "--B\r\nContent-Disposition: form-data; filename=moved.txt; name=files\r\n"
              "Content-Type: application/octet-stream\r\n\r\nfrom the start\r\n--B--\r\n");
  }
  EXPECT_EQ(openDescriptorsOn(f.Path), 1);
}

TEST_F(MultipartTest, StreamedToThePlatform) {
  std::string head, got;
  test::RawServer srv([&](test::RawConn& c) {
    head = c.readHead();
    got = c.readBody(head);
    // The 11 is the length of the JSON reply that follows the head.
    c.write(test::replyHead(201, "Content-Type: application/json\r\n", 11) + R"({"id":"f1"})");
  });
  auto a = file(dir.write("a.txt", std::string(200000, 'a')));
  auto b = file(dir.write("b.json", "{}"));
  b.ContentType = "application/json";
  auto [res, err] = Client::New(profileFor(srv.url())).DoMultipart(ctx, "/api/upload", {{"meta", "m"}}, {a, b});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(res.StatusCode, 201);
  EXPECT_EQ(res.Body, R"({"id":"f1"})");

  EXPECT_EQ(head.rfind("POST /api/upload HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  // The body is streamed with no length stated in advance; chunked framing takes the place of
  // Content-Length, and a message must not carry both.
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
  EXPECT_NE(head.find("Authorization: Bearer tok-1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Accept: application/json\r\n"), std::string::npos) << head;
  const std::string marker = "Content-Type: multipart/form-data; boundary=";
  size_t at = head.find(marker);
  ASSERT_NE(at, std::string::npos) << head;
  // The boundary is random for each request, so it is cut out of the received header, from the end
  // of the marker to the next CRLF.
  std::string boundary = head.substr(at + marker.size(), head.find("\r\n", at) - at - marker.size());
  EXPECT_EQ(boundary.size(), 60u);

  std::vector<OpenedUpload> again;
  again.push_back(mustOpen(a));
  again.push_back(mustOpen(b));
  // Rebuilds the body from the same records with the boundary the server saw. The two can be
  // compared byte for byte because each opening reads its file from the start again.
  MultipartBody want(boundary, {{"meta", "m"}}, std::move(again));
  EXPECT_EQ(got, drain(want, 65536));
  EXPECT_EQ(openDescriptorsOn(a.Path), 1);  // the record's own
}

TEST_F(MultipartTest, FailuresCloseEveryFile) {
  test::FakePlatform fake;
  auto client = Client::New(profileFor(fake.url()));

  auto [r0, e0] = client.DoMultipart(ctx, "/api/upload", {}, {});
  EXPECT_EQ(e0.message(), "at least one multipart field or file is required");

  auto first = file(dir.write("1.txt", "one"));
  auto third = file(dir.write("3.txt", "three"));
  // The bad entry stands between two good ones, so the counts below show that a failure partway
  // through the list leaves no extra descriptor open.
  auto [r1, e1] = client.DoMultipart(ctx, "/api/upload", {}, {first, unheld(dir.file("2.txt")), third});
  EXPECT_EQ(e1.message(), "upload file " + dir.file("2.txt") + " was not opened by its path gate");
  EXPECT_EQ(openDescriptorsOn(first.Path), 1);  // the record's own
  ::mkdir(dir.file("adir").c_str(), 0700);
  auto [r1b, e1b] = client.DoMultipart(ctx, "/api/upload", {}, {first, file(dir.file("adir")), third});
  EXPECT_EQ(e1b.message(), "upload path must be a regular file: " + dir.file("adir"));
  EXPECT_EQ(openDescriptorsOn(first.Path), 1);
  EXPECT_EQ(openDescriptorsOn(third.Path), 1);

  auto [r2, e2] = client.DoMultipart(ctx, "/api/upload", {{"bad\r\nX-Injected: 1", "v"}}, {first});
  // The raw string holds literal backslashes: the message shows the CR and LF escaped, not as real
  // line breaks.
  EXPECT_EQ(e2.message(), R"(invalid multipart field name "bad\r\nX-Injected: 1")");
  auto evilType = first;
  evilType.ContentType = "text/plain\r\nX-Injected: 1";
  auto [r3, e3] = client.DoMultipart(ctx, "/api/upload", {}, {evilType});
  EXPECT_EQ(e3.message(), "invalid content type for upload file " + first.Path);
  // All the refusals so far happened before anything was sent: the server has seen no request.
  EXPECT_EQ(fake.count(), 0u);

  // A file that fails while it is being read: /proc/self/mem is a regular
  // file whose first page cannot be read.
  fake.on("POST", "/api/upload", test::json(200, "{}"));
  // This file passes the opening checks and fails only on reading, after the request has begun, so
  // the error comes wrapped as a failed request and the status stays 0.
  auto [r4, e4] = client.DoMultipart(ctx, "/api/upload", {}, {first, file("/proc/self/mem")});
  EXPECT_EQ(r4.StatusCode, 0);
  EXPECT_EQ(e4.message(),
            "platform request failed: Post \"" + fake.url() +
                "/api/upload\": copy upload file /proc/self/mem: read /proc/self/mem: input/output error");
  EXPECT_EQ(openDescriptorsOn(first.Path), 1);
}

TEST_F(MultipartTest, StreamedBodiesAreNotRedirected) {
  test::FakePlatform fake;
  // A 307 asks for the same method and body again at the new address. The count of 1 below shows
  // that the client does not follow it but returns the 307 as an error along with its status.
  fake.on("POST", "/api/upload", test::Reply{307, "", "text/plain", {{"Location", "/api/elsewhere"}}});
  auto f = file(dir.write("a.txt", "a"));
  auto [res, err] = Client::New(profileFor(fake.url())).DoMultipart(ctx, "/api/upload", {}, {f});
  EXPECT_EQ(err.message(), "platform returned HTTP 307: empty response body");
  EXPECT_EQ(res.StatusCode, 307);
  EXPECT_EQ(fake.count(), 1u);
}

}  // namespace
}  // namespace ks::platform
