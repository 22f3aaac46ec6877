// The usage table: command path -> one-line grammar. Plain data, read by the
// help layer, the argument checks and the operation inventory.
#pragma once

#include <string_view>
#include <vector>

namespace ks::usage {

struct Row {
  std::string_view path;  // e.g. "workflow version-diff"
  std::string_view row;   // e.g. "ks workflow version-diff <definition_id> --from <version_a> --to <version_b>"
};

// Every row, in the table's order.
const std::vector<Row>& Rows();
// The row for a path, "" when the table has none.
std::string_view Lookup(std::string_view path);
// The legacy table (consulted only by the surplus-positional check).
std::string_view LegacyLookup(std::string_view path);

}  // namespace ks::usage
