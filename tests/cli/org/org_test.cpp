#include "cli/group_fixture.h"

namespace ks::test {
namespace {

class OrgTest : public GroupTest {
 protected:
  OrgTest() : GroupTest("org") {}
};

TEST_F(OrgTest, RequestsPerSubCommand) {
  const RequestCase cases[] = {
      {{"list"}, "GET", "/api/organizations", ""},
      {{"get", "a/b c"}, "GET", "/api/organizations/a%2Fb%20c", ""},
      {{"update", "o", "--url", "", "--name", "N"}, "PATCH", "/api/organizations/o", R"({"name":"N","url":""})"},
      {{"delete", "o", "--yes"}, "DELETE", "/api/organizations/o", ""},
      {{"invite", "o", "--email", "a", "--email", "b"},
       "POST",
       "/api/organizations/o/invites",
       R"({"email":"a","emails":["a","b"]})"},
      {{"invite", "o", "--email", "a", "--note", " hi "},
       "POST",
       "/api/organizations/o/invites",
       R"({"email":"a","emails":["a"],"note":"hi"})"},
      {{"invites", "o"}, "GET", "/api/organizations/o/invites", ""},
      {{"invite-resend", "o", "i"}, "POST", "/api/organizations/o/invites/i/resend", ""},
      {{"invite-cancel", "o", "i"}, "DELETE", "/api/organizations/o/invites/i", ""},
      {{"members", "o"}, "GET", "/api/organizations/o/members", ""},
      {{"member-role", "o", "u", "--role", " superuser "},
       "PATCH",
       "/api/organizations/o/members/u",
       R"({"role":"superuser"})"},
      {{"member-remove", "o", "u", "--yes"}, "DELETE", "/api/organizations/o/members/u", ""},
  };
  expectRequests(cases);  // each with the profile's token
}

TEST_F(OrgTest, RefusalsSendNothing) {
  const RefusalCase cases[] = {
      {{}, 1, usageLineOf("org")},
      {{"list", "x"}, 2, "unexpected argument \"x\"; usage: ks org list"},
      {{"get"}, 1, "usage: ks org get <org_id>"},
      {{"get", "help"}, 1, "usage: ks org get <org_id>"},
      {{"get", "o", "x"}, 2, "unexpected argument \"x\"; usage: ks org get <org_id>"},
      {{"get", ".."}, 1, "invalid path segment \"..\""},
      {{"invite-cancel", "o", "."}, 1, "invalid path segment \".\""},
      {{"invite-resend", "o"}, 1, "usage: ks org invite-resend <org_id> <invite_id>"},
      {{"delete", "o"}, 1, "refusing to delete an org without --yes"},
      {{"member-remove", "o", "u"}, 1, "refusing to remove a member without --yes"},
      {{"invite"}, 1, "usage: ks org invite <org_id> --email <email> [--email <email> ...] [--note <text>]"},
      {{"invite", "o"}, 1, "usage: ks org invite <org_id> --email <email> [--email <email> ...]"},
      {{"member-role", "o", "u", "--role", " "},
       1,
       "usage: ks org member-role <org_id> <user_id> --role member|admin|owner"},
      {{"update", "o"},
       1,
       "nothing to update: pass at least one of --name/--email/--description/--url/--billing-email"},
      {{"update", "o", "x"},
       2,
       "unexpected argument \"x\"; usage: ks org update <org_id> [--name <n>] [--email <e>] [--description <d>] [--url "
       "<u>] [--billing-email <e>]"},
      {{"frob"}, 1, "unknown org command: frob"},
  };
  expectRefusals(cases);
  RunResult r = ks({"invite", "o", "--email", ""});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(OrgTest, FailedRepliesAndTheServiceBase) {
  fake.on("GET", "/api/organizations", test::Reply{401, R"({"error":"nope"})", "application/json", {}});
  RunResult r = ks({"list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(documents(r.err).size(), 1u);
  fake.on("GET", "/api/organizations", json(404, R"({"detail":"Not Found"})"));
  r = ks({"list"});
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].find("status_code")->numberText(), "404");

  h.writeProfile("dev", R"({"base_url":"https://nowhere.invalid/workflow","token":"tok"})");
  h.setEnv("KS_MESSAGING_BACKEND_URL", fake.url() + "/id//");
  fake.clear();
  r = ks({"get", "o"});
  EXPECT_EQ(fake.last().target, "/id/api/organizations/o");
}

TEST_F(OrgTest, Help) {
  RunResult r = h.run({"org", "-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(usageLineOf("org") + "\n", 0), 0u);
  EXPECT_NE(r.out.find("# list pending invites (ids for resend/cancel)"), std::string::npos);
  EXPECT_NE(r.out.find("with /workflow stripped.\n"), std::string::npos);
}

}  // namespace
}  // namespace ks::test
