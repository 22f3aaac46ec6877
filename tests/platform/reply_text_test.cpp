// What a reply quotes of the credentials a request carried never reaches a
// printed text: found however the reply writes it, the document kept valid.
#include "base/reply_text.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace ks {
namespace {

const std::string kToken = "ks_tok-abc/DEF0123456789";

TEST(RedactSecrets, EveryFormOfAQuoteGoes) {
  const struct {
    const char* name;
    std::string text;
    ReplyForm form;
    bool cut;
    std::string want;
  } cases[] = {
      {"detail", R"({"detail":"bad Bearer )" + kToken + R"("})", ReplyForm::JSON, false,
       R"({"detail":"bad Bearer [redacted]"})"},
      {"a key", R"({")" + kToken + R"(":1})", ReplyForm::JSON, false, R"({"[redacted]":1})"},
      {"\\u002d", R"({"d":"ks_tok\u002dabc/DEF0123456789"})", ReplyForm::JSON, false, R"({"d":"[redacted]"})"},
      {"\\/", R"({"d":"x ks_tok-abc\/DEF0123456789 y"})", ReplyForm::JSON, false, R"({"d":"x [redacted] y"})"},
      {"every byte escaped",
       R"({"d":"\u006b\u0073\u005f\u0074\u006f\u006b\u002d\u0061\u0062\u0063\u002f\u0044\u0045\u0046\u0030\u0031\u0032\u0033\u0034\u0035\u0036\u0037\u0038\u0039"})",
       ReplyForm::JSON, false, R"({"d":"[redacted]"})"},
      {"twice, overlapping none", R"(["x)" + kToken + kToken + R"("])", ReplyForm::JSON, false,
       R"(["x[redacted][redacted]"])"},
      {"an escape that is no part of it", R"({"d":"\t)" + kToken.substr(1) + R"("})", ReplyForm::JSON, false,
       R"({"d":"\t)" + kToken.substr(1) + R"("})"},
      {"across two strings is none", R"(["ks_tok-abc/","DEF0123456789"])", ReplyForm::JSON, false,
       R"(["ks_tok-abc/","DEF0123456789"])"},
      {"html", "<html><p>token " + kToken + "</p></html>", ReplyForm::Text, false,
       "<html><p>token [redacted]</p></html>"},
      {"event stream", "data: {\"t\":\"ks_tok-abc\\/DEF0123456789\"}\n\n", ReplyForm::Text, false,
       "data: {\"t\":\"[redacted]\"}\n\n"},
      {"a cut text's end", "detail: " + kToken.substr(0, 10), ReplyForm::Text, true, "detail: [redacted]"},
      {"a cut text's end, escaped", "{\"d\":\"ks_tok\\u002da", ReplyForm::Text, true, "{\"d\":\"[redacted]"},
      {"a cut text's end inside an escape", "{\"d\":\"ks_tok-abc/DEF012\\u00", ReplyForm::Text, true,
       "{\"d\":\"[redacted]"},
      {"a cut text's end on a backslash", "{\"d\":\"ks_tok-abc/DEF012\\", ReplyForm::Text, true, "{\"d\":\"[redacted]"},
      {"a cut text's end after an escaped backslash", "{\"d\":\"ks_tok\\\\u00", ReplyForm::Text, true,
       "{\"d\":\"ks_tok\\\\u00"},
      {"a whole text's end is no cut", "detail: " + kToken.substr(0, 10), ReplyForm::Text, false,
       "detail: " + kToken.substr(0, 10)},
      {"nothing to find", R"({"a":"\u00e9\/x","b":[1,2]})", ReplyForm::JSON, false, R"({"a":"\u00e9\/x","b":[1,2]})"},
  };
  Secrets secrets(kToken);
  for (const auto& c : cases) {
    std::string text = c.text;
    const bool changed = redactSecrets(text, secrets, c.form, c.cut);
    EXPECT_EQ(text, c.want) << c.name;
    EXPECT_EQ(changed, c.want != c.text) << c.name;
    if (c.form == ReplyForm::JSON) {
      EXPECT_FALSE(json::validate(text)) << c.name << ": " << text;
    }
  }
}

// A secret that could be read outside a string (digits alone) or that
// holds a quote is looked for in the document's strings alone.
TEST(RedactSecrets, ADocumentsStructureIsNeverTaken) {
  const struct {
    std::string secret, text, want;
  } cases[] = {
      {"1234567890", R"({"n":12345678901,"s":"1234567890"})", R"({"n":12345678901,"s":"[redacted]"})"},
      {"true,false", R"([true,false,"true,false"])", R"([true,false,"[redacted]"])"},
      {R"(ab"cd"efgh)", R"(["ab","cd","efgh","ab\"cd\"efgh"])", R"(["ab","cd","efgh","[redacted]"])"},
      // Escapes of bytes no secret holds are passed over, those of its own
      // bytes, beyond ASCII too, read.
      {"caf\xC3\xA9-secret", R"(["\u00e9","caf\u00e9-secret"])", R"(["\u00e9","[redacted]"])"},
      {"cafe-secret", R"(["\u00e9","caf\u0065-secret"])", R"(["\u00e9","[redacted]"])"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    redactSecrets(text, Secrets(c.secret), ReplyForm::JSON);
    EXPECT_EQ(text, c.want) << c.secret;
    EXPECT_FALSE(json::validate(text)) << c.secret;
  }
}

TEST(RedactSecrets, UserInformationAndItsBasicCredential) {
  Secrets s;
  s.addUserInfoOf("https://alice:pa55word-secret@platform.example/workflow");
  s.addUserInfoOf("https://LONEUSERTOKEN123@platform.example/");
  s.add("short");  // too short to tell from a word
  std::string text = "pa55word-secret YWxpY2U6cGE1NXdvcmQtc2VjcmV0 LONEUSERTOKEN123 short alice";
  EXPECT_TRUE(redactSecrets(text, s, ReplyForm::Text));
  EXPECT_EQ(text, "[redacted] [redacted] [redacted] short alice");
}

TEST(ReplyExcerpt, ASecretAcrossTheCutGoesWhole) {
  const Secrets secrets(kToken);
  for (size_t before : {4090u, 4095u, 4096u - 4u, 4096u - 10u}) {
    std::string text = std::string(before, 'x') + kToken + "tail";
    std::string got = replyExcerpt(text, secrets);
    EXPECT_EQ(got.find("ks_tok"), std::string::npos) << before;
    EXPECT_TRUE(got.ends_with("... response truncated")) << before;
    // The transport kept only the start: what it cut of the token goes too.
    std::string kept = text.substr(0, 4097);
    got = replyExcerpt(kept, secrets, true);
    EXPECT_EQ(got.find(kToken.substr(0, 4)), std::string::npos) << before << ": " << got.substr(4080);
  }
  EXPECT_EQ(replyExcerpt(std::string(4097, 'x'), secrets), std::string(4096, 'x') + "... response truncated");
  EXPECT_EQ(replyExcerpt("short reply", secrets), "short reply");
}

}  // namespace
}  // namespace ks
