/*
 * Tables of addresses go through Parse, and each result is compared field by field and as the text
 * String() writes back, so reading and writing hold each other in check. Other tests cover
 * escaping, query values and the masking or removal of user information. The last test feeds a
 * corpus directory to two fuzz functions, which answer with an empty string when they find no
 * fault. It needs KS_SOURCE_DIR in the environment and fails without it.
 */
#include "base/url.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fuzz/url_roundtrip.h"

namespace ks::url {
namespace {

TEST(URLParse, SplitsAndWritesBack) {
  struct Case {
    std::string in;
    std::string scheme, user, host, path, rawQuery, fragment, out;
  };
  for (const Case& c : std::vector<Case>{
           {"https://Example.COM/a/b?x=1#frag", "https", "", "Example.COM", "/a/b", "x=1", "frag",
            "https://Example.COM/a/b?x=1#frag"},
           {"HTTP://h:8080", "http", "", "h:8080", "", "", "", "http://h:8080"},
           {"http://user:p%40ss@h/", "http", "user:p%40ss", "h", "/", "", "", "http://user:p%40ss@h/"},
           {"http://[::1]:3006/x", "http", "", "[::1]:3006", "/x", "", "", "http://[::1]:3006/x"},
           {"http://h/a%2Fb", "http", "", "h", "/a/b", "", "", "http://h/a%2Fb"},
           {"http://h/a b", "http", "", "h", "/a b", "", "", "http://h/a%20b"},
           {"http://h/p?", "http", "", "h", "/p", "", "", "http://h/p?"},
           {"/relative/path?q", "", "", "", "/relative/path", "q", "", "/relative/path?q"},
           {"mailto:a@b", "mailto", "", "", "", "", "", "mailto:a@b"},
           {"file:///etc/x", "file", "", "", "/etc/x", "", "", "file:///etc/x"},
           {"http://h#a%20b", "http", "", "h", "", "", "a b", "http://h#a%20b"},
       }) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme) << c.in;
    // User tests false when the address has no user information, so it must be checked before
    // String() is called on it.
    EXPECT_EQ(u->User ? u->User->String() : "", c.user) << c.in;
    EXPECT_EQ(u->Host, c.host) << c.in;
    EXPECT_EQ(u->Path, c.path) << c.in;
    EXPECT_EQ(u->RawQuery, c.rawQuery) << c.in;
    EXPECT_EQ(u->Fragment, c.fragment) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
}

TEST(URLParse, HostNameAndPort) {
  struct Case {
    std::string in, hostname, port;
  };
  for (const Case& c : std::vector<Case>{
           {"http://LocalHost:8001/", "LocalHost", "8001"},
           {"http://[::1]:5007", "::1", "5007"},
           {"http://[2001:db8::1]", "2001:db8::1", ""},
           {"https://h.example", "h.example", ""},
           {"http://h:", "h", ""},
       }) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->Port(), c.port) << c.in;
  }
  // The brackets that Hostname() strips are put back here, since "::1:58080" would not show where
  // the port begins.
  EXPECT_EQ(JoinHostPort("::1", "58080"), "[::1]:58080");
  EXPECT_EQ(JoinHostPort("h", "1"), "h:1");
}

TEST(URLParse, KeepsRawPathOnlyWhenItDiffers) {
  // Both escapes decode, giving "/a/b/cA". Escaping that again could not restore %2F or %41, so
  // the typed spelling has to be kept beside Path.
  auto u = Parse("http://h/a%2Fb/c%41");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Path, "/a/b/cA");
  EXPECT_EQ(u->EscapedPath(), "/a%2Fb/c%41");
  u->Path = "/changed";  // RawPath no longer matches and is ignored
  EXPECT_EQ(u->String(), "http://h/changed");
  ASSERT_TRUE(u->SetEscapedPath("/x%2Fy/auth").ok());
  EXPECT_EQ(u->String(), "http://h/x%2Fy/auth");
}

TEST(URLParse, RefusesMalformedInput) {
  struct Case {
    std::string in, reason;
  };
  // An empty reason marks input that must parse. "a:b" passes as a scheme with an opaque part, but
  // a scheme can't start with a digit, so "1a:b/c" is read as a relative path and its colon is
  // refused.
  for (const Case& c : std::vector<Case>{
           {"http://h:port/", "invalid port \":port\" after host"},
           {"http://[::1/", "missing ']' in host"},
           {"http://h/%zz", "invalid URL escape \"%zz\""},
           {"http://h/%4", "invalid URL escape \"%4\""},
           {":nothing", "missing protocol scheme"},
           {"a:b", ""},  // a scheme and an opaque part: valid
           {"1a:b/c", "first path segment in URL cannot contain colon"},
           {"http://h\x01/", "url: invalid control character in URL"},
           {"http://a b/", "invalid character \" \" in host name"},
           {"http://us\"er@h/", "url: invalid userinfo"},
       }) {
    auto u = Parse(c.in);
    if (c.reason.empty()) {
      EXPECT_TRUE(u.ok()) << c.in;
      continue;
    }
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_NE(u.error().message().find(c.reason), std::string::npos) << u.error().message();
    // rfind with position 0 matches at the start alone, so this checks a prefix; the reason may
    // stand anywhere after it.
    EXPECT_EQ(u.error().message().rfind("parse \"", 0), 0u) << u.error().message();
  }
}

