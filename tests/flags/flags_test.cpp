/*
 * Checks command-line flag parsing, the usage report and duration text against exact values and
 * messages. Flags are defined on a FlagSet first, and parse then writes into the storage bound at
 * definition, so the tests read results through those references rather than from a return value.
 * What parsing leaves over comes back from args, while faults and usage go to the stream given at
 * construction, here a string stream that can be compared. Most tests are tables run row by row.
 * The duration tests call the parser and formatter directly, and the last one ties them back to a
 * flag.
 */
#include "flags/flags.h"

#include "base/strings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ks::flags {
namespace {

using Words = std::vector<std::string>;
using namespace std::chrono_literals;

// A set with one flag of each kind, as commands define them.
struct Fixture {
  // Declared before the flag set because members are built in declaration order, and the set goes
  // on writing to this stream in later calls.
  std::ostringstream out;
  FlagSet fs{"workflow list", out};
  // Each defining call returns a reference to the flag's storage, already holding the default, so
  // a later parse shows up here without any lookup.
  std::string& body = fs.String("body", "", "JSON body file");
  bool& yes = fs.Bool("yes", false, "Confirm destructive operation");
  int64_t& limit = fs.Int("limit", 20, "Page size (1-100)");
  Duration& wait = fs.Dur("wait", 0s, "How long to wait");
  // Var takes an object the caller owns instead of handing out storage, so this flag has to be
  // registered in the constructor body.
  RepeatedString files;
  Fixture() { fs.Var(files, "file", "File to upload (repeatable)"); }
};

TEST(FlagSetParse, AcceptedForms) {
  struct Case {
    Words words;
    std::string body;
    bool yes;
    int64_t limit;
    Words rest;
  };
  // Integers follow their prefix: 0x1f is 31, 010 is octal and gives 8, -0b11 is -3, and a single
  // underscore may separate digits. Only the first equals sign splits name from value, so
  // -body=a=b yields "a=b". A double dash that ends the flags is dropped from the rest, but a lone
  // dash is kept.
  const Case cases[] = {
      {{}, "", false, 20, {}},
      {{"-body", "b.json"}, "b.json", false, 20, {}},
      {{"--body", "b.json"}, "b.json", false, 20, {}},
      {{"--body=b.json"}, "b.json", false, 20, {}},
      {{"-body=a=b"}, "a=b", false, 20, {}},
      {{"--body="}, "", false, 20, {}},
      // A value word is taken even when it looks like a flag.
      {{"--body", "--yes"}, "--yes", false, 20, {}},
      {{"--yes"}, "", true, 20, {}},
      {{"-yes", "x"}, "", true, 20, {"x"}},
      // A boolean never takes the next word as its value.
      {{"--yes", "false"}, "", true, 20, {"false"}},
      {{"--limit", "5", "--yes"}, "", true, 5, {}},
      {{"--limit=0x1f"}, "", false, 31, {}},
      {{"--limit=010"}, "", false, 8, {}},
      {{"--limit=-0b11"}, "", false, -3, {}},
      {{"--limit=1_000"}, "", false, 1000, {}},
      {{"--limit=+7"}, "", false, 7, {}},
      // Parsing stops at the first positional word, "-" alone or "--".
      {{"abc", "--yes"}, "", false, 20, {"abc", "--yes"}},
      {{"-", "--yes"}, "", false, 20, {"-", "--yes"}},
      {{"--", "--yes"}, "", false, 20, {"--yes"}},
      {{"--yes", "--", "--", "x"}, "", true, 20, {"--", "x"}},
      {{""}, "", false, 20, {""}},
  };
  for (const Case& c : cases) {
    // A new set for every row, so a value parsed by one row cannot pass for the default expected
    // by the next.
    Fixture f;
    Error e = f.fs.parse(c.words);
    // Prints the words quoted, which tells a row with no words from a row with one empty word.
    std::string label = ::testing::PrintToString(c.words);
    ASSERT_TRUE(e.ok()) << label << ": " << e.message();
    EXPECT_EQ(f.body, c.body) << label;
    EXPECT_EQ(f.yes, c.yes) << label;
    EXPECT_EQ(f.limit, c.limit) << label;
    EXPECT_EQ(f.fs.args(), c.rest) << label;
    // A successful parse must print nothing, neither a message nor usage.
    EXPECT_EQ(f.out.str(), "") << label;
  }
}

TEST(FlagSetParse, BooleanSpellings) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    Fixture f;
    ASSERT_TRUE(f.fs.parse({std::string("--yes=") + t}).ok()) << t;
    EXPECT_TRUE(f.yes) << t;
  }
  for (const char* t : {"0", "f", "F", "false", "FALSE", "False"}) {
    Fixture f;
    // Starts from true, the opposite of the default, so the check below proves that the parse
    // wrote false.
    f.yes = true;
    ASSERT_TRUE(f.fs.parse({std::string("-yes=") + t}).ok()) << t;
    EXPECT_FALSE(f.yes) << t;
  }
}

