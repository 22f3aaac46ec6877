#include "mcp/protocol/server.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "mcp/docs/rulebook.h"
#include "mcp/protocol/prompt.h"
#include "mcp/resources/resources.h"
#include "mcp/server_fixture.h"
#include "mcp/core/args.h"
#include "mcp/tools/tools.h"

namespace ks::mcp {
namespace {

using json::Value;

class Server : public ::testing::Test, public test::ServerFixture {};

TEST_F(Server, AnswersInTheFramingOfEachRequest) {
  std::string req = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  auto r = serve(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                 "\nContent-Length: " +
                 std::to_string(req.size()) + "\r\n\r\n" + req + R"({"jsonrpc":"2.0","id":3,"method":"ping"})" + "\n");
  EXPECT_EQ(r.code, 0) << r.err;
  std::string a2 = R"({"jsonrpc":"2.0","id":2,"result":{}})";
  EXPECT_EQ(r.out, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                   "\nContent-Length: " +
                       std::to_string(a2.size()) + "\r\n\r\n" + a2 + R"({"jsonrpc":"2.0","id":3,"result":{}})" + "\n");
}

TEST_F(Server, EchoesTheRawID) {
  struct Case {
    std::string id, echoed;
  } cases[] = {
      {"null", "null"},
      {R"("\u00e9<")", R"("\u00e9\u003c")"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1.50e+3", "1.50e+3"},
      {"-0", "-0"},
      {"1E5", "1E5"},
      {R"("\/\u0041")", R"("\/\u0041")"},
      // Invalid UTF-8 is written as the encoder writes any text.
      {"\"a\xff\xc3\"", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    auto r = serve(R"({"jsonrpc":"2.0","id":)" + c.id +
                   R"(,"method":"ping"})"
                   "\n");
    EXPECT_EQ(r.out, R"({"jsonrpc":"2.0","id":)" + c.echoed +
                         R"(,"result":{}})"
                         "\n")
        << c.id;
  }
}

// An id that is neither a string, a number nor null is no JSON-RPC id: the
// request is refused as invalid, with a null id, and its method never runs.
TEST_F(Server, RefusesAnIDThatIsNoStringNumberOrNull) {
  struct Case {
    std::string id, type;
  } cases[] = {
      {R"({ "b" : [1, 2],  "a":"x" })", "object"},
      {"{}", "object"},
      {"[ ]", "array"},
      {R"([{"id":2}])", "array"},
      {"true", "boolean"},
      {"false", "boolean"},
  };
  for (const auto& c : cases) {
    auto r = serve(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"tools/call","params":{"name":"nope"}})" + "\n" +
                   R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: id must be a )"
                     R"(string, a number or null, got )" +
                         c.type + R"("}})" + "\n" + R"({"jsonrpc":"2.0","id":1,"result":{}})" + "\n")
        << c.id;
  }
  // Of duplicate ids the last is the request's, for this check too.
  EXPECT_EQ(serve(R"({"id":[1],"method":"ping","id":3})"
                  "\n")
                .out,
            R"({"jsonrpc":"2.0","id":3,"result":{}})"
            "\n");
}

// Each body is read as the parser reads the object: escaped keys are the
// keys they spell, white space counts for nothing, of duplicate keys the
// last wins, a null jsonrpc or method counts as unset, and only the
// top-level id is the request's.
TEST_F(Server, RequestsAreReadAsTheParserReadsThem) {
  struct Case {
    std::string body, answer;  // answer "": none
  } cases[] = {
      {R"({"\u006aso\u006erpc":"2.0","\u0069d":2,"\u006dethod":"pi\u006eg"})",
       R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      {R"({ "jsonrpc" : "2.0" , "id" : 1 , "method" : "ping" })", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id":1,"method":"ping","id":"x"})", R"({"jsonrpc":"2.0","id":"x","result":{}})"},
      {R"({"id":1,"method":"ping","method":null,"jsonrpc":null})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"params":{"id":5},"id":2,"method":"ping","x":{"id":3}})", R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      {R"({"method":"ping","params":{"id":5}})", ""},
      {"{}", ""},
      {R"({"id":1})", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: "}})"},
      {"{\"id\":1,\"me\xffthod\":\"ping\"}",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: "}})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"kestrova.docs.list_topics","arguments":[]},"params":{"name":"kestrova.nope"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown tool: kestrova.nope"}})"},
      // The first member of the wrong type is the fault, and only in a body
      // that is well-formed.
      {R"({"id":1,"jsonrpc":6,"method":5})",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"cannot decode request: jsonrpc must be a string, got number"}})"},
      {R"({"id":1,"method":5,"x":tru})",
       R"x({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid character '}' in literal true (expecting 'e')"}})x"},
      {R"({"id":1,"method":"ping"} x)",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"unexpected trailing content after the JSON value"}})"},
  };
  for (const auto& c : cases) {
    auto r = serve(c.body + "\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.answer.empty() ? "" : c.answer + "\n") << c.body;
  }
}