TEST(URLEscape, SegmentsAndQueryValues) {
  EXPECT_EQ(PathEscape("a b/c?d;e,f"), "a%20b%2Fc%3Fd%3Be%2Cf");
  EXPECT_EQ(PathEscape("caf\xc3\xa9~-_."), "caf%C3%A9~-_.");
  EXPECT_EQ(QueryEscape("a b&c=d+e/"), "a+b%26c%3Dd%2Be%2F");
  // A plus sign means a space in a query but stays a plus in a path, which is why there are two
  // decoders.
  EXPECT_EQ(QueryUnescape("a+b%26").value(), "a b&");
  EXPECT_EQ(PathUnescape("a+b%2F").value(), "a+b/");
  EXPECT_FALSE(QueryUnescape("%g0").ok());
}

TEST(URLQuery, EncodesWithSortedKeys) {
  Values v;
  v.Set("zeta", "1");
  v.Add("alpha", "x y");
  v.Add("alpha", "&");
  v.Set("mid", "");
  EXPECT_EQ(v.Encode(), "alpha=x+y&alpha=%26&mid=&zeta=1");
  auto back = ParseQuery(v.Encode());
  EXPECT_EQ(back.all(), v.all());

  // A bad pair doesn't stop the parse: "c=%zz" is dropped and an error is left in first, yet "d=4"
  // after it still arrives.
  Error first;
  auto partial = ParseQuery("a=1;b=2&c=%zz&d=4", &first);
  EXPECT_TRUE(first);
  EXPECT_EQ(partial.Get("d"), "4");
  EXPECT_FALSE(partial.Has("c"));
}

TEST(URLRedacted, MasksOnlyASetPassword) {
  EXPECT_EQ(Parse("https://u:secret@h/p").value().Redacted("****"), "https://u:****@h/p");
  // A user name without a password stays readable here, whereas RedactURLsIn masks it.
  EXPECT_EQ(Parse("https://u@h/p").value().Redacted("****"), "https://u@h/p");
}

// Every address a message quotes has its password masked; the text around
// it stays as it is.
TEST(URLRedacted, AddressesInAMessageAndValuesWithoutUserInfo) {
  // With a password present the name stays and the password is masked; a name alone is masked, as
  // it may be a token. An encoded colon doesn't separate the two, so "user%3Asecret" counts as a
  // name alone. An empty password leaves the name to be masked, giving "****:@h", unless the name
  // is empty as well.
  const std::pair<std::string, std::string> messages[] = {
      {R"(Post "http://u:pw@h:1/api": refused)", R"(Post "http://u:****@h:1/api": refused)"},
      {R"(parse "http://u:p%40w@h": bad; then https://a:b@c?x)",
       R"(parse "http://u:****@h": bad; then https://a:****@c?x)"},
      {"no address at all: a:b@c", "no address at all: a:b@c"},
      {"http://u@h/x and http://h/y", "http://****@h/x and http://h/y"},
      {R"(Post "http://secrettoken@127.0.0.1:1/api": refused)", R"(Post "http://****@127.0.0.1:1/api": refused)"},
      {"Get http://user%3Asecret@h/x", "Get http://****@h/x"},
      {"at http://@h/ and http://:pw@h/", "at http://@h/ and http://:****@h/"},
      {"Get http://secrettoken:@h/x and http://:@h/", "Get http://****:@h/x and http://:****@h/"},
      {"at http://h/?next=http://u:pw@i/", "at http://h/?next=http://u:****@i/"},
  };
  for (const auto& [in, out] : messages) EXPECT_EQ(RedactURLsIn(in), out) << in;

  // User information is cut out here, not masked, and a scheme isn't required. An "@" after the
  // path has begun is left in place.
  const std::pair<std::string, std::string> values[] = {
      {"http://u:pw@h:1/api", "http://h:1/api"},
      {"https://token@h", "https://h"},
      {"http://h/a@b", "http://h/a@b"},
      {"//u:pw@h/x", "//h/x"},
      {"not a url", "not a url"},
  };
  for (const auto& [in, out] : values) EXPECT_EQ(WithoutUserInfo(in), out) << in;
}


// String() parses back to the same URL, and RedactURL masks the secret of
// its user information and nothing else, for the forms that once broke it and
// for every input of the fuzz corpus.
TEST(URLRoundTrip, StringParsesBackToAnEqualURL) {
  struct Case {
    std::string in, out;
  };
  // Written plainly, a path starting with "//" could be read back as a host, so its second slash
  // becomes %2F. "/%2F/x" decodes to "///x", so no slash is lost.
  for (const Case& c : std::vector<Case>{
           {"/%2F/a b", "/%2F/a%20b"},            // a path of "//..." without a host
           {"http:/%2F/a b", "http:/%2F/a%20b"},  // the same after a scheme
           {"///x", "/%2F/x"},
           {"http://[fe80::1%25en\xff]/", "http://[fe80::1%25en%FF]/"},  // a raw byte in an IPv6 zone
           {"h%3ab/c\xff", "h%3Ab/c%FF"},  // a colon in a relative first segment stays a path
       }) {
    EXPECT_EQ(fuzz::urlRoundTripFault(c.in), "") << c.in;
    auto u = Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
  }

  const char* src = std::getenv("KS_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string dir = std::string(src) + "/fuzz/corpus/url";
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int checked = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(fuzz::urlRoundTripFault(ss.str()), "") << e->d_name;
    EXPECT_EQ(fuzz::urlRedactionFault(ss.str()), "") << e->d_name;
    checked++;
  }
  ::closedir(d);
  // Without this count, an empty corpus directory would pass with nothing checked.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace ks::url
