/*
 * Checks the reader and the writer of the environment contract, a small YAML subset that maps a
 * workflow and an environment to a release. parseEnvFile gives either a list of entries in file
 * order together with a nested map, or one error that starts with the line at fault.
 * renderEnvContract takes such a map and either produces text that parses back to an equal map or
 * refuses. The refusal tables compare whole messages, so a change of wording in the code has to be
 * made here as well.
 */
#include "cli/environment/contract.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::cli {
namespace {

const char* kContract =
    "# header\n"
    "workflows:\n"
    "  claims-intake:\n"
    "    environments:\n"
    "      prod: { release: v1.2.3 }\n"
    "      staging: { release: v1.3.0 }\n"
    "\n"
    "  billing:   # trailing comment\n"
    "    environments:\n"
    "      prod: {release:'8b1d2c3e-aaaa-4bbb-8ccc-123456789abc'}\n";

// The two results are used differently: entries keeps file order and line numbers, while contract
// is looked up by workflow and then by environment.
TEST(EnvContract, ReadsEntriesInFileOrderWithLines) {
  auto p = parseEnvFile(kContract);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->entries.size(), 3u);
  EXPECT_EQ(p->entries[0].Workflow, "claims-intake");
  EXPECT_EQ(p->entries[0].Environment, "prod");
  EXPECT_EQ(p->entries[0].Release, "v1.2.3");
  EXPECT_EQ(p->entries[0].Line, 5);
  EXPECT_EQ(p->entries[2].Workflow, "billing");
  EXPECT_EQ(p->entries[2].Release, "8b1d2c3e-aaaa-4bbb-8ccc-123456789abc");
  EXPECT_EQ(p->entries[2].Line, 10);
  EXPECT_EQ(p->contract.at("claims-intake").at("staging"), "v1.3.0");
}

// Each "\n" becomes "\r\n", and the reader must drop that "\r". If it stayed, it would end up at
// the end of keys and values, and the two maps would differ.
TEST(EnvContract, CRLFReadsLikeLF) {
  std::string crlf;
  for (char c : std::string(kContract)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto a = parseEnvFile(kContract);
  auto b = parseEnvFile(crlf);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->contract, b->contract);
  // A carriage return inside a line does not end it: it stays in the
  // release, where it is refused as the control character it is.
  auto mid = parseEnvFile("workflows:\n  a:\n    environments:\n      p: { release: v\r1 }\n");
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error().message(), "line 4: release \"v\\r1\" contains a control character");
}

TEST(EnvContract, ReleaseQuotingAndSpacingForms) {
  // Each spelling must come out as plain v1. In the fifth form the value is "'v1'", with single
  // quotes inside double ones, and both layers are removed. The last form shows that spaces around
  // the braces do not matter.
  for (const char* form : {"{ release: v1 }", "{release:v1}", "{ release: 'v1' }", "{ release: \"v1\" }",
                           "{ release: \"'v1'\" }", "  { release: v1 }  "}) {
    auto r = parseEnvInlineRelease(3, form);
    ASSERT_TRUE(r) << form << ": " << r.error().message();
    EXPECT_EQ(*r, "v1") << form;
  }
  // A hash right after a character belongs to the release.
  auto hash = parseEnvFile("workflows:\n  a:\n    environments:\n      p: { release: v1#x }\n");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->entries[0].Release, "v1#x");
  // A workflow name may hold colons; quotes in a name, around it included,
  // are part of it.
  struct Names {
    std::string workflow, environment;
  };
  // Quotes are stripped from releases but never from names, so "a:b" in quotes keeps them, and
  // unbalanced ones such as a' are accepted. In a line like a:b's: only the last colon ends the
  // workflow name. The environment names here hold no colon, because the first one ends such a
  // key.
  const Names names[] = {{"a:b's", "p\"1"}, {"\"a:b\"", "'p'"}, {"a'", "\"p"}, {"'a", "p'"}};
  for (const Names& n : names) {
    auto p = parseEnvFile("workflows:\n  " + n.workflow + ":\n    environments:\n      " + n.environment +
                          ": { release: v1&x* }\n");
    ASSERT_TRUE(p) << n.workflow << ": " << p.error().message();
    EXPECT_EQ(p->entries[0].Workflow, n.workflow);
    EXPECT_EQ(p->entries[0].Environment, n.environment);
    // & and * are refused only as the first character, where YAML reads an anchor or alias; inside
    // a value, as in v1&x*, they are plain text.
    EXPECT_EQ(p->entries[0].Release, "v1&x*");
  }
}