TEST_F(Server, ToolAndResourceTextsAreTheEncodedValueQuoted) {
  // Each answer is written straight into its frame; here it is set against
  // the value its routine gives, written the long way: encoded, put into
  // the answer's tree as a text, that tree encoded. In both framings, one
  // answer after another in the same buffer, small after large.
  auto corpus = builtinRulebookCorpus();
  struct Call {
    std::string method, name, args;
  } calls[] = {
      {"tools/call", "kestrova.docs.read_topic", R"({"topic_id":"builder.step7","detail":"full"})"},
      {"tools/call", "kestrova.docs.read_topic", R"({"topic_id":"builder.step3","detail":"full"})"},
      {"tools/call", "kestrova.docs.read_topic", R"({"topic_id":"auth.profile"})"},
      {"tools/call", "kestrova.docs.read_topic", R"({"topic_id":"builder.ux","detail":"full"})"},
      {"tools/call", "kestrova.docs.read_topic", R"({"topic_id":"mcp.boundary","detail":"full"})"},
      {"tools/call", "kestrova.docs.read_topic", R"({"topic_id":"cli.boundary","detail":"full"})"},
      {"tools/call", "kestrova.docs.read_topic", R"({"topic_id":"builder.step2","mode":"rulebook"})"},
      {"tools/call", "kestrova.docs.list_topics", "{}"},
      {"tools/call", "kestrova.workflow.next_operations", R"({"step_number":7})"},
      {"tools/call", "kestrova.workflow.step", R"({"step_number":1})"},
      {"resources/read", "kestrova://platform/playbook-summary", ""},
      {"resources/read", "kestrova://platform/lifecycle", ""},
      {"resources/read", "kestrova://platform/cli", ""},
  };
  std::string input, want;
  int id = 0;
  // A second round gets the same bytes.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : calls) {
      Value result;
      std::string req = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":")" + c.method + "\"";
      if (c.method == "tools/call") {
        auto v = callTool(store(), corpus.get(), c.name, *json::parse(c.args));
        ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().message();
        result = Value::object().set("content",
                                     Value::array({Value::object().set("text", mustJSON(*v)).set("type", "text")}));
        req += R"(,"params":{"name":")" + c.name + R"(","arguments":)" + c.args + "}}";
      } else {
        auto v = readResource(store(), corpus.get(), c.name);
        ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().message();
        Value item = Value::object().set("uri", c.name).set("mimeType", "application/json").set("text", mustJSON(*v));
        result = Value::object().set("contents", Value::array({item}));
        req += R"(,"params":{"uri":")" + c.name + "\"}}";
      }
      std::string answer = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" +
                           json::encodeCompact(result).value() + "}";
      if (id % 2) {
        input += req + "\n";
        want += answer + "\n";
      } else {
        input += "Content-Length: " + std::to_string(req.size()) + "\r\n\r\n" + req;
        want += "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
      }
    }
  }
  auto r = serve(input, 4096);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, want);
}

// Hands out one part per read and runs a step before each, as a peer that
// sends its next request only after the answer to the last one.
class StepSource : public ByteSource {
 public:
  StepSource(std::vector<std::string> parts, std::function<void(size_t)> before)
      : parts_(std::move(parts)), before_(std::move(before)) {}
  Result<size_t> read(char* buf, size_t n) override {
    if (next_ == parts_.size()) return size_t(0);
    before_(next_);
    const std::string& part = parts_[next_++];
    EXPECT_LE(part.size(), n);
    std::copy(part.begin(), part.end(), buf);
    return part.size();
  }

