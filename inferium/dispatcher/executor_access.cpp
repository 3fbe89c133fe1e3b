#include "inferium/dispatcher/executor_access.hpp"

#include <mutex>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::dispatcher {

namespace {
constexpr const char* unknown_executor_property = "The executor manager has no property named ";

// Stands in for the executor manager's shutdown setting until the manager is part of the build.
std::mutex switch_mutex;
bool shutdown_switch = false;
}  // namespace

std::shared_ptr<host::executor_manager> acquire_executor_manager() { return nullptr; }

core::any_value executor_manager_get_property(const std::string& name) {
  if (name != executor_switch_key) INFERIUM_THROW(unknown_executor_property, name);
  std::lock_guard<std::mutex> lock(switch_mutex);
  return core::make_any_value(shutdown_switch);
}

void executor_manager_set_property(const core::property_map& properties) {
  auto found = properties.find(executor_switch_key);
  if (found == properties.end()) return;
  const bool value = core::any_as_bool(found->second);
  std::lock_guard<std::mutex> lock(switch_mutex);
  shutdown_switch = value;
}

}  // namespace inferium::dispatcher
