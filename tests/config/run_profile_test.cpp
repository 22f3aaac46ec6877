// The run's profile: one read of the file per run, kept answers (errors too),
// writes through the store seen at the next ask, warnings held for the first
// ask that may print them.
#include <sys/stat.h>

#include "config/context.h"
#include "config/fixture.h"

namespace ks::config::test {
namespace {

class RunProfileTest : public ConfigFixture {
 protected:
  Context run(const std::string& name = "qa") {
    Context ctx;
    ctx.env = &env;
    return WithStore(ctx, store(name));
  }
  void writeQA(const std::string& token) {
    writePrivate("home/.kestrova/ks/profiles/qa.json",
                 R"({"base_url":"https://qa.example","token":")" + token + R"("})");
  }
  static std::string tokenOf(const Context& ctx) {
    auto p = ProfileFrom(ctx);
    return p ? p->Token : "error: " + p.error().message();
  }
};

TEST_F(RunProfileTest, TheFileIsReadOnceUntilTheStoreWritesIt) {
  writeQA("first");
  Context ctx = run();
  EXPECT_EQ(tokenOf(ctx), "first");
  writeQA("changed-behind-our-back");
  EXPECT_EQ(tokenOf(ctx), "first");
  EXPECT_EQ(tokenOf(WithTimeout(ctx, std::chrono::seconds(1))), "first");  // copies share the run's profile

  // A write through any copy of the run's store is seen at the next ask.
  auto saved = StoreFrom(ctx).WithOrg("").Save(complete("https://qa.example", "written-by-login"));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(tokenOf(ctx), "written-by-login");

  // A new store is a new run's profile.
  EXPECT_EQ(tokenOf(WithStore(ctx, store("qa"))), "written-by-login");
  writeQA("next-run");
  EXPECT_EQ(tokenOf(run()), "next-run");

  // Without a run's profile (a context assembled by hand) every ask reads.
  Context bare;
  bare.env = &env;
  bare.store = store("qa");
  EXPECT_EQ(tokenOf(bare), "next-run");
  writeQA("again");
  EXPECT_EQ(tokenOf(bare), "again");
}

TEST_F(RunProfileTest, AnErrorIsKeptLikeAProfile) {
  tmp.write("home/.kestrova/ks/profiles/qa.json", "{oops");
  Context ctx = run();
  const std::string first = tokenOf(ctx);
  EXPECT_EQ(first.rfind("error: parse profile " + profilePath("qa") + ": ", 0), 0u) << first;
  writeQA("repaired");
  EXPECT_EQ(tokenOf(ctx), first);
  EXPECT_EQ(tokenOf(run()), "repaired");
  EXPECT_EQ(takeWarnings(), "");
}

TEST_F(RunProfileTest, WarningsWaitForTheFirstAskThatMayPrintThem) {
  writeQA("t");
  ASSERT_EQ(::chmod(profilePath("qa").c_str(), 0666), 0);
  const std::string loose = "ks: warning: profile file " + profilePath("qa") +
                            " is writable by group or others; restrict it with: chmod 600 " + profilePath("qa") + "\n";
  Context ctx = run();
  auto quiet = QuietProfileFrom(ctx);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->Token, "t");
  EXPECT_EQ(takeWarnings(), "");
  EXPECT_EQ(tokenOf(ctx), "t");
  EXPECT_EQ(takeWarnings(), loose);
  EXPECT_EQ(tokenOf(ctx), "t");
  ASSERT_TRUE(QuietProfileFrom(ctx).ok());
  EXPECT_EQ(takeWarnings(), "");

  // A load after a write prints nothing the run has printed already.
  ASSERT_TRUE(StoreFrom(ctx).SaveTo(profilePath("qa"), complete("https://qa.example", "t2")).ok());
  ASSERT_EQ(::chmod(profilePath("qa").c_str(), 0666), 0);
  EXPECT_EQ(tokenOf(ctx), "t2");
  EXPECT_EQ(takeWarnings(), "");

  // A run that never asks loudly prints nothing.
  ASSERT_TRUE(QuietProfileFrom(run()).ok());
  EXPECT_EQ(takeWarnings(), "");
}

}  // namespace
}  // namespace ks::config::test
