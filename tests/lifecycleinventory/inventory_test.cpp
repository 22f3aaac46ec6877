/*
 * Compares the table of lifecycle operations with the command data it has to mirror, and checks
 * lookup by name. LifecycleOperations gives the rows in the order of test::inventoryLines, so an
 * index into one serves for the other, while LifecycleOperationNames gives the same names sorted.
 * LifecycleOperation first brings the asked name to the form "ks ..." and then wants an exact
 * match. What these calls return belongs to the caller, who may change it without touching later
 * results.
 */
#include "lifecycleinventory/inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/strings.h"
#include "usage/usage_table.h"
#include "json/json.h"
#include "lifecycleinventory/normalize.h"
#include "command_data.h"

namespace ks::lifecycleinventory {
namespace {

std::string field(const Row& row, const char* key) { return row.getString(key); }

// The rows are the data's inventory lines, in their order, each field present
// with a non-empty text or not at all.
TEST(LifecycleInventory, TableShape) {
  auto rows = LifecycleOperations();
  const auto lines = test::inventoryLines();
  // An ASSERT, because the loop below indexes lines with the positions of rows.
  ASSERT_EQ(rows.size(), lines.size());

  // Collects the names so that the size check after the loop can show that no two rows share one.
  std::set<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const test::CommandLine& line = lines[i];
    ASSERT_TRUE(r.isObject());
    ASSERT_TRUE(r.isSorted());
    names.insert(field(r, "name"));
    EXPECT_EQ(field(r, "surface"), "cli");
    EXPECT_TRUE(startsWith(field(r, "name"), "ks ")) << field(r, "name");
    for (const auto& m : r.members()) {
      EXPECT_TRUE(m.value.isString()) << m.key;
      EXPECT_FALSE(m.value.str().empty()) << field(r, "name") << " " << m.key;
    }
    // An HTTP method and its path come together or not at all; a row for a command with no backend
    // call has neither.
    EXPECT_EQ(r.has("method"), r.has("path")) << field(r, "name");
    if (r.has("command")) {
      EXPECT_TRUE(startsWith(field(r, "command"), "ks ")) << field(r, "name");
    }
    // What the row should hold, built from the data line. Fields the line leaves empty are taken
    // out again below, so the comparison of the two maps also fails when a row carries a field it
    // should not have.
    std::map<std::string, std::string> want = {{"name", line.name()},
                                               {"surface", "cli"},
                                               {"kind", line.kind},
                                               {"method", line.method},
                                               {"path", line.backendPath},
                                               {"command", line.commandText()},
                                               {"requires", line.requiresFlag},
                                               {"description", line.description}};
    std::erase_if(want, [](const auto& kv) { return kv.second.empty(); });
    std::map<std::string, std::string> got;
    // A value that is no string is replaced by a marker, so that it shows up as a difference in
    // the comparison instead of being read as text.
    for (const auto& m : r.members()) got[m.key] = m.value.isString() ? std::string(m.value.str()) : "(not a text)";
    EXPECT_EQ(got, want) << line.path;
  }
  EXPECT_EQ(names.size(), rows.size());
}

TEST(LifecycleInventory, NoRowsForUnlistedGroups) {
  for (const Row& r : LifecycleOperations()) {
    // The word after "ks" is the group: "ks workflow delete" splits into ks, workflow, delete and
    // gives workflow. This relies on names starting with "ks ", which TableShape checks.
    std::string group = split(field(r, "name"), " ")[1];
    for (const char* g : {"org", "eval", "evals", "trace", "setup", "surface"}) EXPECT_NE(group, g);
  }
  for (const char* n : {"ks auth assume", "ks mcp serve", "ks mcp", "ks workflow check-schemas", "ks memory schemas",
                        "ks profile revision get", "ks environment set-precondition"})
    EXPECT_FALSE(LifecycleOperation(n)) << n;
  // Nor under a path the data leaves out.
  for (const Row& r : LifecycleOperations()) EXPECT_FALSE(test::leftOutOfInventory(field(r, "name").substr(3)));
}

// Rows whose usage line is the usage table's own line carry exactly it, so a
// change of the usage table shows up in them.
TEST(LifecycleInventory, CommandsFromTheUsageTable) {
  const auto rows = LifecycleOperations();
  int fromUsage = 0;
  for (const test::CommandLine& line : test::inventoryLines()) {
    // Only lines marked "usage" take their text from the usage table; the others are compared with
    // their own text in TableShape.
    if (line.command != "usage") continue;
    ++fromUsage;
    ASSERT_FALSE(usage::Lookup(line.path).empty()) << line.path;
    EXPECT_EQ(field(rows[test::inventoryIndex(line.name())], "command"), usage::Lookup(line.path)) << line.path;
  }
  // Without this the test would pass with nothing compared if no line were marked "usage" any
  // more.
  EXPECT_GT(fromUsage, 0);
  EXPECT_EQ(field(*LifecycleOperation("api-resources"), "command"), "ks api-resources [--output json|table]");
}

TEST(LifecycleInventory, RowsAsPrinted) {
  auto row = LifecycleOperation("workflow delete");
  ASSERT_TRUE(row);
  // The whole text is compared, so key order, indent and the final newline count. The row has no
  // command or description, and such fields are left out, not printed as empty texts.
  EXPECT_EQ(*json::encode(*row),
            "{\n"
            "  \"kind\": \"write\",\n"
            "  \"method\": \"DELETE\",\n"
            "  \"name\": \"ks workflow delete\",\n"
            "  \"path\": \"/api/workflows/{definition_id}\",\n"
            "  \"requires\": \"--yes\",\n"
            "  \"surface\": \"cli\"\n"
            "}\n");

  row = LifecycleOperation("ks auth login");
  ASSERT_TRUE(row);
  EXPECT_EQ(field(*row, "kind"), "write");
  EXPECT_FALSE(row->has("method"));
  EXPECT_FALSE(row->has("path"));

  // A row can stand for more than one endpoint; its path is then a single text with "or" between
  // them, so it can't be used as a URL as it is.
  row = LifecycleOperation("ks workflow update");
  ASSERT_TRUE(row);
  EXPECT_EQ(field(*row, "path"), "/api/workflows/{workflow_slug}/display-name or /api/workflows/{definition_id}");
  row = LifecycleOperation("ks memory retract-run");
  ASSERT_TRUE(row);
  EXPECT_EQ(field(*row, "command"), "ks memory retract-run plan|apply <workflow> <run_id> --reason \"<why>\"");
  row = LifecycleOperation("ks environment init");
  ASSERT_TRUE(row);
  EXPECT_EQ(field(*row, "kind"), "write local");
  EXPECT_EQ(field(*row, "method"), "GET");
  EXPECT_EQ(field(*row, "command"), "ks environment init [--out DIR] [--force]");
}

TEST(LifecycleInventory, Lookup) {
  struct Case {
    const char* name;
    const char* found;  // nullptr: no row
  };
  // Space around the name is dropped and a missing "ks " is added, but case and inner spaces must
  // match. "run list" finds nothing because the rows are named with their flag, as in "ks run list
  // --instance".
  const Case cases[] = {
      {"workflow create", "ks workflow create"},
      {"  ks workflow create ", "ks workflow create"},
      {"ks workflow create", "ks workflow create"},
      {"\tworkflow create\n", "ks workflow create"},
      {"run list --instance", "ks run list --instance"},
      {"ks run list --workflow", "ks run list --workflow"},
      {"help --json", "ks help --json"},
      {"--version", "ks --version"},
      {"run list", nullptr},
      {"ks run list", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"ks", nullptr},
      {"KS workflow create", nullptr},
      {"ks Workflow create", nullptr},
      {"ks workflow  create", nullptr},
      {"ks  workflow create", nullptr},
  };
  for (const Case& c : cases) {
    auto row = LifecycleOperation(c.name);
    if (!c.found) {
      EXPECT_FALSE(row) << "'" << c.name << "'";
      continue;
    }
    ASSERT_TRUE(row) << "'" << c.name << "'";
    EXPECT_EQ(field(*row, "name"), c.found);
  }
}

TEST(LifecycleInventory, NormalizeName) {
  EXPECT_EQ(normalizeLifecycleName(""), "");
  EXPECT_EQ(normalizeLifecycleName(" \t "), "");
  // The prefix looked for is "ks " with its space, so a bare "ks" counts as a command name and
  // gets the prefix as well. That is why looking up "ks" finds no row.
  EXPECT_EQ(normalizeLifecycleName("ks"), "ks ks");
  EXPECT_EQ(normalizeLifecycleName(" ks x "), "ks x");
  EXPECT_EQ(normalizeLifecycleName("ksx"), "ks ksx");
  EXPECT_EQ(normalizeLifecycleName("Run  List"), "ks Run  List");
}

TEST(LifecycleInventory, Names) {
  auto names = LifecycleOperationNames();
  std::vector<std::string> want;
  for (const test::CommandLine& line : test::inventoryLines()) want.push_back(line.name());
  // The data lines come in inventory order, the names sorted, so the expected list is sorted
  // before the two are compared.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // In a sorted list equal names stand side by side, so finding no equal neighbours means there
  // are no duplicates.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const auto& n : names) EXPECT_FALSE(n.empty());
}

TEST(LifecycleInventory, EachCallOwnsItsRows) {
  const std::size_t create = test::inventoryIndex("ks workflow create");
  auto first = LifecycleOperations();
  ASSERT_LT(create, first.size());
  // Changes a field, removes one and drops a whole row. If the rows were shared between calls, the
  // second table would show it in its size or in this row.
  first[create].set("name", "changed");
  first[create].erase("path");
  first.erase(first.begin());
  auto second = LifecycleOperations();
  ASSERT_EQ(second.size(), test::inventoryLines().size());
  EXPECT_EQ(field(second[create], "name"), "ks workflow create");
  EXPECT_EQ(field(second[create], "path"), "/api/workflows");
  auto found = LifecycleOperation("workflow create");
  ASSERT_TRUE(found);
  // The row from a single lookup must be a copy too: the next lookup still has to say "write".
  found->set("kind", "local");
  EXPECT_EQ(field(*LifecycleOperation("workflow create"), "kind"), "write");
}

}  // namespace
}  // namespace ks::lifecycleinventory