 private:
  std::vector<std::string> parts_;
  std::function<void(size_t)> before_;
  size_t next_ = 0;
};

TEST_F(Server, AnswersDoNotDependOnEarlierCalls) {
  // Every request is answered as a server that saw nothing before it would
  // answer it: params that an earlier call sent too, under another method,
  // or beside a different id or framing, and calls that differ from an
  // earlier one in a single byte.
  const std::string topic =
      R"({"name":"kestrova.docs.read_topic","arguments":{"topic_id":"builder.step3","detail":"full"}})";
  const std::string next = R"({"name":"kestrova.workflow.next_operations","arguments":{"step_number":3}})";
  const std::string requests[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + topic + "}",
      R"({"params":)" + topic + R"(,"method":"tools/call","id":"two"})",
      R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":)" + topic + "}",
      R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":)" + topic + "}",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":)" + topic + R"(,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":)" + topic + R"(,"params":{"name":"nope"}})",
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":)" + topic + R"(,"id":[8]})",
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":)" + topic + ",}",
      R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"kestrova.docs.read_topic","arguments":{"topic_id":"builder.step3","detail":"summary"}}})",
      R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"kestrova.docs.read_topic","arguments":{"topic_id":"builder.step3","detail":"FULL"}}})",
      R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"kestrova.docs.read_topic","arguments":{"topic_id":"builder.step3","detail":"full","mode":"rulebook"}}})",
      R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"kestrova.docs.read_topic","arguments":{"topic_id":"platform.overview","detail":"full"}}})",
      R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":)" + next + "}",
      R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"kestrova.workflow.next_operations","arguments":{"step_number":3,"workflow_ref":"wf"}}})",
      R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"kestrova.workflow.next_operations","arguments":{"step_number":3.9}}})",
      R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"kestrova.workflow.next_operations","arguments":{"step_number":8}}})",
      R"({"jsonrpc":"2.0","id":18,"method":"tools/call","params":)" + next + "}",
  };
  std::string input, want;
  for (int round = 0; round < 2; ++round) {
    for (const auto& r : requests) {
      std::string framed = round ? "Content-Length: " + std::to_string(r.size()) + "\r\n\r\n" + r : r + "\n";
      auto alone = serve(framed);
      EXPECT_EQ(alone.code, 0) << alone.err;
      input += framed;
      want += alone.out;
    }
  }
  auto r = serve(input, 4096);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, want);
}

TEST_F(Server, ACallNamingAnOrganizationIsCheckedEachTime) {
  // The profile changes between the calls: the organisation the first call
  // named is no longer covered by the second.
  writeProfile("dev", R"({"base_url":"http://127.0.0.1:9","token":"tok","org_id":"o1","org_ids":["o2"]})");
  std::string req = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrova.docs.read_topic",)"
                    R"("arguments":{"topic_id":"builder.step3","detail":"full","organization":"o2"}}})"
                    "\n";
  StepSource src({req, req}, [&](size_t i) {
    if (i == 1) writeProfile("dev", R"({"base_url":"http://127.0.0.1:9","token":"tok","org_id":"o1"})");
  });
  test::StringSink sink;
  std::ostringstream err;
  EXPECT_EQ(RunWith(store(), src, sink, err), 0) << err.str();
  auto first = sink.data.substr(0, sink.data.find('\n'));
  auto second = sink.data.substr(first.size() + 1);
  EXPECT_NE(first.find(R"("result":{"content")"), std::string::npos) << first;
  EXPECT_NE(second.find("this token is not scoped to that organization"), std::string::npos) << second;
}

TEST_F(Server, NotificationsAreNeverAnswered) {
  auto r = serve(R"({"jsonrpc":"2.0","method":"nope"})"
                 "\n"
                 R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})"
                 "\n"
                 R"({"jsonrpc":"2.0","method":"ping"})"
                 "\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(Server, BadMessagesAreAnsweredAndTheServerGoesOn) {
  std::string deep(5000, '[');
  auto r = serve(
      "{garbage\n"
      "{\"id\":1,\"method\":5}\n"
      "{\"id\":2,\"params\":" +
      deep +
      "}\n"
      "{\"id\":3,\"method\":\"\xff\xfe\"}\n"
      "{\"id\":4,\"method\":\"tools/call\",\"params\":[1]}\n"
      "{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":7}}\n"
      "{\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":\"x\",\"arguments\":\"a\"}}\n"
      "{\"id\":7,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.code, 0) << r.err;
  auto a = r.lines();
  ASSERT_EQ(a.size(), 8u) << r.out;
  for (int i : {0, 1, 2}) {
    EXPECT_FALSE(a[i].has("id")) << i;
    EXPECT_EQ(a[i].find("error")->find("code")->asInt(), -32700) << i;
  }
  EXPECT_EQ(a[1].find("error")->getString("message"), "cannot decode request: method must be a string, got number");
  EXPECT_EQ(a[3].find("error")->getString("message"), "method not found: \xef\xbf\xbd\xef\xbf\xbd");
  for (int i : {4, 5, 6}) EXPECT_EQ(a[i].find("error")->find("code")->asInt(), -32602) << i;
  EXPECT_EQ(a[7].getString("id"), "");
  EXPECT_TRUE(a[7].find("result")->isObject());
}

