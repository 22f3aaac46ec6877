#include "lifecycleinventory/inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/strings.h"
#include "usage/usage_table.h"
#include "json/json.h"
#include "lifecycleinventory/normalize.h"

namespace ks::lifecycleinventory {
namespace {

std::string field(const Row& row, const char* key) { return row.getString(key); }

std::map<std::string, int> countBy(const std::vector<Row>& rows, const char* key) {
  std::map<std::string, int> n;
  for (const Row& r : rows)
    if (r.has(key)) n[field(r, key)]++;
  return n;
}

TEST(LifecycleInventory, TableShape) {
  auto rows = LifecycleOperations();
  ASSERT_EQ(rows.size(), 120u);
  EXPECT_EQ(field(rows[0], "name"), "ks version");
  EXPECT_EQ(field(rows[19], "name"), "ks workflow create");
  EXPECT_EQ(field(rows[76], "name"), "ks run list --instance");
  EXPECT_EQ(field(rows[119], "name"), "ks view-serving test");

  std::set<std::string> names;
  size_t fields = 0;
  for (const Row& r : rows) {
    ASSERT_TRUE(r.isObject());
    ASSERT_TRUE(r.isSorted());
    names.insert(field(r, "name"));
    EXPECT_EQ(field(r, "surface"), "cli");
    EXPECT_TRUE(startsWith(field(r, "name"), "ks ")) << field(r, "name");
    // A field is present with a non-empty text or not at all.
    for (const auto& m : r.members()) {
      EXPECT_TRUE(m.value.isString()) << m.key;
      EXPECT_FALSE(m.value.str().empty()) << field(r, "name") << " " << m.key;
    }
    EXPECT_EQ(r.has("method"), r.has("path")) << field(r, "name");
    if (r.has("command")) {
      EXPECT_TRUE(startsWith(field(r, "command"), "ks ")) << field(r, "name");
    }
    fields += r.size();
  }
  EXPECT_EQ(names.size(), 120u);
  EXPECT_EQ(fields, 665u);

  EXPECT_EQ(countBy(rows, "kind"), (std::map<std::string, int>{{"read", 56},
                                                               {"write", 43},
                                                               {"local", 15},
                                                               {"NotImplemented", 4},
                                                               {"auth", 1},
                                                               {"write local", 1}}));
  EXPECT_EQ(countBy(rows, "method"),
            (std::map<std::string, int>{{"GET", 55}, {"POST", 35}, {"DELETE", 5}, {"PATCH", 4}, {"PUT", 1}}));
  EXPECT_EQ(countBy(rows, "requires"), (std::map<std::string, int>{{"--yes", 4}}));
  int commands = 0, descriptions = 0, api = 0, billing = 0, auth = 0;
  for (const Row& r : rows) {
    commands += r.has("command");
    descriptions += r.has("description");
    std::string p = field(r, "path");
    api += startsWith(p, "/api/");
    billing += startsWith(p, "/billing/api/");
    auth += startsWith(p, "/auth/");
  }
  EXPECT_EQ(commands, 38);
  EXPECT_EQ(descriptions, 63);
  EXPECT_EQ(api, 90);
  EXPECT_EQ(billing, 9);
  EXPECT_EQ(auth, 1);
}

TEST(LifecycleInventory, NoRowsForUnlistedGroups) {
  for (const Row& r : LifecycleOperations()) {
    std::string group = split(field(r, "name"), " ")[1];
    for (const char* g : {"org", "eval", "evals", "trace", "setup", "surface"}) EXPECT_NE(group, g);
  }
  for (const char* n : {"ks auth assume", "ks mcp serve", "ks mcp", "ks workflow check-schemas", "ks memory schemas",
                        "ks profile revision get", "ks environment set-precondition"})
    EXPECT_FALSE(LifecycleOperation(n)) << n;
}

// Rows whose usage line is the usage table's own line must carry exactly it,
// so a change of the usage table shows up here.
TEST(LifecycleInventory, CommandsFromTheUsageTable) {
  for (int n : {5, 71, 72, 73, 87, 89, 90, 91, 92, 93, 94, 95, 96, 97, 99, 103, 105, 110, 112, 113, 114, 115, 117}) {
    Row r = LifecycleOperations()[n - 1];
    std::string path = field(r, "name").substr(3);
    ASSERT_FALSE(usage::Lookup(path).empty()) << path;
    EXPECT_EQ(field(r, "command"), usage::Lookup(path)) << n;
  }
  EXPECT_EQ(field(LifecycleOperations()[4], "command"), "ks api-resources [--output json|table]");
}

TEST(LifecycleInventory, RowsAsPrinted) {
  auto row = LifecycleOperation("workflow delete");
  ASSERT_TRUE(row);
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
  EXPECT_EQ(normalizeLifecycleName("ks"), "ks ks");
  EXPECT_EQ(normalizeLifecycleName(" ks x "), "ks x");
  EXPECT_EQ(normalizeLifecycleName("ksx"), "ks ksx");
  EXPECT_EQ(normalizeLifecycleName("Run  List"), "ks Run  List");
}

TEST(LifecycleInventory, Names) {
  auto names = LifecycleOperationNames();
  ASSERT_EQ(names.size(), 120u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const auto& n : names) EXPECT_FALSE(n.empty());
  EXPECT_EQ(names[0], "ks --version");
  EXPECT_EQ(names[1], "ks api-resources");
  EXPECT_EQ(names[2], "ks auth configure");
  EXPECT_EQ(names.back(), "ks workflow versions");
}

TEST(LifecycleInventory, EachCallOwnsItsRows) {
  auto first = LifecycleOperations();
  first[19].set("name", "changed");
  first[19].erase("path");
  first.erase(first.begin());
  auto second = LifecycleOperations();
  ASSERT_EQ(second.size(), 120u);
  EXPECT_EQ(field(second[19], "name"), "ks workflow create");
  EXPECT_EQ(field(second[19], "path"), "/api/workflows");
  auto found = LifecycleOperation("workflow create");
  ASSERT_TRUE(found);
  found->set("kind", "local");
  EXPECT_EQ(field(*LifecycleOperation("workflow create"), "kind"), "write");
}

}  // namespace
}  // namespace ks::lifecycleinventory
