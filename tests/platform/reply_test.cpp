// Reading a token reply as a typed record: what counts as an empty record and
// what is a fault, in the words the auth commands print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reply.h"

namespace ks::platform {
namespace {

TEST(ReplyRecord, NullIsEmptyOtherShapesAreFaults) {
  struct Case {
    std::string body;
    std::string error;  // "" when the record decodes
    std::string token;  // the "token" field read from it
  };
  std::vector<Case> cases = {
      {R"({"token":"t1"})", "", "t1"},
      {"null", "", ""},
      {R"({"token":null})", "", ""},
      {"[1]", "cannot read array as object", ""},
      {R"("x")", "cannot read string as object", ""},
      {"7", "cannot read number as object", ""},
      {R"({"token":5})", "cannot read number for field token as string", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto doc = decodeReplyRecord(c.body);
    std::string token;
    Error e = doc ? readReplyText(*doc, "token", token) : doc.error();
    EXPECT_EQ(e ? e.message() : "", c.error);
    EXPECT_EQ(token, c.token);
  }
  EXPECT_FALSE(static_cast<bool>(decodeReplyRecord("{\"token\":")));
  EXPECT_FALSE(static_cast<bool>(decodeReplyRecord("")));
}

}  // namespace
}  // namespace ks::platform