// A line that is no header where one belongs (a batch, a message after a
// header, a byte-order mark later in the stream) is answered as a parse
// error, and the requests after it are answered as usual. A byte-order mark
// that opens the stream is skipped.
TEST_F(Server, LinesWhereAHeaderBelongsAreAnsweredAndReadingGoesOn) {
  const std::string ping1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                            "\n";
  const std::string pong1 = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                            "\n";
  const std::string stray =
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"cannot decode request: a message line inside a header block"}})";
  struct Case {
    std::string input, out;
  } cases[] = {
      {"[1]\n" + ping1,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"cannot decode request: expected an object, got array"}})"
       "\n" +
           pong1},
      {R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])"
       "\n" +
           ping1,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"cannot decode request: expected an object, got array"}})"
       "\n" +
           pong1},
      {"\xEF\xBB\xBF" + ping1 + "\xEF\xBB\xBF" + ping1,
       pong1 +
           R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid character 'ï' looking for beginning of value"}})"
           "\n"},
      {"Content-Type: x\r\n"
       R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
       "\r\n" +
           ping1,
       "Content-Length: " + std::to_string(stray.size()) + "\r\n\r\n" + stray + pong1},
  };
  for (const auto& c : cases) {
    auto r = serve(c.input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.input;
  }
}

TEST_F(Server, EndOfInputAndFatalFrames) {
  struct Case {
    std::string input;
    int code;
    std::string err;
  } cases[] = {
      {"", 0, ""},
      {R"({"id":1,"method":"ping"})", 0, ""},  // no line feed: dropped
      {"Content-Length: 4\n", 0, ""},
      {"Content-Length: 4\n\n", 0, ""},
      {"\n", 1, "mcp server error: missing Content-Length header\n"},
      {"Content-Length: 4\n\n{}", 1, "mcp server error: unexpected EOF\n"},
      {"Content-Length: x\n\n", 1, "mcp server error: invalid Content-Length \"x\"\n"},
  };
  for (const auto& c : cases) {
    auto r = serve(c.input);
    EXPECT_EQ(r.code, c.code) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(r.out, "") << c.input;
  }
}

TEST_F(Server, AFailedWriteEndsTheServer) {
  test::ChunkSource src(R"({"id":1,"method":"ping"})"
                        "\n"
                        R"({"id":2,"method":"ping"})"
                        "\n",
                        4096);
  test::StringSink sink;
  sink.failAfter = 1;
  std::ostringstream err;
  EXPECT_EQ(RunWith(store(), src, sink, err), 1);
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(err.str()), "mcp server error: write stdout: broken pipe\n");
  EXPECT_EQ(sink.data, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                       "\n");
}

