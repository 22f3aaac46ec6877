// The authorities an https peer is checked against: the system's store, or
// the bundle and folder SSL_CERT_FILE and SSL_CERT_DIR name, against a TLS
// server on 127.0.0.1 whose certificate a test authority signed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "http/http.h"
#include "fake_platform.h"
#include "temp_dir.h"

namespace ks::http {
namespace {

// Runs one openssl command line in `dir`; false (with its output in the
// failure) when it fails.
::testing::AssertionResult openssl(const test::TempDir& dir, const std::string& args) {
  const std::string log = dir.file("openssl.log");
  const std::string command = "cd '" + dir.path() + "' && openssl " + args + " >'" + log + "' 2>&1";
  if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "openssl " << args << ":\n" << test::readFile(log);
}

// A test authority, another one that signed nothing here, a server
// certificate for 127.0.0.1 signed by the first, the first alone in a folder
// of hashed certificates, and the server itself.
class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string ca = "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
    ASSERT_TRUE(openssl(dir, "req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=ks-test-ca " + ca));
    ASSERT_TRUE(
        openssl(dir, "req -x509 " + key + " -keyout other.key -out other.pem -days 2 -subj /CN=ks-other-ca " + ca));
    ASSERT_TRUE(openssl(dir, "req " + key + " -keyout server.key -out server.csr -subj /CN=127.0.0.1"));
    dir.write("server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ASSERT_TRUE(openssl(dir,
                        "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                        "-extfile server.ext -out server.pem"));
    dir.write("hashed/ca.pem", test::readFile(dir.file("ca.pem")));
    ASSERT_TRUE(openssl(dir, "rehash hashed"));

    server = std::make_unique<httplib::SSLServer>(dir.file("server.pem").c_str(), dir.file("server.key").c_str());
    ASSERT_TRUE(server->is_valid());
    server->Get("/ping",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    server->set_keep_alive_max_count(1);
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }

  // The reply's body, or the transport's error.
  std::string ping(const std::map<std::string, std::string>& vars) const {
    Env env = Env::fromMap(vars, "/");
    Request req;
    req.url = "https://127.0.0.1:" + std::to_string(port) + "/ping";
    req.env = &env;
    auto reply = Client().send(req);
    return reply ? reply->body : reply.error().message();
  }

  test::TempDir dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
};

TEST_F(TrustStoreTest, TheVariablesNameTheAuthoritiesAndNeverTurnVerificationOff) {
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The authority's hashed name, as `openssl rehash` made it, a FIFO in
  // another folder: the library would wait on it for a writer.
  std::string hashed;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("hashed")))
    if (e.path().filename().string().size() == 10) hashed = e.path().filename().string();
  ASSERT_EQ(hashed.size(), 10u);
  std::filesystem::create_directories(dir.file("fifos"));
  ASSERT_EQ(::mkfifo(dir.file("fifos/" + hashed).c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    bool trusted;
    std::string error;  // what the refusal says, beyond the address
  };
  const Case cases[] = {
      {"the system's store", {}, false, "SSL certificate problem: unable to get local issuer certificate"},
      {"the bundle", {{"SSL_CERT_FILE", dir.file("ca.pem")}}, true, ""},
      {"the folder", {{"SSL_CERT_DIR", dir.file("hashed")}}, true, ""},
      {"another bundle and the folder",
       {{"SSL_CERT_FILE", dir.file("other.pem")}, {"SSL_CERT_DIR", dir.file("hashed")}},
       true,
       ""},
      {"another bundle", {{"SSL_CERT_FILE", dir.file("other.pem")}}, false, "SSL certificate problem: "},
      {"a missing bundle", {{"SSL_CERT_FILE", dir.file("missing.pem")}}, false, "error setting certificate"},
      // Refused before the request: a FIFO would hold it until written to.
      {"a FIFO as the bundle",
       {{"SSL_CERT_FILE", dir.file("fifo")}},
       false,
       "SSL_CERT_FILE " + dir.file("fifo") + " is not a regular file"},
      {"a folder as the bundle",
       {{"SSL_CERT_FILE", dir.file("hashed")}},
       false,
       "SSL_CERT_FILE " + dir.file("hashed") + " is not a regular file"},
      {"a FIFO in the folder list",
       {{"SSL_CERT_DIR", dir.file("hashed") + ":" + dir.file("fifo")}},
       false,
       "SSL_CERT_DIR " + dir.file("fifo") + " is not a folder"},
      {"a bundle as the folder",
       {{"SSL_CERT_DIR", dir.file("ca.pem")}},
       false,
       "SSL_CERT_DIR " + dir.file("ca.pem") + " is not a folder"},
      {"a FIFO by a hashed name in the folder",
       {{"SSL_CERT_DIR", dir.file("fifos")}},
       false,
       "SSL_CERT_DIR " + dir.file("fifos") + " holds " + hashed + ", which is not a regular file"},
      {"a missing folder beside the right one",
       {{"SSL_CERT_DIR", dir.file("gone") + "::" + dir.file("hashed")}},
       true,
       ""},
      {"empty values", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, false, "SSL certificate problem: "},
      // Trust given to one request is not kept for the next.
      {"the system's store again", {}, false, "SSL certificate problem: "},
  };
  const std::string address = "Get \"https://127.0.0.1:" + std::to_string(port) + "/ping\": ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = ping(c.vars);
    if (c.trusted) {
      EXPECT_EQ(got, "pong");
    } else {
      EXPECT_EQ(got.rfind(address + c.error, 0), 0u) << got;
    }
  }
}

// Only TLS reads the trust store: a plain http call (the platform on this
// machine) goes on whatever the variables name.
TEST(TrustStorePlain, AFaultyStoreLeavesPlainHTTPAlone) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  test::FakePlatform fake;
  Env env = Env::fromMap({{"SSL_CERT_FILE", dir.file("fifo")}, {"SSL_CERT_DIR", dir.file("fifo")}}, "/");
  Request req;
  req.url = fake.url() + "/ping";
  req.env = &env;
  auto reply = Client().send(req);
  EXPECT_TRUE(reply.ok()) << reply.error().message();
}

}  // namespace
}  // namespace ks::http
