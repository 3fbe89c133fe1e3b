#include "inferium/gfx/primitive_type_registry.hpp"

namespace inferium::gfx {

bool primitive_type_registry::add(const std::string& name, primitive_type_handle handle) {
  if (handle == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!by_name_.emplace(name, handle).second) return false;
  order_.push_back(name);
  return true;
}

primitive_type_handle primitive_type_registry::find(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : found->second;
}

std::size_t primitive_type_registry::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return by_name_.size();
}

std::vector<std::string> primitive_type_registry::names_in_order() const {
  std::lock_guard<std::mutex> guard(lock_);
  return order_;
}

primitive_type_registry& primitive_type_registry_instance() {
  // Built on first use, so that registrations in any object of the library find it during load.
  static primitive_type_registry registry;
  return registry;
}

}  // namespace inferium::gfx
