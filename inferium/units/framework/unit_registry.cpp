#include "inferium/units/framework/unit_registry.hpp"

#include <algorithm>
#include <new>

namespace inferium::units {

unit_registry& unit_registry_instance() {
  static unit_registry registry;
  return registry;
}

shared_unit_registry& shared_unit_registry_instance() {
  static shared_unit_registry registry;
  return registry;
}

std::string registry_key_normalize(std::string_view key) {
  if (key.find("::") == 0) return std::string(key.substr(2));
  return std::string(key);
}

unit_registration register_unit_factory(std::string_view key, unit_factory factory,
                                        std::string_view source_path) {
  return unit_registry_insert(unit_registry_instance(), key, factory, source_path);
}

unit_registration register_shared_unit_factory(std::string_view key, shared_unit_factory factory,
                                               std::string_view source_path) {
  return unit_registry_insert(shared_unit_registry_instance(), key, factory, source_path);
}

std::unique_ptr<processing_unit> create_unit(std::string_view key) {
  unit_registry& registry = unit_registry_instance();
  unit_factory factory;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.factories.find(registry_key_normalize(key));
    if (it == registry.factories.end()) return nullptr;
    factory = it->second;
  }
  // The factory runs outside the lock: a unit's constructor may look up other units.
  try {
    return factory ? factory() : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

program_entry_base::~program_entry_base() = default;

std::unique_ptr<program_entry_base> create_shared_unit(std::string_view key,
                                                       std::shared_ptr<unit_program_store> store) {
  shared_unit_registry& registry = shared_unit_registry_instance();
  shared_unit_factory factory;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.factories.find(registry_key_normalize(key));
    if (it == registry.factories.end()) return nullptr;
    factory = it->second;
  }
  try {
    return factory ? factory(std::move(store)) : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string unit_source_path(std::string_view key) {
  unit_registry& registry = unit_registry_instance();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.source_paths.find(registry_key_normalize(key));
  return it == registry.source_paths.end() ? std::string() : it->second;
}

std::vector<std::string> shared_unit_keys() {
  shared_unit_registry& registry = shared_unit_registry_instance();
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [key, factory] : registry.factories) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> registered_unit_keys() {
  unit_registry& registry = unit_registry_instance();
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [key, factory] : registry.factories) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace inferium::units