// Reading stops at the first fault, so each row expects exactly one message. Names, keys and
// values are shown escaped in it, so a control byte in the input appears as text such as \x1b.
TEST(EnvContract, RefusesWithTheFirstFaultAndItsLine) {
  const std::string head = "workflows:\n  a:\n    environments:\n";
  struct Case {
    // A std::string and not a char pointer, because one row contains a zero byte that would cut a
    // C string short.
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", "line 1: missing top-level \"workflows:\" key"},
      {"# only\n   \n", "line 1: missing top-level \"workflows:\" key"},
      {"workflows:\n", "line 1: no workflow/environment entries found"},
      {"\xEF\xBB\xBFworkflows:\n",
       "line 1: unknown top-level key \"\\ufeffworkflows\"; the only top-level key is \"workflows:\""},
      {"workflows:\nworkflows:\n", "line 2: duplicate top-level key \"workflows:\""},
      {"jobs:\n", "line 1: unknown top-level key \"jobs\"; the only top-level key is \"workflows:\""},
      {"  a:\n", "line 1: workflow entry appears before the \"workflows:\" key"},
      {head + "\t  p: { release: v1 }\n", "line 4: tabs are not allowed; indent with two spaces per level"},
      {head + "      p: { release: v1 }\t# c\n", "line 4: tabs are not allowed; indent with two spaces per level"},
      {head + "   p: x\n", "line 4: indentation must be a multiple of 2 spaces, got 3"},
      {head + "        p: x\n", "line 4: unexpected indentation of 8 spaces; expected 0, 2, 4, or 6"},
      {"workflows:\n  a\n", "line 2: expected \"<workflow name>:\", got \"a\""},
      {"workflows:\n  a b:\n", "line 2: workflow name \"a b\" contains whitespace"},
      {"workflows:\n  :\n", "line 2: workflow name is empty"},
      {head + "      p: { release: v1 }\n  a:\n", "line 5: duplicate workflow \"a\""},
      {head + "  b:\n", "line 2: workflow \"a\" has no environments"},
      {head + "\n\n", "line 2: workflow \"a\" has no environments"},
      {"workflows:\n    environments:\n", "line 2: \"environments:\" appears before any workflow name"},
      {head + "    environments:\n", "line 4: duplicate \"environments:\" key under workflow \"a\""},
      {"workflows:\n  a:\n    envs:\n",
       "line 3: unknown key \"envs\" under workflow \"a\"; expected \"environments:\""},
      {"workflows:\n  a:\n      p: { release: v1 }\n",
       "line 3: environment entry appears before an \"environments:\" key"},
      {head + "      p: { release: v1 }\n  b:\n      q: { release: v1 }\n",
       "line 6: environment entry appears before an \"environments:\" key"},
      {head + "      p = v1\n", "line 4: expected \"<environment>: { release: <ref> }\", got \"p = v1\""},
      {head + "      p: { release: v1 }\n      p: { release: v2 }\n",
       "line 5: duplicate environment \"p\" under workflow \"a\""},
      {head + "      a b: { release: v1 }\n", "line 4: environment key \"a b\" contains whitespace"},
      {head + "      p: v1\n", "line 4: expected an inline map \"{ release: <ref> }\", got \"v1\""},
      {head + "      p: { release: v1 # c }\n",
       "line 4: expected an inline map \"{ release: <ref> }\", got \"{ release: v1\""},
      {head + "      p: { release: v1, tag: x }\n",
       "line 4: only the \"release\" key is supported in the inline map, got \"release: v1, tag: x\""},
      {head + "      p: { Release: v1 }\n",
       "line 4: expected \"release: <ref>\" inside the inline map, got \"Release: v1\""},
      {head + "      p: { v1 }\n", "line 4: expected \"release: <ref>\" inside the inline map, got \"v1\""},
      {head + "      p: { release: '' }\n", "line 4: release value is empty"},
      {head + "      p: { release: LaTeSt }\n",
       "line 4: \"LaTeSt\" is not a valid release; releases must be immutable identifiers (a release tag such as "
       "v1.2.3, or a release UUID)"},
      {head + "      p: { release: v 1 }\n", "line 4: release \"v 1\" contains whitespace or braces"},
      {head + "      p: { release: {v1} }\n", "line 4: release \"{v1}\" contains whitespace or braces"},
      // White space the trim removes, kept inside quotes or inside the value,
      // would be lost when the value is written bare and read again.
      {head + "      p: { release: '\u00a0v1' }\n", "line 4: release \"\\u00a0v1\" contains whitespace or braces"},
      {head + "      p: { release: '\u2028&x' }\n", "line 4: release \"\\u2028&x\" contains whitespace or braces"},
      {head + "      p: { release: \"v1\u3000\" }\n", "line 4: release \"v1\\u3000\" contains whitespace or braces"},
      {head + "      p: { release: v1\u2009beta }\n",
       "line 4: release \"v1\\u2009beta\" contains whitespace or braces"},
      // Outside the subset: what a YAML reader would read otherwise, and
      // control characters that would reach the platform and the terminal
      // (a control the trim also removes is still refused as a control).
      {"workflows:\n  &base:\n",
       "line 2: workflow name \"&base\" is a YAML anchor or alias; anchors and aliases are not supported"},
      {head + "      *p: { release: v1 }\n",
       "line 4: environment key \"*p\" is a YAML anchor or alias; anchors and aliases are not supported"},
      {head + "      p: { release: *v1 }\n",
       "line 4: release \"*v1\" is a YAML anchor or alias; anchors and aliases are not supported"},
      {head + "      p: { release: &v1 }\n",
       "line 4: release \"&v1\" is a YAML anchor or alias; anchors and aliases are not supported"},
      {"workflows:\n  a\x1b[2J:\n", "line 2: workflow name \"a\\x1b[2J\" contains a control character"},
      {head + "      p\a: { release: v1 }\n", "line 4: environment key \"p\\a\" contains a control character"},
      {head + "      p: { release: v" + std::string(1, '\0') + "1 }\n",
       "line 4: release \"v\\x001\" contains a control character"},
      {head + "      p: { release: v\x7f }\n", "line 4: release \"v\\x7f\" contains a control character"},
      {head + "      p: { release: v\xc2\x9b }\n", "line 4: release \"v\\u009b\" contains a control character"},
      {head + "      p: { release: '\xc2\x85v1' }\n", "line 4: release \"\\u0085v1\" contains a control character"},
      // An environment key cannot hold a colon: the rest is not an inline map.
      {head + "      p:q: { release: v1 }\n",
       "line 4: expected an inline map \"{ release: <ref> }\", got \"q: { release: v1 }\""},
  };
  for (const Case& c : cases) {
    auto p = parseEnvFile(c.text);
    // Ends the test at the first text that is wrongly accepted, since there is no error to read
    // then. A mere difference in wording below lets the remaining rows run.
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().message(), c.want) << c.text;
  }
}

