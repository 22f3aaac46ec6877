// `instance data` and `instance file`: the concurrency token of data writes,
// the single-call file sub-commands and the multipart upload with its local
// checks.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "heap_meter.h"
#include "raw_server.h"
#include "json/json.h"

namespace ks::test {
namespace {

constexpr const char* kOK = "{\n  \"status_code\": 200,\n  \"body\": {\n    \"ok\": true\n  }\n}\n";
constexpr const char* kUploadUsage =
    "ks instance file upload <instance_id> (--file <path>|<path>) [--file <path>|<path> ...] [--metadata "
    "<json-file>] [--expected-category name] [--processing-priority level] [--schema-name name] "
    "[--document-scope-mode whole_file|page_level]";

class InstanceDataFiles : public GroupTest {
 protected:
  InstanceDataFiles() : GroupTest("instance") {}
};

TEST_F(InstanceDataFiles, DataWritesCarryTheCurrentUpdatedAt) {
  // Blanks around the stamp are the platform's: the token goes back as read.
  fake.on("GET", "/api/instances/i 1/data", json(200, R"({"updated_at":" 2024-05-01T10:00:00Z ","data":{"x":1}})"));
  const std::string body = file("body.json", R"({"b":2,"a":{"n":1.0}})");
  for (auto [sub, method] : {std::pair{"set", "PUT"}, {"patch", "PATCH"}}) {
    fake.clear();
    RunResult r = ks({"data", sub, "i 1", "--body", body});
    EXPECT_EQ(r.code, 0) << sub << r.err;
    EXPECT_EQ(r.out, kOK);
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u) << sub;
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/api/instances/i%201/data");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[1].method, method);
    EXPECT_EQ(reqs[1].target, "/api/instances/i%201/data");
    EXPECT_EQ(reqs[1].body, R"({"a":{"n":1.0},"b":2,"expected_updated_at":" 2024-05-01T10:00:00Z "})");
  }
}

TEST_F(InstanceDataFiles, AMillionKeysGoOutInBoundedMemory) {
  fake.on("GET", "/api/instances/i1/data", json(200, R"({"updated_at":"2024-05-01T10:00:00Z"})"));
  std::string text = "{";
  char member[32];
  for (int i = 999999; i >= 0; --i) {
    std::snprintf(member, sizeof member, "%s\"k%07d\":%d", i == 999999 ? "" : ",", i, i % 10);
    text += member;
  }
  text += "}";
  const std::string body = file("big.json", text);
  HeapMeter meter;
  RunResult r = ks({"data", "set", "i1", "--body", body});
  const size_t peak = meter.peak();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string& sent = fake.last().body;
  EXPECT_EQ(sent.size(), text.size() + std::string(R"(,"expected_updated_at":"2024-05-01T10:00:00Z")").size());
  EXPECT_EQ(sent.rfind(R"({"expected_updated_at":"2024-05-01T10:00:00Z","k0000000":0,"k0000001":1,)", 0), 0u);
  const std::string last = R"(,"k0999999":9})";
  EXPECT_EQ(sent.substr(sent.size() - last.size()), last);
  // The file, the request and the fake's copy of it take three times the
  // body; the rest is what the command holds while it works.
  EXPECT_LT(peak, 10 * text.size()) << "peak heap " << peak << " for a body of " << text.size() << " bytes";
}

TEST_F(InstanceDataFiles, DataWriteWithItsOwnTokenSkipsTheRead) {
  const std::string body = file("body.json", R"({"expected_updated_at":null,"v":1})");
  RunResult r = ks({"data", "patch", "i1", "--body", body});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().method, "PATCH");
  EXPECT_EQ(fake.last().body, R"({"expected_updated_at":null,"v":1})");
}

TEST_F(InstanceDataFiles, DataWriteWithoutAUsableTokenSendsNothing) {
  const std::string body = file("body.json", R"({"v":1})");
  struct Case {
    Reply reply;
    std::string error;
    bool echoed;  // the read's reply never is
  };
  const Case cases[] = {
      {json(200, R"({"data":{}})"), "current instance data response did not include updated_at", false},
      {json(200, R"({"updated_at":"   "})"), "current instance data response did not include updated_at", false},
      {json(200, R"({"updated_at":5})"), "parse current instance data: updated_at is not a string", false},
      {Reply{200, "not json", "text/plain", {}}, "parse current instance data: unexpected end of JSON input", false},
      {json(404, R"({"detail":"missing"})"), "platform returned HTTP 404: {\"detail\":\"missing\"}", false},
  };
  for (const Case& c : cases) {
    fake.clear();
    fake.on("GET", "/api/instances/i1/data", c.reply);
    RunResult r = ks({"data", "set", "i1", "--body", body});
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, errorObject(c.error));
    EXPECT_EQ(fake.count(), 1u) << c.error;
  }
}

