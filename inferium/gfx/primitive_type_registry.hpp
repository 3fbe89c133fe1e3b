#pragma once
// The process-wide registry of device-side primitive types: each type's name paired with the
// identity handle that primitives of the type store as their type.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace inferium::gfx {

// Identity of a primitive type: the address of a tag object that the type owns. Two primitives are
// of one type when their stored handles are equal.
using primitive_type_handle = const void*;

class primitive_type_registry {
 public:
  // Keeps its own copy of the name. False, and the registry unchanged, for a name that is already
  // registered or for a null handle.
  bool add(const std::string& name, primitive_type_handle handle);
  // The handle registered under the name, or null.
  primitive_type_handle find(const std::string& name) const;
  std::size_t size() const;
  // The registered names, in the order they were added.
  std::vector<std::string> names_in_order() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, primitive_type_handle> by_name_;
  std::vector<std::string> order_;
};

// The one registry of the process; usable during library load (built on first use).
primitive_type_registry& primitive_type_registry_instance();

inline bool primitive_type_registry_add(primitive_type_registry& registry, const std::string& name,
                                        primitive_type_handle handle) {
  return registry.add(name, handle);
}

}  // namespace inferium::gfx