TEST(EnvContract, OversizedDocumentIsRefusedUpFront) {
  std::string big = "workflows:\n";
  big.append(10u << 20, '#');
  auto p = parseEnvFile(big);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message().rfind("line 1: the contract is ", 0), 0u) << p.error().message();
}

// The order must depend on byte values alone, so that equal contracts give equal files. Among
// workflows ' (0x27) comes before A (0x41) and b (0x62); among environments - and Q come before p.
TEST(EnvContract, RenderOrdersByBytesAndReadsBack) {
  // Listed out of order on purpose. The odd names are ones that survive a round trip: quotes
  // around a name, a no-break space inside one, and a quote in the middle of a release, as in v'5.
  EnvContract c = {{"b-flow", {{"prod", "v2"}, {"Qa", "v1"}}},
                   {"A-flow", {{"prod", "9f1c"}, {"-x", "v3"}}},
                   {"'q'", {{"\"p\"", "v4"}, {"p\u00a0q", "v'5"}}}};
  auto text = renderEnvContract(c);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->rfind("# Kestrova environment contract.\n#\n", 0), 0u);
  // Skips the header comment, of which only the start is checked, so its later lines can be
  // reworded freely as long as none of them ends in "workflows:".
  const std::string body = text->substr(text->find("workflows:\n"));
  EXPECT_EQ(body,
            "workflows:\n"
            "  'q':\n"
            "    environments:\n"
            "      \"p\": { release: v4 }\n"
            "      p\u00a0q: { release: v'5 }\n"
            "  A-flow:\n"
            "    environments:\n"
            "      -x: { release: v3 }\n"
            "      prod: { release: 9f1c }\n"
            "  b-flow:\n"
            "    environments:\n"
            "      Qa: { release: v1 }\n"
            "      prod: { release: v2 }\n");
  // Parses the complete text with its header, so the header must also be valid input for the
  // reader.
  auto back = parseEnvFile(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->contract, c);
}