TEST_F(InstanceDataFiles, SingleCallsSendTheirRequests) {
  const std::string body = file("body.json", R"(["any", "value"])");
  const RequestCase cases[] = {
      {{"data", "get", "i1"}, "GET", "/api/instances/i1/data", ""},
      {{"data", "clear", "i1"}, "DELETE", "/api/instances/i1/data", ""},
      {{"file", "attach", "i1", "--body", body}, "POST", "/api/instances/i1/files/attach", R"(["any","value"])"},
      {{"file", "init", "i1", "--body", body}, "POST", "/api/instances/i1/files/init-upload", R"(["any","value"])"},
      {{"file", "complete", "i1", "f/1"}, "POST", "/api/instances/i1/files/f%2F1/complete", ""},
      {{"file", "list", "i1"}, "GET", "/api/instances/i1/files", ""},
      {{"file", "get", "i1", "f1"}, "GET", "/api/instances/i1/files/f1", ""},
      {{"file", "get", "i1", "f1", "--presigned-urls"}, "GET", "/api/instances/i1/files/f1?presigned_urls=true", ""},
      {{"file", "url", "i?1", "f1"}, "GET", "/api/instances/i%3F1/files/f1/url", ""},
      {{"file", "delete", "i1", "f1", "--yes"}, "DELETE", "/api/instances/i1/files/f1", ""},
  };
  expectRequests(cases);
}

TEST_F(InstanceDataFiles, LocalRefusalsNeverReachThePlatform) {
  const std::string arr = file("arr.json", "[1]");
  const std::string notJSON = file("meta.txt", "{nope");
  const std::string pdf = file("a.pdf", "%PDF-1.4\n");
  // A FIFO with no writer, which a blocking open would wait on for ever.
  const std::string fifo = h.home() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Whole standard-error texts.
  const RefusalCase cases[] = {
      {{"data"}, 1, "", errorObject("usage: ks instance data get|set|patch|clear <instance_id>")},
      {{"data", "get"}, 1, "", errorObject("usage: ks instance data get|set|patch|clear <instance_id>")},
      {{"data", "frob", "i1"}, 1, "", errorObject("unknown instance data command: frob")},
      {{"data", "get", "i1", "x"},
       2,
       "",
       errorObject("unexpected argument \"x\"; usage: ks instance data get <instance_id>")},
      {{"data", "clear", "i1", "--yes"},
       2,
       "",
       errorObject("unexpected argument \"--yes\"; usage: ks instance data clear <instance_id>")},
      {{"data", "set", "i1"}, 2, "", "--body is required\n"},
      {{"data", "set", "i1", "--body", arr}, 1, "", errorObject("instance data body must be a JSON object")},
      {{"data", "get", "."}, 1, "", errorObject("invalid path segment \".\"")},
      {{"file", "upload"},
       1,
       "",
       errorObject("usage: ks instance file upload|attach|init|complete|list|get|url|delete <instance_id>")},
      {{"file", "frob", "i1"}, 1, "", errorObject("unknown instance file command: frob")},
      {{"file", "attach", "i1"}, 2, "", "--body is required\n"},
      {{"file", "list", "i1", "x"},
       2,
       "",
       errorObject("unexpected argument \"x\"; usage: ks instance file list <instance_id>")},
      {{"file", "complete", "i1"}, 1, "", errorObject("usage: ks instance file complete <instance_id> <file_id>")},
      {{"file", "complete", "i1", "f1", "x"},
       2,
       "",
       errorObject("unexpected argument \"x\"; usage: ks instance file complete <instance_id> <file_id>")},
      {{"file", "get", "i1"},
       1,
       "",
       errorObject("usage: ks instance file get <instance_id> <file_id> [--presigned-urls]")},
      {{"file", "get", "i1", "f1", "x"},
       2,
       "",
       errorObject(
           "unexpected argument \"x\"; usage: ks instance file get <instance_id> <file_id> [--presigned-urls]")},
      {{"file", "url", "i1"}, 1, "", errorObject("usage: ks instance file url <instance_id> <file_id>")},
      {{"file", "delete", "i1"}, 1, "", errorObject("usage: ks instance file delete <instance_id> <file_id> --yes")},
      {{"file", "delete", "i1", "f1"}, 2, "", "refusing destructive operation without --yes\n"},
      {{"file", "upload", "i1"}, 1, "", errorObject(std::string("usage: ") + kUploadUsage)},
      {{"file", "upload", "i1", "--file", pdf, "b.pdf", "--schema-name", "x"},
       1,
       "",
       errorObject(std::string("flag \"--schema-name\" must be written before the file paths; usage: ") +
                   kUploadUsage)},
      {{"file", "upload", "i1", "--metadata", notJSON, "/no/such/file"},
       1,
       "",
       errorObject("metadata file " + notJSON + " is not valid JSON")},
      {{"file", "upload", "i1", "--metadata", "/no/meta.json", pdf},
       1,
       "",
       errorObject("read metadata /no/meta.json: open /no/meta.json: no such file or directory")},
      {{"file", "upload", "i1", "--metadata", h.home(), pdf},
       1,
       "",
       errorObject("read metadata " + h.home() + ": read " + h.home() + ": is a directory")},
      {{"file", "upload", "i1", pdf, "/no/such.pdf"},
       1,
       "",
       errorObject("open upload file /no/such.pdf: open /no/such.pdf: no such file or directory")},
      {{"file", "upload", "i1", h.home()},
       1,
       "",
       errorObject("read upload file " + h.home() + ": read " + h.home() + ": is a directory")},
      {{"file", "upload", "i1", "  ", " "}, 1, "", errorObject("at least one non-empty file path is required")},
      // Only a regular file is an upload: refused before any request, the
      // open never waiting.
      {{"file", "upload", "i1", "--file", fifo}, 1, "", errorObject("upload path must be a regular file: " + fifo)},
      {{"file", "upload", "i1", fifo}, 1, "", errorObject("upload path must be a regular file: " + fifo)},
      {{"file", "upload", "i1", pdf, "/dev/null"}, 1, "", errorObject("upload path must be a regular file: /dev/null")},
  };
  expectRefusals(cases);

  // A blank --file value is the flag layer's refusal.
  RunResult r = ks({"file", "upload", "i1", "--file", " "});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("invalid value \" \" for flag -file: empty value is not allowed\n", 0), 0u) << r.err;
}

