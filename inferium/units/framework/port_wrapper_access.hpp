#pragma once
// Access to the shared wrapper of a port: the first unit that asks for a wrapper of a type on a
// port creates and registers it, later requests get the same object.

#include <memory>
#include <type_traits>
#include <utility>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// Status of a unit that could not reach a port's memory (no wrapper could be made or registered).
inline constexpr unit_run_status port_wrapper_unavailable = -9;

template <class Wrapper>
std::shared_ptr<Wrapper> wrap_unit_port(unit_device* device, std::weak_ptr<unit_port> port) {
  unit_support_services* services = installed_unit_support_services();
  if (!services) return nullptr;
  if (std::shared_ptr<port_wrapper> found = services->find_wrapper(port, Wrapper::code)) {
    return std::dynamic_pointer_cast<Wrapper>(found);
  }
  std::shared_ptr<Wrapper> created;
  if constexpr (std::is_constructible_v<Wrapper, std::weak_ptr<unit_port>>) {
    (void)device;
    created = std::make_shared<Wrapper>(std::move(port));
  } else {
    created = std::make_shared<Wrapper>(device, std::move(port));
  }
  if (services->register_wrapper(created, Wrapper::code) < 0) return nullptr;
  return created;
}

// Maps a wrapper's memory for reading (0) or writing (1).
inline unit_result_value<port_mapping> map_port_wrapper(const std::shared_ptr<port_wrapper>& wrapper,
                                                        std::int32_t access) {
  unit_support_services* services = installed_unit_support_services();
  if (!services || !wrapper) return {port_wrapper_unavailable, std::nullopt};
  return services->map_wrapper(wrapper, access);
}

inline unit_run_status unmap_port_wrapper(const port_mapping& mapping) {
  unit_support_services* services = installed_unit_support_services();
  return services ? services->unmap_wrapper(mapping) : port_wrapper_unavailable;
}

}  // namespace inferium::units