TEST(FlagSetParse, FaultsWriteMessageThenUsage) {
  struct Case {
    Words words;
    std::string message;
  };
  // Messages name the flag with one dash however it was typed. 09 fails because the leading zero
  // makes it octal, 0x has no digits after its prefix, and 9223372036854775808 is one above the
  // largest 64-bit integer, which is reported as out of range instead of a parse error.
  const Case cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"--limit"}, "flag needs an argument: -limit"},
      {{"--body"}, "flag needs an argument: -body"},
      {{"--limit", "ten"}, "invalid value \"ten\" for flag -limit: parse error"},
      {{"--limit="}, "invalid value \"\" for flag -limit: parse error"},
      {{"--limit=0x"}, "invalid value \"0x\" for flag -limit: parse error"},
      {{"--limit=09"}, "invalid value \"09\" for flag -limit: parse error"},
      {{"--limit=1__0"}, "invalid value \"1__0\" for flag -limit: parse error"},
      {{"--limit=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -limit: value out of range"},
      {{"--limit=-9223372036854775809"}, "invalid value \"-9223372036854775809\" for flag -limit: value out of range"},
      {{"--yes=maybe"}, "invalid boolean value \"maybe\" for -yes: parse error"},
      {{"--yes="}, "invalid boolean value \"\" for -yes: parse error"},
      {{"--wait", "10"}, "invalid value \"10\" for flag -wait: parse error"},
      {{"--file", "  "}, "invalid value \"  \" for flag -file: empty value is not allowed"},
      {{"--body\n", "x"}, "flag provided but not defined: -body\n"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    Fixture f;
    Error e = f.fs.parse(c.words);
    ASSERT_FALSE(e.ok()) << c.message;
    EXPECT_EQ(e.message(), c.message);
    EXPECT_FALSE(helpRequested(e));
    // The printed line escapes what the user typed, so it stays one line.
    const std::string out = f.out.str();
    // The error object keeps the raw text and only the printed copy is escaped; the row with a
    // newline in the flag name is where the two differ.
    const std::string line = escapeControls(c.message) + "\n";
    EXPECT_EQ(out.substr(0, line.size()), line);
    // Only the head of the usage is compared. The body flag leads because flags are listed by
    // name.
    const std::string usage = "Usage of workflow list:\n  -body string\n";
    EXPECT_EQ(out.substr(line.size(), usage.size()), usage) << c.message;
  }
}

TEST(FlagSetParse, LargestAndSmallestInts) {
  Fixture f;
  ASSERT_TRUE(f.fs.parse({"--limit=9223372036854775807"}).ok());
  EXPECT_EQ(f.limit, INT64_MAX);
  // The smallest value has a magnitude one above the largest, so it cannot be read as a positive
  // int64 and then negated.
  ASSERT_TRUE(f.fs.parse({"--limit=-9223372036854775808"}).ok());
  EXPECT_EQ(f.limit, INT64_MIN);
  ASSERT_TRUE(f.fs.parse({"--limit=0x7FFFFFFFFFFFFFFF"}).ok());
  EXPECT_EQ(f.limit, INT64_MAX);
}

