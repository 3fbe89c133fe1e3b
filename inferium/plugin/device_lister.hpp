#pragma once
// What the device catalog asks of a device back-end: a lister that finds the back-end's devices
// and answers for the back-end as a whole, and the devices it hands out. One lister per back-end
// kind; the catalog keeps the first one that found a device.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/plugin/options/option_registry.hpp"
#include "inferium/plugin/options/option_set.hpp"

namespace inferium::plugin {

using device_id16 = std::array<std::uint8_t, 16>;
using device_id8 = std::array<std::uint8_t, 8>;
using device_quad = std::array<std::uint32_t, 4>;
using device_type_rates = std::map<core::element_type, float>;

class backend_device {
 public:
  virtual ~backend_device() = default;
  // The device id: the key under which its lister keeps it.
  virtual std::string device_name() const = 0;
  virtual std::string get_full_name() const = 0;
  virtual device_id16 get_id16() const = 0;
  virtual device_id8 get_id8() const = 0;
  virtual std::uint32_t get_value_a() const = 0;
  virtual std::uint32_t get_value_b() const = 0;
  virtual std::uint64_t get_number_a() const = 0;
  virtual std::uint64_t get_number_b() const = 0;
  virtual device_quad get_quad_info() const = 0;
  virtual std::uint32_t get_kind() const = 0;
  virtual device_type_rates get_type_rates() const = 0;
  // Takes the log level (and whatever else the device reads) from an option set.
  virtual void update_config(const option_set& options) = 0;
  // A tensor in device-usable memory; `context` is kept alive by the tensor. `handle` is an
  // opaque memory id, used only with memory kind 1 and never read as an address here.
  virtual void create_device_tensor(core::tensor_handle& result, std::shared_ptr<void> context,
                                    core::element_type type, const core::static_shape& shape,
                                    const option_set& options, std::int32_t tensor_kind,
                                    std::int32_t memory_kind, std::uint64_t handle) const = 0;
  virtual void create_host_tensor(core::tensor_handle& result, std::shared_ptr<void> context,
                                  core::element_type type, const core::static_shape& shape,
                                  const option_set& options) const = 0;
};

class device_lister {
 public:
  virtual ~device_lister() = default;
  // The device of that id, or empty.
  virtual std::shared_ptr<backend_device> get_device(const std::string& id) const = 0;
  // The first device in id order, or empty.
  virtual std::shared_ptr<backend_device> get_default_device() const = 0;
  // Every device id, in the lister's order.
  virtual std::vector<std::string> list_device_ids() const = 0;
  virtual std::uint32_t backend_value() const = 0;
  virtual std::string backend_name() const = 0;
  virtual bool has_feature_a() const = 0;
  virtual bool has_feature_b() const = 0;
  virtual bool has_feature_c() const = 0;
  // Lets the back-end add its own options to the plugin's registry.
  virtual void register_options(option_registry& registry) = 0;
  // The back-end's opaque native handle (the Level Zero context for Level Zero).
  virtual std::uint64_t native_handle() const = 0;
  virtual void update_config(const option_set& options) = 0;
};

// Back-end kinds the catalog knows. Only kind 0 has a lister.
inline constexpr std::int32_t level_zero_backend_kind = 0;

// Makes the lister of one back-end kind from the plugin's option set.
using device_lister_maker = std::function<std::shared_ptr<device_lister>(const option_set& options)>;

// The lister maker of a kind: the one set with set_device_lister_maker, else the built-in one
// (Level Zero for kind 0), else empty.
device_lister_maker find_device_lister_maker(std::int32_t kind);
// Replaces the maker of a kind for the whole process (an empty maker restores the built-in one)
// and returns the one it replaces. Tests use it to stand other device sets in for a back-end.
device_lister_maker set_device_lister_maker(std::int32_t kind, device_lister_maker maker);

}  // namespace inferium::plugin
