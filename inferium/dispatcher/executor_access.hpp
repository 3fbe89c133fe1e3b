#pragma once
// The dispatcher's and the plugins' access to the process-wide executor manager.

#include <memory>
#include <string>

#include "inferium/core/any_value.hpp"

namespace inferium::host {
class executor_manager;
}

namespace inferium::dispatcher {

// The process-wide manager, shared.
std::shared_ptr<host::executor_manager> acquire_executor_manager();
// The manager's answer for one property name.
core::any_value executor_manager_get_property(const std::string& name);
// Hands a property map to the manager.
void executor_manager_set_property(const core::property_map& properties);

}  // namespace inferium::dispatcher