// Values come from the platform and are written without quotes, so one that could end a line,
// start a comment or be trimmed on reading would change the meaning of the file. Rendering then
// returns an error and no text at all.
TEST(EnvContract, RenderRefusesValuesThatWouldChangeTheStructure) {
  struct Case {
    EnvContract c;
    std::string want;
  };
  const Case cases[] = {
      {{{"a b", {{"p", "v1"}}}},
       "the platform returned a workflow name \"a b\" contains whitespace — refusing to render it into the contract"},
      {{{"a#b", {{"p", "v1"}}}},
       "the platform returned workflow name \"a#b\" for the workflow list — refusing to render it into the contract: it "
       "contains \"#\", which would change the structure of the generated file"},
      {{{"a", {{"", "v1"}}}},
       "the platform returned an environment key is empty for workflow \"a\" — refusing to render it into the contract"},
      {{{"a", {{"p,q", "v1"}}}},
       "the platform returned environment key \"p,q\" for workflow a — refusing to render it into the contract: it "
       "contains \",\", which would change the structure of the generated file"},
      // A colon would end the key early on reading back.
      {{{"a", {{"p:q", "v1"}}}},
       "the platform returned environment key \"p:q\" for workflow a — refusing to render it into the contract: it "
       "contains \":\", which would change the structure of the generated file; no contract was written"},
      {{{"a", {{"p", "  "}}}},
       "the platform returned an empty release for a/p — refusing to render it into the contract"},
      {{{"a", {{"p", "v1\nworkflows:"}}}},
       "the platform returned release tag \"v1\\nworkflows:\" for workflow a in p — refusing to render it into the "
       "contract: it contains \"\\n\", which would change the structure of the generated file"},
      // Values that would read back as other text: white space the reader
      // trims, and quotes it strips from a release.
      {{{"a\u00a0", {{"p", "v1"}}}},
       "the platform returned workflow name \"a\\u00a0\" for the workflow list — refusing to render it into the "
       "contract: it contains \"\\u00a0\", which would change the structure of the generated file"},
      {{{"a", {{"\vp", "v1"}}}},
       "the platform returned environment key \"\\vp\" for workflow a — refusing to render it into the contract: it "
       "contains \"\\v\", which would change the structure of the generated file"},
      {{{"a", {{"p", "\u00a0v1"}}}},
       "the platform returned release tag \"\\u00a0v1\" for workflow a in p — refusing to render it into the "
       "contract: it contains \"\\u00a0\", which would change the structure of the generated file"},
      {{{"a", {{"p", "v\u20281"}}}},
       "the platform returned release tag \"v\\u20281\" for workflow a in p — refusing to render it into the "
       "contract: it contains \"\\u2028\", which would change the structure of the generated file"},
      {{{"a", {{"p", "v1'"}}}},
       "the platform returned release tag \"v1'\" for workflow a in p — refusing to render it into the contract: it "
       "contains \"'\", which would change the structure of the generated file"},
      {{{"a", {{"p", "\"v1"}}}},
       "the platform returned release tag \"\\\"v1\" for workflow a in p — refusing to render it into the contract: "
       "it contains \"\\\"\", which would change the structure of the generated file"},
  };
  for (const Case& c : cases) {
    auto r = renderEnvContract(c.c);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// Newline, tab, carriage return, quote and backslash have short escapes, and the result always
// includes the surrounding quotes, even for an empty string.
TEST(EnvContract, YamlDoubleQuoted) {
  EXPECT_EQ(yamlDoubleQuoted(""), "\"\"");
  EXPECT_EQ(yamlDoubleQuoted("a\n\"b\"\\"), "\"a\\n\\\"b\\\"\\\\\"");
  EXPECT_EQ(yamlDoubleQuoted(std::string("\t\r\x01\x7f", 4)), "\"\\t\\r\\u0001\\u007f\"");
  // Colon, hash and slash have no special meaning inside double quotes, and valid UTF-8 such as é
  // passes through unchanged.
  EXPECT_EQ(yamlDoubleQuoted("https://h/x#y: é"), "\"https://h/x#y: é\"");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD, so the
  // output stays valid text but the original byte is lost.
  EXPECT_EQ(yamlDoubleQuoted("\xff"), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace ks::cli