TEST_F(InstanceDataFiles, UploadChecksMetadataBeforeLoadingTheProfile) {
  // No profile at all: a local fault must still be the one reported.
  h.writeProfile("dev", "{}");
  const std::string notJSON = file("meta.txt", "{nope");
  RunResult r = ks({"file", "upload", "i1", "--metadata", notJSON, "/no/such/file"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, errorObject("metadata file " + notJSON + " is not valid JSON"));
}

TEST_F(InstanceDataFiles, UploadSendsFieldsAndFilesInOrder) {
  // The request body exactly as framed on the wire.
  std::string head, body;
  RawServer srv([&](RawConn& c) {
    head = c.readHead();
    body = c.readBody(head);
    c.write(replyHead(200, "Content-Type: application/json\r\n", 11) + R"({"ok":true})");
  });
  h.writeProfile("dev", R"({"base_url":")" + srv.url() + R"(","token":"tok"})");
  const std::string a = file("docs/a.pdf", "%PDF-1.4 first\n");
  const std::string b = file("b.txt", "second file\n");
  const std::string meta = file("meta.json", "{ \"k\" : 1 }");
  RunResult r = ks({"file", "upload", "i/1", "--file", a, "--metadata", meta, "--schema-name", " inv ",
                    "--expected-category", "  ", b});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kOK);
  EXPECT_EQ(head.rfind("POST /api/instances/i%2F1/files HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: multipart/form-data; boundary="), std::string::npos) << head;

  auto at = [&](const std::string& s) { return body.find(s); };
  // Only the non-blank fields travel; metadata as the file's bytes.
  const size_t schema = at("name=\"schema_name\"\r\n\r\ninv\r\n");
  EXPECT_NE(schema, std::string::npos) << body;
  EXPECT_NE(at("name=\"metadata\"\r\n\r\n{ \"k\" : 1 }\r\n"), std::string::npos) << body;
  EXPECT_EQ(at("expected_category"), std::string::npos) << body;
  EXPECT_EQ(at("processing_priority"), std::string::npos) << body;
  const size_t pa = at("filename=a.pdf; name=files\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4 first\n");
  const size_t pb = at("filename=b.txt; name=files\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsecond file\n");
  ASSERT_NE(pa, std::string::npos) << body;
  ASSERT_NE(pb, std::string::npos) << body;
  EXPECT_LT(schema, pa);
  EXPECT_LT(pa, pb);
}

TEST_F(InstanceDataFiles, UploadFailureEchoesTheReply) {
  const std::string a = file("a.txt", "x");
  fake.on("POST", "/api/instances/i1/files", json(413, R"({"detail":"too big"})"));
  RunResult r = ks({"file", "upload", "i1", a});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 413,", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\"error\": \"platform returned HTTP 413"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ks::test
