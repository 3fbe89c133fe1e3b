#include "inferium/dispatcher/executor_access.hpp"

#include <string_view>

#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/host/executor/executor_manager.hpp"

namespace inferium::dispatcher {

static_assert(std::string_view(executor_switch_key) == host::executor_manager_shutdown_key);

std::shared_ptr<host::executor_manager> acquire_executor_manager() {
  return host::executor_manager_instance();
}

core::any_value executor_manager_get_property(const std::string& name) {
  return host::executor_manager_instance()->get_property(name);
}

void executor_manager_set_property(const core::property_map& properties) {
  host::executor_manager_instance()->set_property(properties);
}

}  // namespace inferium::dispatcher
