// Multipart step requests: the suggestion generators' fields, the
// knowledge-base uploads' query and files, and what reaches the platform.
#include "mcp/stepchange/step_multipart.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/context.h"
#include "multipart.h"
#include "raw_server.h"
#include "temp_dir.h"

namespace ks::mcp {
namespace {

// Checks how a step's JSON payload becomes a multipart request: its path, text fields and files,
// or the exact text of a refusal. Two helpers parse payloads and look operations up by name. The
// fixture lays out a home, a project and a temporary folder, and its build step fills in the path
// template before calling the builder. Most tests compare the built request directly; the upload
// test also posts it to a local raw server and splits the received body into parts. Refusals are
// compared as text, so rewording a message means changing it here too.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text, json::ParseOptions{true});
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : json::Value();
}

// An unknown name is a non-fatal failure: the test is marked failed, but the caller still goes on
// with whatever operation the lookup returned.
surface::Operation op(const std::string& name) {
  auto l = surface::OperationByName(name);
  EXPECT_TRUE(l.found) << name;
  return l.operation;
}

// Each test gets its own folder tree and environment, so neither the real HOME nor the real TMPDIR
// decides which files may be uploaded.
class StepMultipartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents come before children, since mkdir creates one level only: "home" has to exist before
    // "home/proj".
    for (const char* d : {"home", "home/proj", "tmp"}) ::mkdir(dir.file(d).c_str(), 0700);
    // The working folder is a project below HOME, not HOME itself. Relative upload paths start
    // from it, and the tests need it to count as an upload root.
    env = Env::fromMap({{"HOME", dir.file("home")}, {"TMPDIR", dir.file("tmp")}}, dir.file("home/proj"));
  }
  // The path values are taken by value because the lookup below uses operator[], which a const map
  // does not offer.
  Result<MultipartStepRequest> build(const std::string& name, const std::string& payload,
                                     std::map<std::string, std::string> pathValues = {}) {
    auto o = op(name);
    std::string path = o.Path;
    // 15 is the length of "{definition_id}", braces included. The fallback "wf-1" goes into the
    // path only and not into the map, so a case without path values still reaches the builder with
    // no resolved id, as the step1 refusal needs.
    if (auto at = path.find("{definition_id}"); at != std::string::npos)
      path.replace(at, 15, pathValues.count("definition_id") ? pathValues["definition_id"] : "wf-1");
    return buildMultipartStepRequest(store(), path, pathValues, parsed(payload), o);
  }

  config::Store store() const { return *config::Store::StoreFromEnv(env); }

  test::TempDir dir;
  // A member rather than a local because the upload test hands its address to the client's
  // context.
  Env env;
};

TEST_F(StepMultipartTest, OperationNames) {
  for (const auto& o : surface::Operations()) {
    // The suffix ".suggestions.generate" is 21 characters long, so a name must have at least one
    // character before it to count.
    bool suggestion = o.Name == "kestrova.workflow.suggestions.generate" ||
                      (o.Name.size() > 21 && o.Name.ends_with(".suggestions.generate"));
    bool kb = o.Name == "step3.kb.upload" || o.Name == "step5.kb.upload";
    EXPECT_EQ(isSuggestionsGenerate(o.Name), suggestion) << o.Name;
    EXPECT_EQ(isKnowledgeBaseUpload(o.Name), kb) << o.Name;
    EXPECT_EQ(isMultipartOperation(o.Name), suggestion || kb) << o.Name;
  }
  // A step's generator has a fixed page name. The global one has none, which is why its payload
  // must bring page_name itself.
  EXPECT_EQ(suggestionPageName("step4.suggestions.generate"), "policy_config");
  EXPECT_EQ(suggestionPageName("kestrova.workflow.suggestions.generate"), "");
  auto r = buildMultipartStepRequest(store(), "/api/x", {}, json::Value::object(), op("step3.rule.create"));
  EXPECT_EQ(r.error().message(), "operation step3.rule.create is not a typed multipart operation");
}