TEST_F(Server, Initialize) {
  Value a = call("initialize", R"({"protocolVersion":"1999-01-01"})");
  const Value* res = a.find("result");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->getString("protocolVersion"), "2025-03-26");
  EXPECT_EQ(res->find("serverInfo")->getString("name"), "kestrova");
  EXPECT_EQ(res->find("serverInfo")->getString("version"), buildinfo::Info().version);
  for (const char* cap : {"resources", "tools", "prompts"})
    EXPECT_TRUE(res->find("capabilities")->find(cap)->isObject());
  // Byte for byte the encoding of its tree, which is not built.
  Value tree = Value::object()
                   .set("protocolVersion", "2025-03-26")
                   .set("serverInfo", Value::object().set("name", "kestrova").set("version", buildinfo::Info().version))
                   .set("capabilities", Value::object()
                                            .set("resources", Value::object())
                                            .set("tools", Value::object())
                                            .set("prompts", Value::object()))
                   .set("instructions", serverInstructions());
  auto r = serve(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                 "\n");
  EXPECT_EQ(r.out, R"({"jsonrpc":"2.0","id":1,"result":)" + json::encodeCompact(tree).value() + "}\n");
  std::string text = res->getString("instructions");
  EXPECT_EQ(text.front(), 'T');
  EXPECT_NE(text.find("Visible fields are strongest when the user is the real source of truth."), std::string::npos);
  EXPECT_NE(text.find("The ~100 builder-step operations (step1.* through step7.*) are NOT separate tools"),
            std::string::npos);
}

TEST_F(Server, UnknownMethods) {
  Value a = call("Ping");
  EXPECT_EQ(a.find("error")->find("code")->asInt(), -32601);
  EXPECT_EQ(a.find("error")->getString("message"), "method not found: Ping");
  EXPECT_FALSE(a.has("result"));
}

TEST_F(Server, ResourceListings) {
  Value r = *call("resources/list").find("result");
  auto& items = r.find("resources")->items();
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].getString("uri"), "kestrova://platform/overview");
  EXPECT_EQ(items[6].getString("uri"), "kestrova://platform/forgewell");
  for (const auto& i : items) EXPECT_EQ(i.getString("mimeType"), "application/json");
  Value t = *call("resources/templates/list").find("result");
  auto& templates = t.find("resourceTemplates")->items();
  ASSERT_EQ(templates.size(), 13u);
  EXPECT_EQ(templates[0].getString("uriTemplate"), "kestrova://workflow/{definition_id}/summary");
  EXPECT_EQ(templates[12].getString("mimeType"), "application/json");
}

TEST_F(Server, Prompts) {
  Value list = *call("prompts/list").find("result");
  ASSERT_EQ(list.find("prompts")->items().size(), 1u);
  const Value& p = list.find("prompts")->items()[0];
  EXPECT_EQ(p.getString("name"), "kestrova.platform-orientation");
  EXPECT_FALSE(p.find("arguments")->items()[0].find("required")->boolean());

  auto text = [&](const std::string& params) {
    Value a = call("prompts/get", params);
    if (a.has("error")) return "error: " + a.find("error")->getString("message");
    const Value& m = a.find("result")->find("messages")->items()[0];
    EXPECT_EQ(m.getString("role"), "user");
    return m.find("content")->getString("text");
  };
  std::string plain = text(R"({"name":"kestrova.platform-orientation"})");
  EXPECT_EQ(
      plain.rfind("You are using Kestrova MCP. Keep default context small and ask for depth only when needed.", 0), 0u);
  EXPECT_EQ(text(R"({"name":"kestrova.platform-orientation","arguments":{"workflow_ref":"   "}})"), plain);
  EXPECT_EQ(text(R"({"name":"kestrova.platform-orientation","arguments":{"workflow_ref":" claims "}})"),
            plain +
                "\nWorkflow target: call kestrova.workflow.resolve with workflow_ref=claims, then call "
                "kestrova.workflow.orient with the resolved definition_id.");
  EXPECT_EQ(text(R"({"name":"other"})"),
            "error: NotImplemented: MCP prompt other is not implemented; call prompts/list for available prompts");
  EXPECT_EQ(text(R"({"name":"kestrova.platform-orientation","arguments":{"workflow_ref":3}})").rfind("error: ", 0), 0u);
}

}  // namespace
}  // namespace ks::mcp