TEST(FlagSetParse, HelpWhenNotDefined) {
  // Help comes back as a failed parse, so callers need helpRequested to tell it from a real fault.
  // It is recognised with an attached value too, as in --h=1.
  for (const char* word : {"-h", "--help", "-help", "--h=1"}) {
    Fixture f;
    Error e = f.fs.parse({word, "x"});
    ASSERT_FALSE(e.ok()) << word;
    EXPECT_EQ(e.message(), "flag: help requested");
    EXPECT_TRUE(helpRequested(e));
    EXPECT_EQ(f.out.str().rfind("Usage of workflow list:\n", 0), 0u) << word;
  }
  std::ostringstream out;
  FlagSet fs("x", out);
  // Once a command defines its own help flag, the word is an ordinary boolean and parse succeeds.
  bool& help = fs.Bool("help", false, "Show help");
  ASSERT_TRUE(fs.parse({"--help"}).ok());
  EXPECT_TRUE(help);
}

TEST(FlagSetParse, RepeatedValuesAndIsSet) {
  Fixture f;
  // The padded file name is stored trimmed. Passing --yes=false repeats the default yet still
  // counts as set, since isSet records that a flag was given, not that its value changed.
  ASSERT_TRUE(f.fs.parse({"--file", " a.pdf ", "--file=b.pdf", "--yes=false", "rest"}).ok());
  EXPECT_EQ(f.files.values(), (Words{"a.pdf", "b.pdf"}));
  EXPECT_EQ(f.files.str(), "a.pdf,b.pdf");
  EXPECT_TRUE(f.fs.isSet("file"));
  EXPECT_TRUE(f.fs.isSet("yes"));
  EXPECT_FALSE(f.fs.isSet("limit"));
  EXPECT_TRUE(f.fs.isDefined("limit"));
  EXPECT_FALSE(f.fs.isDefined("nope"));
  EXPECT_EQ(f.fs.nArg(), 1u);
  EXPECT_EQ(f.fs.arg(0), "rest");
  // An index past the last positional word gives an empty string, so callers need not check the
  // count first.
  EXPECT_EQ(f.fs.arg(1), "");
}

TEST(FlagSetUsage, DefaultsReport) {
  std::ostringstream out;
  FlagSet fs("instance file upload", out);
  fs.String("zeta", "", "Empty default");
  // The backquoted word replaces the type name after the flag, and the quotes around it are
  // removed from the description.
  fs.String("name", "a \"b\"", "Display `label` of the file");
  fs.Bool("y", false, "Short boolean");
  fs.Bool("copy-config", true, "Copy the configuration");
  fs.Int("page", 1, "Page number");
  fs.Int("offset", 0, "Offset");
  fs.Int("n", 3, "Count");
  fs.Dur("timeout", 90s, "Wait up to");
  fs.Dur("poll", 0s, "Poll interval\nsecond line");
  RepeatedString where;
  fs.Var(where, "where", "Filter (repeatable)");
  fs.usage();
  // Sorted by name, not by definition: zeta is defined first and printed last. Defaults that are
  // empty, false or zero are left out, and a one-letter boolean shares its line with its
  // description.
  EXPECT_EQ(out.str(),
            "Usage of instance file upload:\n"
            "  -copy-config\n"
            "    \tCopy the configuration (default true)\n"
            "  -n int\n"
            "    \tCount (default 3)\n"
            "  -name label\n"
            "    \tDisplay label of the file (default \"a \\\"b\\\"\")\n"
            "  -offset int\n"
            "    \tOffset\n"
            "  -page int\n"
            "    \tPage number (default 1)\n"
            "  -poll duration\n"
            "    \tPoll interval\n"
            "    \tsecond line\n"
            "  -timeout duration\n"
            "    \tWait up to (default 1m30s)\n"
            "  -where value\n"
            "    \tFilter (repeatable)\n"
            "  -y\tShort boolean\n"
            "  -zeta string\n"
            "    \tEmpty default\n");
}

