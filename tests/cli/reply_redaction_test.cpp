// A reply that quotes the credential a call carried is printed without it:
// in the reply printed as it came (on success or beside the error), in the
// error object, and in the transport's words of a redirect the reply asked
// for; a printed document stays valid JSON.
#include <gtest/gtest.h>

#include "cli/harness.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

const std::string kToken = "ksk_live-0123456789abcdefXYZ";

// A run of `words` as the profile "dev" with the token, against `fake`.
RunResult runAgainst(const FakePlatform& fake, const std::vector<std::string>& words, const std::string& input = {}) {
  CliHarness h;
  h.setEnv("KS_PROFILE", "dev");
  h.setEnv("KS_BASE_URL", fake.url());
  h.setEnv("KS_TOKEN", kToken);
  return h.run(words, input);
}

struct ReplyCase {
  const char* name;
  Reply reply;
  int code;
  bool quoted = true;  // some printed text quotes where the token stood
};

std::vector<ReplyCase> replyCases() {
  // The token begins six bytes before the excerpt's end.
  const std::string cut(4096 - 6 - std::string(R"({"detail":")").size(), 'x');
  return {
      {"400 detail", json(400, R"({"detail":"invalid header: Bearer )" + kToken + R"("})"), 1},
      {"400 detail, escaped", json(400, R"({"detail":"Bearer ksk_live\u002d0123456789abcdefXYZ"})"), 1},
      {"400 in a key and nested", json(400, R"({"errors":[{")" + kToken + R"(":{"echo":")" + kToken + R"("}}]})"), 1},
      {"401 auth error", json(401, R"({"detail":"token )" + kToken + R"( is not valid"})"), 1},
      {"402 billing error", json(402, R"({"detail":{"reason":"no credit for )" + kToken + R"("}})"), 1, false},
      {"502 HTML page", Reply{502, "<html><body>upstream saw Bearer " + kToken + "</body></html>", "text/html", {}}, 1},
      {"400 cut across the excerpt", json(400, R"({"detail":")" + cut + kToken + R"("})"), 1},
      // The transport keeps 4097 bytes: its cut splits an escape inside the token.
      {"400 cut inside an escape of the token",
       json(400, R"({"detail":")" + std::string(4097 - 11 - 23, 'x') + R"(ksk_live-0123456789\u0061bcdefXYZ"})"), 1},
      {"400 past the excerpt", json(400, R"({"detail":")" + cut + "yyyyyyyyyyyy" + kToken + R"("})"), 1, false},
      {"200 success body", json(200, R"({"items":[{"note":")" + kToken + R"("}]})"), 0},
      {"200 event stream", Reply{200, "event: x\ndata: " + kToken + "\n\n", "text/event-stream", {}}, 0},
      // The reference an auth or billing error prints comes from a header.
      {"401 reference header", Reply{401, R"({"detail":"no"})", "application/json", {{"x-request-id", "r-" + kToken}}},
       1},
      {"402 reference header", Reply{402, R"({"detail":"pay"})", "application/json", {{"x-request-id", kToken}}}, 1},
  };
}

TEST(ReplyRedaction, NoPrintedTextOfAReplyHoldsTheToken) {
  FakePlatform fake;
  for (const ReplyCase& c : replyCases()) {
    fake.fallback([&](const Recorded&) { return c.reply; });
    RunResult r = runAgainst(fake, {"workflow", "list"});
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(fake.last().header("authorization"), "Bearer " + kToken) << c.name;
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find(kToken.substr(0, 12)), std::string::npos) << c.name << ":\n" << *text;
      // A mark is never cut.
      for (size_t at = text->find("[redact"); at != std::string::npos; at = text->find("[redact", at + 1))
        EXPECT_EQ(text->compare(at, 10, "[redacted]"), 0) << c.name << ":\n" << *text;
      // Each document printed is whole JSON.
      for (const auto& doc : documents(*text)) EXPECT_TRUE(doc.isObject()) << c.name;
    }
    if (c.quoted) {
      EXPECT_NE((r.out + r.err).find("[redacted]"), std::string::npos) << c.name << ":\n" << r.out << r.err;
    }
  }
}

TEST(ReplyRedaction, ARedirectsLocationIsQuotedWithoutTheToken) {
  FakePlatform fake;
  const std::string location = "http://127.0.0.1:1/steal?t=" + kToken;
  fake.fallback([&](const Recorded&) { return Reply{307, "", "text/plain", {{"Location", location}}}; });
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"workflow", "list"}, std::vector<std::string>{"auth", "profile"}}) {
    RunResult r = runAgainst(fake, words);
    EXPECT_EQ(r.code, 1) << label(words) << r.err;
    EXPECT_EQ((r.out + r.err).find(kToken.substr(0, 12)), std::string::npos) << label(words) << r.out << r.err;
  }
}

// C1 controls (U+009B opens a control sequence on a terminal, as ESC does)
// are escaped in an error object as C0 controls are.
TEST(ReplyRedaction, ErrorObjectsEscapeC1Controls) {
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"a text reply", Reply{400,
                             "a\xC2\x9B"
                             "31mred\xC2\x85"
                             "b\x1B"
                             "c",
                             "text/plain",
                             {}}},
      {"an auth error's detail", json(401, R"({"detail":"a\u009b31mred\u0085b\u001bc"})")},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.fallback([&](const Recorded&) { return c.reply; });
    RunResult r = runAgainst(fake, {"workflow", "list"});
    EXPECT_EQ(r.code, 1) << c.name;
    const std::string object = r.err.substr(r.err.rfind("{\n  \"error\""));
    EXPECT_NE(object.find(R"(a\u009b31mred\u0085b\u001bc)"), std::string::npos) << c.name << ": " << object;
    EXPECT_EQ(object.find("\xC2\x9B"), std::string::npos) << c.name;
    EXPECT_EQ(object.find("\xC2\x85"), std::string::npos) << c.name;
  }
}

// The MCP server's tools quote the platform's replies in their results, as
// a failure's text or as the data itself.
TEST(ReplyRedaction, ToolResultsQuoteNoToken) {
  const Reply replies[] = {
      json(400, R"({"detail":"Bearer ksk_live\u002d0123456789abcdefXYZ rejected"})"),
      json(401, R"({"detail":"token )" + kToken + R"( expired"})"),
      Reply{401, R"({"detail":"no"})", "application/json", {{"x-request-id", "r-" + kToken}}},
      Reply{502, "<h1>proxy saw " + kToken + "</h1>", "text/html", {}},
      json(200, R"({"data":[{"id":"wf-1","name":")" + kToken + R"(","slug":"claims"}]})"),
  };
  for (const Reply& reply : replies) {
    FakePlatform fake;
    fake.on("POST", "/api/dashboard/workflows", reply);
    RunResult r =
        runAgainst(fake, {"mcp"},
                   "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrova.workflow.resolve",)"
                   R"("arguments":{"workflow_ref":"claims"}}})"
                   "\n");
    EXPECT_EQ(fake.count(), 1u) << reply.body;
    EXPECT_EQ((r.out + r.err).find(kToken.substr(0, 12)), std::string::npos) << reply.body << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace ks::test
