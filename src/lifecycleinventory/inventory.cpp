/*
 * Turns the table of entries into JSON rows and answers lookups over them. Nothing is cached here:
 * a lookup by name or a list of names has LifecycleOperations build every row again through
 * buildRow, then works on those fresh rows. The asked name goes through normalizeLifecycleName
 * first, so it is compared with "ks " in front.
 */
#include "lifecycleinventory/inventory.h"

#include <algorithm>

#include "base/strings.h"
#include "usage/usage_table.h"
#include "lifecycleinventory/entries.h"
#include "lifecycleinventory/normalize.h"

namespace ks::lifecycleinventory {
namespace {

void setIfPresent(Row& row, const char* key, std::string_view value) {
  if (!value.empty()) row.set(key, std::string(value));
}

Row buildRow(const Entry& e) {
  Row row = Row::object();
  row.set("name", std::string(e.name));
  row.set("surface", "cli");
  row.set("kind", std::string(e.kind));
  setIfPresent(row, "method", e.method);
  setIfPresent(row, "path", e.path);
  if (e.commandFromUsage) {
    std::string_view path = e.name;
    // The usage table is asked without the leading "ks ": an entry named "ks a b" is looked up as
    // "a b".
    if (startsWith(path, "ks ")) path.remove_prefix(3);
    setIfPresent(row, "command", usage::Lookup(path));
  } else {
    setIfPresent(row, "command", e.command);
  }
  if (e.needsYes) row.set("requires", "--yes");
  setIfPresent(row, "description", e.description);
  return row;
}

}  // namespace

std::string normalizeLifecycleName(std::string_view name) {
  std::string n = trim(name);
  if (n.empty() || startsWith(n, "ks ")) return n;
  return "ks " + n;
}

std::vector<Row> LifecycleOperations() {
  std::vector<Row> rows;
  const auto table = entries();
  rows.reserve(table.size());
  for (const Entry& e : table) rows.push_back(buildRow(e));
  return rows;
}

std::optional<Row> LifecycleOperation(std::string_view name) {
  const std::string want = normalizeLifecycleName(name);
  // The rows belong to a temporary that lives until the loop ends, so the match can be moved out
  // instead of copied.
  for (Row& row : LifecycleOperations())
    if (const Row* n = row.find("name"); n && n->isString() && n->str() == want) return std::move(row);
  return std::nullopt;
}

std::vector<std::string> LifecycleOperationNames() {
  std::vector<std::string> names;
  for (const Row& row : LifecycleOperations()) {
    std::string n = row.getString("name");
    if (!n.empty()) names.push_back(std::move(n));
  }
  // Equal names stay as repeats; sorting does not merge them.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ks::lifecycleinventory
