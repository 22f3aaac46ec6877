// PutFileToURL: a file to a signed address with only the headers that came
// with it.
#include <gtest/gtest.h>

#include <set>

#include "platform/auth_error.h"
#include "platform/client.h"
#include "fake_platform.h"
#include "temp_dir.h"

namespace ks::platform {
namespace {

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() { ctx.env = &env; }
  Env env = Env::fromMap({}, "/");
  config::Context ctx;
  test::TempDir dir;
  test::FakePlatform fake;
  // No base URL, no token: the signed upload needs neither.
  Client client = Client::New(config::Profile{});
};

TEST_F(UploadTest, SendsTheFileWithOnlyTheGivenHeaders) {
  fake.on("PUT", "/bucket/obj", test::Reply{200, "", "text/plain", {}});
  std::string path = dir.write("archive.tgz", std::string(70000, 'z'));
  Error err = client.PutFileToURL(ctx, fake.url() + "/bucket/obj?X-Sig=abc", path,
                                  {{"Content-Type", "application/gzip"},
                                   {"x-amz-meta-a", "1"},
                                   {"Host", "evil.example"},
                                   {"Content-Length", "1"},
                                   {"Transfer-Encoding", "chunked"},
                                   {"connection", "close"},
                                   {"Expect", "100-continue"},
                                   {"  ", "blank name"},
                                   {"x-blank-value", "  "}});
  ASSERT_FALSE(err) << err.message();
  auto got = fake.last();
  std::set<std::string> names;
  for (const auto& [k, v] : got.headers) names.insert(k);
  EXPECT_EQ(names,
            (std::set<std::string>{"host", "accept-encoding", "content-length", "content-type", "x-amz-meta-a"}));
  EXPECT_EQ(got.header("content-length"), "70000");
  EXPECT_EQ(got.header("host"), "127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_EQ(got.header("content-type"), "application/gzip");
  EXPECT_EQ(got.target, "/bucket/obj?X-Sig=abc");
  EXPECT_EQ(got.body.size(), 70000u);

  // Without a Content-Type in the map none is sent.
  ASSERT_FALSE(client.PutFileToURL(ctx, fake.url() + "/bucket/obj", path, {}));
  EXPECT_FALSE(fake.last().has("content-type"));
}

TEST_F(UploadTest, Failures) {
  fake.on("PUT", "/denied", test::Reply{403, "<html>denied</html>", "text/html", {}});
  fake.on("PUT", "/broken", test::Reply{500, "boom", "text/plain", {}});
  fake.on("PUT", "/moved", test::Reply{307, "", "text/plain", {{"Location", "/elsewhere"}}});
  std::string path = dir.write("a.txt", "abc");
  ::mkdir(dir.file("d").c_str(), 0700);

  EXPECT_EQ(client.PutFileToURL(ctx, fake.url() + "/x", dir.file("d"), {}).message(),
            "upload path " + dir.file("d") + " is a directory");
  EXPECT_EQ(client.PutFileToURL(ctx, fake.url() + "/x", dir.file("none"), {}).message(),
            "open upload file " + dir.file("none") + ": open " + dir.file("none") + ": no such file or directory");
  EXPECT_EQ(client.PutFileToURL(ctx, "ftp://127.0.0.1/x", path, {}).message(),
            R"(signed upload failed: Put "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")");
  EXPECT_EQ(client.PutFileToURL(ctx, fake.url() + "/x", path, {{"Bad Name", "v"}}).message(),
            R"(build signed upload request: invalid header field name "Bad Name")");
  EXPECT_EQ(client.PutFileToURL(ctx, fake.url() + "/x", path, {{"x-sig", "a\r\nInjected: 1"}}).message(),
            R"(build signed upload request: invalid header field value for "x-sig")");
  EXPECT_EQ(fake.count(), 0u);

  config::Profile orgKey;
  orgKey.Token = "ksk_key";
  Error denied = Client::New(orgKey).PutFileToURL(ctx, fake.url() + "/denied", path, {});
  ASSERT_TRUE(denied.is<AuthError>());
  EXPECT_EQ(denied.as<AuthError>()->Credential, CredentialKind::OrgKey);
  EXPECT_EQ(denied.message().rfind("signed upload returned HTTP 403: ERROR: Permission denied by auth-service.\n", 0),
            0u)
      << denied.message();

  EXPECT_EQ(client.PutFileToURL(ctx, fake.url() + "/broken", path, {}).message(),
            "signed upload returned HTTP 500: platform returned HTTP 500: boom");
  fake.clear();
  EXPECT_EQ(client.PutFileToURL(ctx, fake.url() + "/moved", path, {}).message(),
            "signed upload returned HTTP 307: empty response body");
  EXPECT_EQ(fake.count(), 1u);
}

}  // namespace
}  // namespace ks::platform
