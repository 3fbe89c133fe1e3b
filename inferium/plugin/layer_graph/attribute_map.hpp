#pragma once
// A map that holds at most one value per data type: the key is the type's run-time identity and
// the value a copy of any copyable type. The maps of the layer passes hold one or two values, so
// the entries sit in a short list searched by identity.

#include <any>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "inferium/plugin/layer_graph/fatal_error.hpp"

namespace inferium::transformations {

class attribute_map {
 public:
  // The value stored under the identity, or null.
  std::any* find(const std::type_index& type) {
    for (auto& entry : entries_) {
      if (entry.first == type) return &entry.second;
    }
    return nullptr;
  }
  const std::any* find(const std::type_index& type) const {
    for (const auto& entry : entries_) {
      if (entry.first == type) return &entry.second;
    }
    return nullptr;
  }
  // Stores the value unless one is stored under the identity; true when stored.
  bool emplace(const std::type_index& type, std::any value) {
    if (find(type) != nullptr) return false;
    entries_.emplace_back(type, std::move(value));
    return true;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::type_index, std::any>> entries_;
};

// The stored T; ends the process when the map holds no value under T's identity; null when the
// value stored there is of another type.
template <typename T>
T* attribute_get(attribute_map& map) {
  std::any* found = map.find(std::type_index(typeid(T)));
  if (found == nullptr) INFERIUM_FATAL("attribute present", "no attribute of the requested type");
  return std::any_cast<T>(found);
}

template <typename T>
const T* attribute_get_const(const attribute_map& map) {
  const std::any* found = map.find(std::type_index(typeid(T)));
  if (found == nullptr) INFERIUM_FATAL("attribute present", "no attribute of the requested type");
  return std::any_cast<T>(found);
}

// True when the map holds a value under T's identity.
template <typename T>
bool attribute_present(const attribute_map& map) {
  return map.find(std::type_index(typeid(T))) != nullptr;
}

// Stores `value` under T's identity; a second value of one type ends the process.
template <typename T>
void attribute_insert(attribute_map& map, T value) {
  if (!map.emplace(std::type_index(typeid(T)), std::any(std::move(value)))) {
    INFERIUM_FATAL("attribute absent", "an attribute of this type is already stored");
  }
}

}  // namespace inferium::transformations
