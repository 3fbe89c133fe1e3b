#pragma once
// A map that holds at most one value per data type: the key is the type's run-time identity and
// the value a copy of any copyable type.

#include <any>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "inferium/transformations/layer_graph/fatal_error.hpp"

namespace inferium::transformations {

class attribute_map {
 public:
  attribute_map() {
    values_.max_load_factor(1.0f);
    values_.rehash(8);
  }

  std::unordered_map<std::type_index, std::any>& values() { return values_; }
  const std::unordered_map<std::type_index, std::any>& values() const { return values_; }

 private:
  std::unordered_map<std::type_index, std::any> values_;
};

// The stored T; ends the process when the map holds no value under T's identity; null when the
// value stored there is of another type.
template <typename T>
T* attribute_get(attribute_map& map) {
  auto found = map.values().find(std::type_index(typeid(T)));
  if (found == map.values().end()) INFERIUM_FATAL("attribute present", "no attribute of the requested type");
  return std::any_cast<T>(&found->second);
}

template <typename T>
const T* attribute_get_const(const attribute_map& map) {
  auto found = map.values().find(std::type_index(typeid(T)));
  if (found == map.values().end()) INFERIUM_FATAL("attribute present", "no attribute of the requested type");
  return std::any_cast<T>(&found->second);
}

// True when the map holds a value under T's identity.
template <typename T>
bool attribute_present(const attribute_map& map) {
  return map.values().count(std::type_index(typeid(T))) != 0;
}

// Stores `value` under T's identity; a second value of one type ends the process.
template <typename T>
void attribute_insert(attribute_map& map, T value) {
  auto inserted = map.values().emplace(std::type_index(typeid(T)), std::any(std::move(value)));
  if (!inserted.second) INFERIUM_FATAL("attribute absent", "an attribute of this type is already stored");
}

}  // namespace inferium::transformations