TEST(FlagSetUsage, BadDefinitionsAreProgrammingFaults) {
  std::ostringstream out;
  FlagSet fs("deploy status", out);
  fs.Bool("yes", false, "");
  EXPECT_THROW(fs.String("yes", "", ""), std::logic_error);
  // The redefinition message is written to the stream before the throw, so it is visible even if
  // the exception is not reported.
  EXPECT_EQ(out.str(), "deploy status flag redefined: yes\n");
  // Parsing strips leading dashes and splits at the equals sign, so neither of these names could
  // be matched by a typed word.
  EXPECT_THROW(fs.Bool("-x", false, ""), std::logic_error);
  EXPECT_THROW(fs.Bool("a=b", false, ""), std::logic_error);
}

TEST(Duration, ParsesGoNotation) {
  struct Case {
    const char* text;
    Duration want;
  };
  // Both UTF-8 forms of the micro prefix are accepted, the micro sign and the Greek letter mu.
  // Digits finer than a nanosecond are cut off, not rounded: 1.0000000019s gives 1000000001ns.
  // Zero is the one number allowed without a unit.
  const Case cases[] = {
      {"10m", 10min},
      {"1.5s", 1500ms},
      {"90s", 90s},
      {"300ms", 300ms},
      {"1h30m", 90min},
      {"-2s", -2s},
      {"+5s", 5s},
      {"0", 0s},
      {"-0", 0s},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"2\xC2\xB5s", 2us},
      {"2\xCE\xBCs", 2us},
      {".5h", 30min},
      {"1.s", 1s},
      {"0.000000001s", 1ns},
      {"1.0000000019s", 1000000001ns},
      {"9223372036854775807ns", Duration(INT64_MAX)},
      {"-9223372036854775808ns", Duration(INT64_MIN)},
  };
  for (const Case& c : cases) {
    auto r = parseDuration(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->count(), c.want.count()) << c.text;
  }
}

TEST(Duration, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A unit runs up to the next digit or dot, so a trailing space becomes part of it. 3000000h is
  // about 1.08e19 ns, above the limit of about 9.22e18. The doubled row adds 2^63 twice, a sum
  // that would wrap to zero in unsigned 64-bit arithmetic and must still be refused.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"10", "time: missing unit in duration \"10\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {".s", "time: invalid duration \".s\""},
      {"s", "time: invalid duration \"s\""},
      {"1s ", "time: unknown unit \"s \" in duration \"1s \""},
      {"3\xC3\xA9", "time: unknown unit \"\\xc3\\xa9\" in duration \"3\\xc3\\xa9\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  for (const Case& c : cases) {
    auto r = parseDuration(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(Duration, Formats) {
  struct Case {
    Duration d;
    const char* text;
  };
  // Below one second the largest fitting unit is used with a fraction, so 2200us prints as 2.2ms.
  // From a minute up the smaller parts stay even when zero, as in 10m0s.
  const Case cases[] = {
      {0s, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {300ms, "300ms"},
      {2200us, "2.2ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {10min, "10m0s"},
      {90min, "1h30m0s"},
      {-1500ms, "-1.5s"},
      {3h + 1ns, "3h0m0.000000001s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.d), c.text);
  // What is printed reads back as the same value.
  for (const Case& c : cases) EXPECT_EQ(parseDuration(formatDuration(c.d))->count(), c.d.count());
}

TEST(Duration, FlagTakesGoNotation) {
  Fixture f;
  ASSERT_TRUE(f.fs.parse({"--wait", "1.5s"}).ok());
  EXPECT_EQ(f.wait, 1500ms);
  // A second parse on the same set replaces the earlier 1.5s.
  ASSERT_TRUE(f.fs.parse({"--wait=10m"}).ok());
  EXPECT_EQ(f.wait, 10min);
}

}  // namespace
}  // namespace ks::flags
