#pragma once
// Text form of a property map for comparisons in tests: "key=value" pairs in key order,
// separated by ';', each value in its own text form.

#include <string>

#include "inferium/core/any_value.hpp"

namespace inferium::dispatcher {}
namespace inferium::testing {
using namespace inferium::dispatcher;

inline std::string map_text(const core::property_map& map) {
  std::string text;
  for (const auto& [key, value] : map) {
    if (!text.empty()) text += ';';
    text += key + "=" + core::any_as_string(value);
  }
  return text;
}

// A map of text values from "key=value" pairs.
inline core::property_map text_map(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  core::property_map map;
  for (const auto& [key, value] : pairs) map.emplace(key, core::any_value(value));
  return map;
}

}  // namespace inferium::testing
