// The shared argument routines: flag sets, surplus words, confirmation, body
// files, pagination and comma lists.
#include "cli/args.h"
#include "cli/usage_fault.h"
#include "config/context.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "temp_dir.h"

namespace ks::cli {
namespace {

using Words = std::vector<std::string>;

// The context of a body file's command, the run's own environment behind it.
config::Context contextOf(std::string command) {
  // The path is the one field set here. It selects the usage row quoted when a surplus word is
  // refused.
  config::Context c;
  c.commandPath = std::move(command);
  return c;
}
config::Context updateContext() { return contextOf("workflow update"); }

std::string errorObject(const std::string& text) { return "{\n  \"error\": " + json::quoteString(text) + "\n}\n"; }

// The exit code a handler would return: 0 when the check passed.
template <class T>
int codeOf(const Checked<T>& c) {
  // exitCodeFor is asked only about a failed check; success maps to 0 here, so one comparison
  // covers both results.
  return !c ? exitCodeFor(c) : 0;
}

std::string compact(const json::Value& v) {
  // A failed encoding is returned as text, so the comparison in the test fails with the reason on
  // show instead of reading a missing value.
  auto r = json::encodeCompact(v);
  return r ? *r : "<encode failed: " + r.error().message() + ">";
}

TEST(FlagSets, NamedByPathAndWritingToTheGivenStream) {
  std::ostringstream out;
  auto fs = newFlagSet("instance file delete", out);
  EXPECT_EQ(fs->name(), "instance file delete");
  fs->Bool("yes", false, "Confirm destructive operation");
  // The word was typed with two dashes, but the message shows one. Faults of the flag layer are
  // plain text followed by the usage, not an error object, and exit with 2.
  EXPECT_EQ(codeOf(parseFlags(*fs, {"--nope"}, out)), 2);
  EXPECT_EQ(out.str(),
            "flag provided but not defined: -nope\n"
            "Usage of instance file delete:\n"
            "  -yes\n"
            "    \tConfirm destructive operation\n");
}

TEST(FlagSets, SurplusPositionalsNameTheUsageRow) {
  struct Case {
    std::string path;
    Words words;
    int code;
    std::string err;
  };
  // After "--" the x is a positional word, and it is x that the message names. Of two surplus
  // words the first is reported. The tab is escaped twice: once as \t in the message, then its
  // backslash again by the JSON quoting. A path without a usage row loses the "; usage:" part.
  const Case cases[] = {
      {"version", {}, 0, ""},
      {"version", {"--", "x"}, 2, errorObject("unexpected argument \"x\"; usage: ks version")},
      {"version", {"a\tb", "c"}, 2, errorObject("unexpected argument \"a\\tb\"; usage: ks version")},
      // The legacy table answers for rows the main table no longer has.
      {"auth configure",
       {"x"},
       2,
       errorObject("unexpected argument \"x\"; usage: ks auth configure --token TOKEN [--base-url URL]")},
      {"no such command", {"x"}, 2, errorObject("unexpected argument \"x\"")},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto fs = newFlagSet(c.path, out);
    EXPECT_EQ(codeOf(parseFlags(*fs, c.words, out)), c.code) << c.path;
    EXPECT_EQ(out.str(), c.err) << c.path;
  }
}

TEST(FlagSets, PositionalsBeyondACount) {
  std::ostringstream out;
  auto fs = newFlagSet("workflow inspect", out);
  // parse() by itself accepts positional words; the limit is applied by the separate call. With a
  // limit of 2 both words pass, with 1 "def" is the first too many, and with 0 it is "abc".
  ASSERT_TRUE(fs->parse({"abc", "def"}).ok());
  EXPECT_EQ(codeOf(rejectPositionalsBeyond(*fs, 2, "ks x", out)), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(codeOf(rejectPositionalsBeyond(*fs, 1, "ks workflow inspect <definition_id>", out)), 2);
  EXPECT_EQ(out.str(), errorObject("unexpected argument \"def\"; usage: ks workflow inspect <definition_id>"));
  std::ostringstream bare;
  EXPECT_EQ(codeOf(rejectPositionalsBeyond(*fs, 0, "", bare)), 2);
  EXPECT_EQ(bare.str(), errorObject("unexpected argument \"abc\""));
}

TEST(RawWords, RejectExtraArgsCountsFlagsAsWords) {
  std::ostringstream out;
  // The count includes the command's own last word, so "inspect" and "ref" make 2 and the word at
  // index 2 is the first surplus one. Nothing is parsed as a flag, which is why "--json" is
  // refused below like any other word.
  EXPECT_EQ(codeOf(rejectExtraArgs("workflow inspect", {"inspect", "ref"}, 2, out)), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(codeOf(rejectExtraArgs("workflow inspect", {"inspect", "ref", "x"}, 2, out)), 2);
  EXPECT_EQ(out.str(), errorObject("unexpected argument \"x\"; usage: ks workflow inspect <definition_id>"));

  std::ostringstream flag;
  EXPECT_EQ(codeOf(rejectExtraArgs("workflow inspect", {"inspect", "abc", "--json"}, 2, flag)), 2);
  EXPECT_EQ(flag.str(), errorObject("unexpected argument \"--json\"; usage: ks workflow inspect <definition_id>"));

  // Only the main table is consulted here.
  std::ostringstream legacy;
  // parseFlags finds a usage row for this same path in the test further up; here the message ends
  // after the word.
  EXPECT_EQ(codeOf(rejectExtraArgs("auth configure", {"configure", "x"}, 1, legacy)), 2);
  EXPECT_EQ(legacy.str(), errorObject("unexpected argument \"x\""));
}

TEST(RawWords, ExactArgsRefusesSurplusAsMisuseAndShortfallAsAFailure) {
  std::ostringstream out;
  EXPECT_EQ(codeOf(exactArgs("workflow inspect", {"inspect", "ref"}, 2, out)), 0);
  EXPECT_EQ(out.str(), "");
  // Too many words exit with 2 and the first extra one is named. Too few exit with 1 and print the
  // usage row alone, as there is no word to point at.
  EXPECT_EQ(codeOf(exactArgs("workflow inspect", {"inspect", "ref", "x"}, 2, out)), 2);
  EXPECT_EQ(out.str(), errorObject("unexpected argument \"x\"; usage: ks workflow inspect <definition_id>"));
  std::ostringstream missing;
  EXPECT_EQ(codeOf(exactArgs("workflow inspect", {"inspect"}, 2, missing)), 1);
  EXPECT_EQ(missing.str(), errorObject("usage: ks workflow inspect <definition_id>"));
}

TEST(UsageFault, IsAnErrorObjectWithTheCallersKind) {
  std::ostringstream out;
  // The row is passed in as text and gets "usage: " put in front; the failure kind sets the exit
  // code, 2 for Misuse.
  EXPECT_EQ(exitCodeFor(usageFault(out, "ks workflow inspect <definition_id>", FailureKind::Misuse)), 2);
  EXPECT_EQ(out.str(), errorObject("usage: ks workflow inspect <definition_id>"));
  std::ostringstream looked;
  // Given a path, the function looks the row up itself. With no kind named, the exit code is 1.
  EXPECT_EQ(exitCodeFor(usageFaultFor(looked, "workflow inspect")), 1);
  EXPECT_EQ(looked.str(), errorObject("usage: ks workflow inspect <definition_id>"));
  // A handler's own: the row of the path its context runs.
  config::Context running;
  running.commandPath = "workflow inspect";
  EXPECT_EQ(usageRowOf(running), "ks workflow inspect <definition_id>");
  std::ostringstream own;
  EXPECT_EQ(exitCodeFor(usageFaultFor(running, own, FailureKind::Misuse)), 2);
  EXPECT_EQ(own.str(), errorObject("usage: ks workflow inspect <definition_id>"));
}

TEST(Confirmation, OnlyAnExplicitYes) {
  // This refusal is a plain line, unlike the error object that confirmedByFlag writes.
  const std::string refusal = "refusing destructive operation without --yes\n";
  struct Case {
    Words words;
    bool ok;
    std::string err;
  };
  // One dash and the short form "t" are accepted as a yes, and an explicit false counts the same
  // as no flag. A surplus word is refused even though --yes was given.
  const Case cases[] = {
      {{"--yes"}, true, ""},
      {{"-yes=t"}, true, ""},
      {{}, false, refusal},
      {{"--yes=false"}, false, refusal},
      {{"--yes", "x"},
       false,
       errorObject("unexpected argument \"x\"; usage: ks instance file delete <instance_id> <file_id> --yes")},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(codeOf(confirmed("instance file delete", c.words, out)), c.ok ? 0 : 2)
        << ::testing::PrintToString(c.words);
    EXPECT_EQ(out.str(), c.err) << ::testing::PrintToString(c.words);
  }
  std::ostringstream out;
  // A value that isn't a boolean fails while the flags are parsed, before confirmation is decided,
  // so the refusal line isn't the one printed. The prefix check leaves the flag listing after the
  // heading open.
  EXPECT_EQ(codeOf(confirmed("instance file delete", {"--yes=maybe"}, out)), 2);
  EXPECT_EQ(out.str().rfind("invalid boolean value \"maybe\" for -yes: parse error\n"
                            "Usage of instance file delete:\n",
                            0),
            0u)
      << out.str();
}

TEST(Confirmation, ByAFlagOfTheCommandsOwnIsAnErrorObjectAndAFailure) {
  std::ostringstream out;
  EXPECT_EQ(codeOf(confirmedByFlag(true, "delete an org", out)), 0);
  EXPECT_EQ(out.str(), "");
  // The flag has already been parsed by the caller, who passes its value and a phrase to complete
  // "refusing to". The exit code is 1, where confirmed() gives 2.
  EXPECT_EQ(codeOf(confirmedByFlag(false, "delete an org", out)), 1);
  EXPECT_EQ(out.str(), errorObject("refusing to delete an org without --yes"));
}

// A temporary folder holding body files.
class BodyFiles : public ::testing::Test {
 protected:
  ks::test::TempDir dir;
  // Each test gets a new fixture, so this starts empty. Within a test it keeps growing, so a test
  // that checks several messages clears it with str("") in between.
  std::ostringstream out;

  Checked<json::Value> required(const std::string& content) {
    // dir.write returns the path of the file it wrote, which becomes the value of --body.
    return requiredBodyFile(updateContext(), {"--body", dir.write("body.json", content)}, out);
  }
};

TEST_F(BodyFiles, NumbersAreKeptDigitForDigitAndKeysSorted) {
  // 1e400 is beyond the range of a double, the 30-digit integer doesn't fit 64 bits, and 1.50
  // would lose its zero if converted. They come back as typed, so the digits must be carried as
  // text.
  auto body = required(
      "{\"total\": 1.50, \"big\": 123456789012345678901234567890, \"id\": 1e400,\n"
      " \"list\": [0.10, -0, 2E+3]}\n");
  ASSERT_TRUE(body) << out.str();
  EXPECT_EQ(compact(*body),
            "{\"big\":123456789012345678901234567890,\"id\":1e400,\"list\":[0.10,-0,2E+3],"
            "\"total\":1.50}");
  EXPECT_EQ(out.str(), "");
}

TEST_F(BodyFiles, LaterDuplicateKeyWins) {
  // The later value replaces the earlier one whole and isn't merged with it: "a" ends as
  // {"y":true} with no trace of 1. The rule also holds for objects inside a list, where x becomes
  // 2.
  auto body = required("{\"a\": 1, \"b\": [{\"x\": 1, \"x\": 2}], \"a\": {\"y\": true}}");
  ASSERT_TRUE(body) << out.str();
  EXPECT_EQ(compact(*body), "{\"a\":{\"y\":true},\"b\":[{\"x\":2}]}");
}

TEST_F(BodyFiles, AcceptedDocuments) {
  // Whitespace after the value, carriage return and tab included, doesn't count as trailing
  // content.
  auto blankLines = required("[1, 2]\n\n\r\n\t \n");
  ASSERT_TRUE(blankLines) << out.str();
  EXPECT_EQ(compact(*blankLines), "[1,2]");
  auto null = required(" null ");
  ASSERT_TRUE(null) << out.str();
  // The check succeeding and the value being null are separate things: a file that says null is a
  // valid body.
  EXPECT_TRUE(null->isNull());
}

TEST_F(BodyFiles, RefusalsArePlainLines) {
  struct Case {
    std::string content;
    std::string reason;
  };
  // Anything but whitespace after the first value is refused, be it a second document or one stray
  // bracket. A file that is empty or blank has no value at all and reports EOF.
  const Case cases[] = {
      {"{\"a\": 1}\n{\"b\": 2}\n", "unexpected trailing content after the JSON value"},
      {"{\"a\": 1} x", "unexpected trailing content after the JSON value"},
      {"[1]]", "unexpected trailing content after the JSON value"},
      {"1 2", "unexpected trailing content after the JSON value"},
      {"", "EOF"},
      {"  \n\n", "EOF"},
  };
  for (const Case& c : cases) {
    out.str("");
    const std::string path = dir.write("body.json", c.content);
    EXPECT_FALSE(requiredBodyFile(updateContext(), {"--body=" + path}, out)) << c.content;
    EXPECT_EQ(out.str(), "parse artifact " + path + ": " + c.reason + "\n") << c.content;
  }
  // The decoder's own syntax text is passed through.
  out.str("");
  EXPECT_FALSE(required("{\"a\": }"));
  // The prefix check stops after the offending character, so the decoder may word the rest as it
  // likes.
  EXPECT_EQ(out.str().rfind("parse artifact " + dir.file("body.json") + ": invalid character '}'", 0), 0u) << out.str();
}

TEST_F(BodyFiles, MissingBlankAndUnreadable) {
  EXPECT_EQ(codeOf(requiredBodyFile(updateContext(), {"--body", "  "}, out)), 2);
  EXPECT_EQ(out.str(), "--body is required\n");

  out.str("");
  // Leaving the flag out gives the same message as a blank value.
  EXPECT_FALSE(requiredBodyFile(updateContext(), {}, out));
  EXPECT_EQ(out.str(), "--body is required\n");

  out.str("");
  const std::string missing = dir.file("missing.json");
  EXPECT_EQ(codeOf(requiredBodyFile(updateContext(), {"--body", missing}, out)), 2);
  // The path appears twice because the system's own "open" message is wrapped in the artifact
  // message.
  EXPECT_EQ(out.str(), "read artifact " + missing + ": open " + missing + ": no such file or directory\n");

  out.str("");
  // The body being optional excuses a blank value, not a path that can't be read. A directory
  // fails in the "read" step, a missing file in the "open" step.
  EXPECT_EQ(codeOf(optionalBodyFile(updateContext(), {"--body", dir.path()}, out)), 2);
  EXPECT_EQ(out.str(), "read artifact " + dir.path() + ": read " + dir.path() + ": is a directory\n");

  // A body is not held to regular files, yet of the devices only a terminal
  // is read: any other is refused before a byte of it is read.
  out.str("");
  EXPECT_EQ(codeOf(optionalBodyFile(updateContext(), {"--body", "/dev/null"}, out)), 2);
  EXPECT_EQ(out.str(), "read artifact /dev/null: read /dev/null: a device, not a regular file or a pipe\n");

  // The value is used as given: only blankness is decided on the trimmed text.
  out.str("");
  // The file exists under the path without the leading space. With the space the path is relative
  // and finds nothing, so an open failure proves that the value wasn't trimmed.
  const std::string spaced = " " + dir.write("b.json", "{}");
  EXPECT_FALSE(requiredBodyFile(updateContext(), {"--body", spaced}, out));
  EXPECT_EQ(out.str().rfind("read artifact " + spaced + ": open " + spaced + ": ", 0), 0u) << out.str();
}

TEST_F(BodyFiles, OptionalBodyDefaultsToAnEmptyObject) {
  // The same blank value that requiredBodyFile refuses gives an empty object here, with nothing
  // written.
  auto body = optionalBodyFile(updateContext(), {"--body", "  "}, out);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->isObject());
  EXPECT_EQ(compact(*body), "{}");
  EXPECT_EQ(out.str(), "");

  auto given = optionalBodyFile(updateContext(), {"--body", dir.write("b.json", "{\"k\": 1}")}, out);
  ASSERT_TRUE(given);
  EXPECT_EQ(compact(*given), "{\"k\":1}");
}

TEST_F(BodyFiles, SurplusWordIsAnErrorObject) {
  // The usage row comes from the context's path, so a command that takes no --body is quoted with
  // its own row.
  EXPECT_EQ(codeOf(optionalBodyFile(contextOf("version"), {"extra"}, out)), 2);
  EXPECT_EQ(out.str(), errorObject("unexpected argument \"extra\"; usage: ks version"));
}

TEST(DecodeJSONDocument, OneValueOnly) {
  EXPECT_EQ(decodeJSONDocument("").error().message(), "EOF");
  EXPECT_EQ(decodeJSONDocument("true false").error().message(), "unexpected trailing content after the JSON value");
  // Two strings need no space between them to count as two values.
  EXPECT_EQ(decodeJSONDocument("\"a\"\"b\"").error().message(), "unexpected trailing content after the JSON value");
  auto v = decodeJSONDocument("\n\"x\"\n");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->str(), "x");
  EXPECT_TRUE(decodeJSONDocument("{}")->isSorted());
}

TEST(DecodeJSONDocument, NestingIsBounded) {
  // This many opening brackets must come back as an error. A decoder that recursed once for each
  // without a limit could run out of stack before returning.
  std::string deep(100000, '[');
  auto v = decodeJSONDocument(deep);
  EXPECT_FALSE(v.ok());
}

TEST(Pagination, QueryAndRefusals) {
  struct Case {
    Words words;
    std::optional<std::string> query;
    std::string err;
  };
  // The query puts limit before page whatever the typed order, and fills in 20 and 1 when they are
  // left out. Page is checked first, so "--page=-4 --limit=500" reports the page alone.
  const Case cases[] = {
      {{}, "?limit=20&page=1", ""},
      {{"--page", "3", "--limit=100"}, "?limit=100&page=3", ""},
      {{"--limit", "1"}, "?limit=1&page=1", ""},
      {{"--page", "0"}, std::nullopt, errorObject("--page must be 1 or greater")},
      {{"--page=-4", "--limit=500"}, std::nullopt, errorObject("--page must be 1 or greater")},
      {{"--limit", "101"}, std::nullopt, errorObject("--limit must be between 1 and 100")},
      {{"--limit", "0"}, std::nullopt, errorObject("--limit must be between 1 and 100")},
      {{"x"}, std::nullopt, errorObject("unexpected argument \"x\"; usage: ks billing ledger [--page N] [--limit N]")},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto query = paginationQuery("billing ledger", c.words, out);
    // A refusal becomes nullopt, so one comparison covers both the query text and its absence.
    EXPECT_EQ(query ? std::optional<std::string>(*query) : std::nullopt, c.query) << ::testing::PrintToString(c.words);
    EXPECT_EQ(codeOf(query), c.query ? 0 : 2) << ::testing::PrintToString(c.words);
    EXPECT_EQ(out.str(), c.err) << ::testing::PrintToString(c.words);
  }
  std::ostringstream out;
  // A word that isn't a number is refused by the flag layer, in plain text with the usage; a
  // number out of range gets an error object instead.
  EXPECT_FALSE(paginationQuery("billing ledger", {"--limit", "ten"}, out));
  EXPECT_EQ(out.str(),
            "invalid value \"ten\" for flag -limit: parse error\n"
            "Usage of billing ledger:\n"
            "  -limit int\n"
            "    \tPage size (1-100) (default 20)\n"
            "  -page int\n"
            "    \tPage number (default 1)\n");
}

TEST(Pagination, CheckBoundsIncludesBothEnds) {
  EXPECT_TRUE(checkBounds("limit", 1, 1, 100).ok());
  EXPECT_TRUE(checkBounds("limit", 100, 1, 100).ok());
  // The name is passed without dashes and the message adds them.
  EXPECT_EQ(checkBounds("limit", 101, 1, 100).message(), "--limit must be between 1 and 100");
  EXPECT_EQ(checkBounds("top-k", -5, 0, 50).message(), "--top-k must be between 0 and 50");
}

TEST(SplitCSV, TrimsAndDropsEmptyItems) {
  // Order and repeated items are kept; only empty ones go. Text with nothing but commas gives an
  // empty list, not a list of empty strings.
  EXPECT_EQ(splitCSV("a,,b,a,"), (Words{"a", "b", "a"}));
  EXPECT_EQ(splitCSV(" x ,\ty\n, "), (Words{"x", "y"}));
  EXPECT_EQ(splitCSV(""), Words{});
  EXPECT_EQ(splitCSV(",,,"), Words{});
}

TEST(RepeatedStringFlag, BlankValueRefusedByTheFlagLayer) {
  std::ostringstream out;
  auto fs = newFlagSet("memory search", out);
  RepeatedStringFlag where;
  fs->Var(where, "where", "Filter (repeatable)");
  EXPECT_EQ(codeOf(parseFlags(*fs, {"--where", "a=1", "--where", "   "}, out)), 2);
  EXPECT_EQ(out.str().rfind("invalid value \"   \" for flag -where: empty value is not allowed\n", 0), 0u) << out.str();
  // The value accepted before the refused one stays in the flag, so a caller must go by the parse
  // result and not by what the flag holds.
  EXPECT_EQ(where.str(), "a=1");
}

TEST(ReferenceAndFlags, BeforeOrAfterTheFlags) {
  // named: --to may name the reference too. It wins once it is not blank;
  // the word it displaces before the flags is passed over, one after them
  // is refused.
  struct Case {
    Words words;
    bool named;
    bool ok;
    std::string ref;
    bool given;
    std::string flag, refusal;
  };
  const std::string row = "ks workflow diff ROW";
  // given tells an empty reference from none: "" before the flags sets it while ref stays empty.
  // After the flags the first word is the reference and the next one is surplus, unless a --to
  // that isn't blank has already named it; then even the first is refused.
  const Case cases[] = {
      {{"wf", "--to", "x"}, false, true, "wf", true, "x", ""},
      {{"--to", "x", "wf"}, false, true, "wf", true, "x", ""},
      {{"--to", "x"}, false, true, "", false, "x", ""},
      {{}, false, true, "", false, "", ""},
      {{"", "--to", "x"}, false, true, "", true, "x", ""},
      {{"wf", "extra"}, false, false, "", false, "", "unexpected argument \"extra\"; usage: " + row},
      {{"--to", "x", "wf", "extra"}, false, false, "", false, "", "unexpected argument \"extra\"; usage: " + row},

      {{"b", "--limit", "3"}, true, true, "b", true, "", ""},
      {{"--limit", "3", "b"}, true, true, "b", true, "", ""},
      {{"--to", "n"}, true, true, "n", true, "n", ""},
      {{"b", "--to", "n"}, true, true, "n", true, "n", ""},
      {{"--to", "  ", "b"}, true, true, "b", true, "  ", ""},
      {{"  ", "--to", "n"}, true, true, "n", true, "n", ""},
      {{}, true, true, "", false, "", ""},
      {{"--to", "n", "b"}, true, false, "", false, "", "unexpected argument \"b\"; usage: " + row},
      {{"--limit", "3", "b", "c"}, true, false, "", false, "", "unexpected argument \"c\"; usage: " + row},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto fs = newFlagSet("workflow diff", out);
    // Binding by reference matters: parsing writes into the flag's own storage, and with named set
    // its address is passed on so that the routine can read the reference from it.
    std::string& to = fs->String("to", "", "target");
    fs->Int("limit", 10, "limit");
    auto r = parseReferenceAndFlags(*fs, c.words, row, out, c.named ? &to : nullptr);
    const std::string label = ::testing::PrintToString(c.words) + (c.named ? " named" : "");
    // The ASSERT guards the reads through r below, which need a successful result.
    ASSERT_EQ(codeOf(r), c.ok ? 0 : 2) << label << out.str();
    if (!c.ok) {
      EXPECT_EQ(out.str(), errorObject(c.refusal)) << label;
      continue;
    }
    EXPECT_EQ(r->ref, c.ref) << label;
    EXPECT_EQ(r->given, c.given) << label;
    // The flag keeps its text as typed: a blank "  " loses to the word "b" as reference but isn't
    // cleared.
    EXPECT_EQ(to, c.flag) << label;
    EXPECT_EQ(out.str(), "") << label;
  }
}

}  // namespace
}  // namespace ks::cli
