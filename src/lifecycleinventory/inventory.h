// The lifecycle inventory: one row for each operation a user can run from the
// command line, with the platform call behind it. It describes the commands;
// no command reads it to decide what to send.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace ks::lifecycleinventory {

// One row: a JSON map of the row's present fields, every value a non-empty
// text. Keys: name, command, surface, kind, method, path, requires,
// description. A field that is absent has no key, so the row prints as its
// present fields only; Value::getString() reads an absent field as "".
using Row = json::Value;

// Every row, in table order, built anew at each call: the caller owns them.
std::vector<Row> LifecycleOperations();

// The first row whose name equals the given name once normalised (trimmed,
// "ks " put in front unless it is already there); nullopt when none does.
std::optional<Row> LifecycleOperation(std::string_view name);

// The non-empty names of all rows, in ascending byte order.
std::vector<std::string> LifecycleOperationNames();

}  // namespace ks::lifecycleinventory
