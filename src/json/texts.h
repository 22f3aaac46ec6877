// An array of texts, the commonest list in the program's answers (command
// lists, hints, topics, capability names).
#pragma once

#include <initializer_list>
#include <string_view>

#include "json/json.h"

namespace ks::json {

// The texts in order: any range of std::string, std::string_view or
// const char*, or a braced list of them.
template <class Range>
Value texts(const Range& items) {
  Value a = Value::array();
  for (const auto& t : items) a.push(std::string_view(t));
  return a;
}

inline Value texts(std::initializer_list<std::string_view> items) {
  Value a = Value::array();
  for (std::string_view t : items) a.push(t);
  return a;
}

}  // namespace ks::json
