#pragma once
// The Level Zero device of the device plugin's catalog and the lister that discovers it: name,
// identifiers, PCI address, memory, the operations-per-second table, and the device-memory
// tensors it creates.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"
#include "inferium/level_zero/device_state.hpp"
#include "inferium/level_zero/graph_extension_wrapper.hpp"
#include "inferium/level_zero/level_zero_infer_request.hpp"

namespace inferium::level_zero {

// Platform names by device id; the default is the text of an unset platform option.
inline constexpr std::string_view platform_name_a = "3720";
inline constexpr std::string_view platform_name_b = "4000";
inline constexpr std::string_view default_platform_name = "AUTO_DETECT";
inline constexpr std::array<uint32_t, 3> known_device_ids = {0x7d1d, 0x643e, 0xad1d};
static_assert(platform_name_a.size() == 4 && platform_name_b.size() == 4 &&
              default_platform_name.size() == 11);

// Drivers above this version report a computed operations-per-second table.
inline constexpr uint32_t first_driver_with_ops_table = 2465;
// Extension names the memory and support queries look for.
inline constexpr std::string_view device_memory_ext_name = ZE_GRAPH_EXT_NAME;
inline constexpr std::string_view large_memory_ext_name = "ZE_extension_large_mem";
inline constexpr std::string_view mutable_graph_ext_name = "ZE_extension_graph_mut";
static_assert(device_memory_ext_name.size() == 18);
static_assert(large_memory_ext_name.size() == 22 && mutable_graph_ext_name.size() == 22);

std::string platform_name_for_device_id(uint32_t device_id);

class level_zero_device {
 public:
  explicit level_zero_device(std::shared_ptr<level_zero_device_state> state);
  level_zero_device(const level_zero_device&) = delete;
  level_zero_device& operator=(const level_zero_device&) = delete;

  std::string name() const;
  std::array<uint8_t, 16> uuid() const;
  std::array<uint8_t, 8> luid() const;
  std::array<uint32_t, 4> pci_address() const;
  uint32_t sub_device_id() const { return properties_.subdeviceId; }
  uint32_t slice_count() const { return properties_.numSlices; }
  std::string platform_name() const { return platform_name_for_device_id(properties_.deviceId); }
  std::map<core::element_type, float> operations_per_second() const { return ops_table_; }
  uint64_t allocated_memory() const;
  uint64_t total_memory() const;
  void update_log_level(int32_t level) { log_.level = level; }

  std::shared_ptr<device_memory_tensor> create_device_tensor(std::shared_ptr<void> context,
                                                             core::element_type type,
                                                             core::static_shape shape, int32_t log_level,
                                                             uint32_t role, uint32_t kind,
                                                             void* shared_handle) const;
  std::shared_ptr<host_memory_tensor> create_host_tensor(std::shared_ptr<void> context,
                                                         core::element_type type, core::static_shape shape,
                                                         int32_t log_level) const;
  // An inference request of `model` on this device, with the request's option values.
  std::shared_ptr<level_zero_infer_request> create_infer_request(
      std::shared_ptr<device_executable_model> model, const request_options& options) const;

  const std::shared_ptr<level_zero_device_state>& state() const { return state_; }
  const ze_device_properties_t& properties() const { return properties_; }
  const ze_pci_ext_properties_t& pci_properties() const { return pci_; }
  std::weak_ptr<level_zero_device> self;

 private:
  ze_graph_memory_query_t query_memory(int line) const;

  std::shared_ptr<level_zero_device_state> state_;
  ze_device_properties_t properties_{};
  ze_pci_ext_properties_t pci_{};
  ze_device_luid_ext_properties_t luid_{};
  std::map<core::element_type, float> ops_table_;
  logger log_;
};

class level_zero_device_lister {
 public:
  // Runs discovery; its failures propagate.
  level_zero_device_lister();

  std::shared_ptr<level_zero_device> device() const;
  std::vector<std::string> device_names() const;
  ze_context_handle_t context() const { return state_->context; }
  uint32_t driver_version() const { return state_->driver_properties.driverVersion; }
  uint32_t graph_extension_version() const { return state_->graph_extension->version; }
  static std::string_view backend_name() { return "LEVEL0"; }
  bool supports_mutable_graphs() const;
  bool supports_queue_extension() const;
  bool supports_device_luid() const;
  void update_log_level(int32_t level);
  const std::shared_ptr<level_zero_device_state>& state() const { return state_; }

 private:
  bool has_extension(std::string_view name, uint32_t version) const;
  logger log_;
  std::shared_ptr<level_zero_device_state> state_;
  std::map<std::string, std::shared_ptr<level_zero_device>> devices_;
};

}  // namespace inferium::level_zero