TEST_F(StepMultipartTest, SuggestionFields) {
  std::string file = dir.write("home/proj/in.csv", "a,b\n");
  // An empty error marks a case that must be accepted; only then are the fields compared.
  struct Case {
    std::string op, payload;
    std::map<std::string, std::string> pathValues;
    std::map<std::string, std::string> fields;  // empty when refused
    std::string error;
  };
  const std::string global = "kestrova.workflow.suggestions.generate";
  // In the second case " file_processing " is trimmed, " keep " keeps its spaces, true becomes
  // "true" and 2.0 becomes "2". The first shows the defaults: an empty payload still yields the
  // step's page name and the id from the path values, " wf-2 " trimmed to "wf-2".
  std::vector<Case> cases = {
      {"step2.suggestions.generate",
       "{}",
       {{"definition_id", " wf-2 "}},
       {{"page_name", "file_processing"}, {"definition_id", "wf-2"}},
       ""},
      {"step2.suggestions.generate",
       R"({"page_name":" file_processing ","definition_id":"wf-2","context_text":" keep ","force_regenerate":true,"num_suggestions":2.0})",
       {{"definition_id", "wf-2"}},
       {{"page_name", "file_processing"},
        {"definition_id", "wf-2"},
        {"context_text", " keep "},
        {"force_regenerate", "true"},
        {"num_suggestions", "2"}},
       ""},
      {"step2.suggestions.generate",
       R"({"page_name":"data_schema"})",
       {{"definition_id", "wf-2"}},
       {},
       R"(payload for step2.suggestions.generate has page_name "data_schema"; expected "file_processing")"},
      {"step2.suggestions.generate",
       R"({"file_path":"in.csv"})",
       {{"definition_id", "wf-2"}},
       {},
       "operation step2.suggestions.generate does not consume file_path: the stateful suggestion path ignores "
       "uploaded file contents; use force_regenerate=true to refresh, or kestrova.workflow.suggestions.generate to "
       "analyze a file"},
      {"step1.suggestions.generate",
       "{}",
       {},
       {},
       "operation step1.suggestions.generate requires a resolved workflow definition_id"},
      {"step1.suggestions.generate",
       R"({"definition_id":"wf-9"})",
       {{"definition_id", "wf-1"}},
       {},
       R"(payload for step1.suggestions.generate targets definition_id "wf-9"; expected "wf-1")"},
      // A payload that is not an object has no keys.
      {"step3.suggestions.generate",
       "[1]",
       {{"definition_id", "wf-3"}},
       {{"page_name", "validation_rules"}, {"definition_id", "wf-3"}},
       ""},
      {global,
       R"({"page_name":"data_schema"})",
       {},
       {},
       "payload for kestrova.workflow.suggestions.generate requires definition_id, context_text, or file_path"},
      {global,
       R"({"context_text":"x"})",
       {},
       {},
       R"(payload for kestrova.workflow.suggestions.generate is missing required top-level key "page_name")"},
      {global,
       R"({"page_name":"data_schema","context_text":"orders"})",
       {},
       {{"page_name", "data_schema"}, {"context_text", "orders"}},
       ""},
      // The payload's id wins for the global generator; a non-text counts as empty.
      {global,
       R"({"page_name":"p","definition_id":"wf-p"})",
       {{"definition_id", "wf-v"}},
       {{"page_name", "p"}, {"definition_id", "wf-p"}},
       ""},
      {global,
       R"({"page_name":"p","definition_id":5})",
       {{"definition_id", "wf-v"}},
       {{"page_name", "p"}, {"definition_id", "wf-v"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.payload);
    auto r = build(c.op, c.payload, c.pathValues);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      // A refused result holds no request, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The workflow id travels as a field here, so the path is the same for the step generators and
    // the global one.
    EXPECT_EQ(r->Path, "/api/suggestions/generate");
    EXPECT_EQ(r->Fields, c.fields);
    EXPECT_TRUE(r->Files.empty());
  }

  // The global generator analyses one checked file, sent as "file".
  auto r = build(global, R"({"page_name":"data_schema","file_path":" in.csv "})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), 1u);
  EXPECT_EQ(r->Files[0].FieldName, "file");
  // " in.csv " is trimmed and resolved against the working folder, giving the absolute path that
  // was written above.
  EXPECT_EQ(r->Files[0].Path, file);
  // The file_path key turns into a file and must not also appear among the text fields.
  EXPECT_EQ(r->Fields, (std::map<std::string, std::string>{{"page_name", "data_schema"}}));
  // The message names the path first as the payload gave it, then as it was resolved.
  EXPECT_EQ(build(global, R"({"page_name":"data_schema","file_path":"missing.csv"})").error().message(),
            "stat upload path missing.csv: lstat " + dir.file("home/proj") + "/missing.csv: no such file or directory");
  // A ".." out of the working folder's root leaves the root, whatever lies
  // there.
  EXPECT_EQ(build(global, R"({"page_name":"data_schema","file_path":"../../x"})").error().message(),
            "upload path ../../x is outside the MCP upload roots; use the current workspace, " + dir.file("tmp") +
                ", or configure KS_MCP_UPLOAD_ROOTS");
}

TEST_F(StepMultipartTest, KnowledgeBaseUploadReachesThePlatform) {
  // The explicit length of 12 keeps the NUL and the 0xff byte; without it the string would end at
  // the NUL, after 10 bytes. The CRLF matters too, because multipart boundaries are themselves set
  // off by CRLF.
  dir.write("home/proj/docs/policy.md", std::string("# Policy\r\n\0\xff", 12));
  std::string b = dir.write("tmp/faq.txt", "Q? A.");
  // Three paths yield two files: "./docs/policy.md" is the first one again. The second is absolute
  // and lies in the temporary folder, the other root.
  auto r = build("step3.kb.upload",
                 R"({"source_name":"  Policy docs ","replace_existing":true,"file_paths":["docs/policy.md",")" + b +
                     R"(","./docs/policy.md"]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Path,
            "/api/workflows/wf-1/build-files?is_knowledge_base=true&replace_existing=true&source_name=Policy+docs");
  // For knowledge-base uploads the settings go into the query string, so no form fields remain.
  EXPECT_TRUE(r->Fields.empty());
  ASSERT_EQ(r->Files.size(), 2u);

  // Declared before the server, whose handler writes to them by reference, so that they outlive
  // it. The handler fills both before it replies, so they are set once the client has its answer.
  std::string head, body;
  test::RawServer srv([&](test::RawConn& c) {
    head = c.readHead();
    body = c.readBody(head);
    // 14 is the byte length of {"uploaded":2}; change the two together.
    c.write(test::replyHead(201, "Content-Type: application/json\r\n", 14) + R"({"uploaded":2})");
  });
  config::Profile p;
  p.BaseURL = srv.url();
  p.Token = "tok";
  config::Context ctx;
  ctx.env = &env;
  auto [res, err] = platform::Client::New(p).DoMultipart(ctx, r->Path, r->Fields, r->Files);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(res.StatusCode, 201);
  // rfind with position 0 can match only at the start, so this is a prefix test: the request line
  // must carry the path and query exactly as built.
  EXPECT_EQ(head.rfind("POST " + r->Path + " HTTP/1.1\r\n", 0), 0u) << head;
  auto parts = test::multipartParts(body, test::multipartBoundary(head));
  ASSERT_EQ(parts.size(), 2u) << body;
  // The part carries the file's base name, not its local folder, and both parts share the field
  // name "files".
  EXPECT_EQ(parts[0].headers,
            (std::vector<std::string>{"Content-Disposition: form-data; filename=policy.md; name=files",
                                      "Content-Type: application/octet-stream"}));
  EXPECT_EQ(parts[0].content, std::string("# Policy\r\n\0\xff", 12));
  EXPECT_EQ(parts[1].headers, (std::vector<std::string>{"Content-Disposition: form-data; filename=faq.txt; name=files",
                                                        "Content-Type: application/octet-stream"}));
  EXPECT_EQ(parts[1].content, "Q? A.");

  // Without a boolean replace_existing only the other two are sent, and a
  // query the path already holds is kept.
  auto plain =
      build("step5.kb.upload", R"({"source_name":"a&b=c","replace_existing":"yes","file_paths":[")" + b + R"("]})");
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  // The text "yes" is dropped rather than refused. In the name, & and = are escaped, otherwise
  // "a&b=c" would read as two parameters.
  EXPECT_EQ(plain->Path, "/api/workflows/wf-1/build-files?is_knowledge_base=true&source_name=a%26b%3Dc");
  // Keys come out sorted, and an added value joins an existing one instead of replacing it: a=0
  // stays ahead of a=2. The escaped slash %2F in the path is not decoded.
  EXPECT_EQ(*appendQuery("/api/a%2Fb/x?z=1&a=0", {{"is_knowledge_base", "true"}, {"a", "2"}}),
            "/api/a%2Fb/x?a=0&a=2&is_knowledge_base=true&z=1");
  // A bad escape in the path fails even with nothing to append. Only the start of the message is
  // compared, leaving the parser's own wording open.
  EXPECT_EQ(appendQuery("/api/%zz", {}).error().message().rfind("parse operation path /api/%zz: ", 0), 0u);
}

TEST_F(StepMultipartTest, FilePathsReader) {
  struct Case {
    std::string value;
    std::vector<std::string> paths;
    std::string error;
  };
  const std::string notArray = "file_paths must be a non-empty array of local file paths";
  const std::string badItem = "file_paths must contain only non-empty local file paths";
  // Items are trimmed, so " a " gives "a". One blank or non-text item refuses the whole list, and
  // an empty array gets the same message as a value that is no array.
  std::vector<Case> cases = {
      {R"([" a ","b"])", {"a", "b"}, ""}, {"[]", {}, notArray},
      {R"("a")", {}, notArray},           {"null", {}, notArray},
      {R"(["a"," "])", {}, badItem},      {R"(["a",3])", {}, badItem},
      {R"([null])", {}, badItem},
  };
  for (const auto& c : cases) {
    auto r = stringSliceValue(parsed(c.value));
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.value;
      EXPECT_EQ(*r, c.paths);
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.value;
    }
  }
  // Absent, and of the wrong type, in a whole payload.
  EXPECT_EQ(build("step3.kb.upload", R"({"source_name":"s"})").error().message(), notArray);
  EXPECT_EQ(build("step3.kb.upload", R"({"source_name":"s","file_paths":{"a":"b"}})").error().message(), notArray);
  // This list is well formed, so the reader accepts it and the refusal comes from the upload root
  // check, with the path quoted as given.
  EXPECT_EQ(
      build("step3.kb.upload", R"({"source_name":"s","file_paths":["../../../../../../../../etc/passwd"]})")
          .error()
          .message(),
      "upload path ../../../../../../../../etc/passwd is outside the MCP upload roots; use the current workspace, " +
          dir.file("tmp") + ", or configure KS_MCP_UPLOAD_ROOTS");
}

}  // namespace
}  // namespace ks::mcp
