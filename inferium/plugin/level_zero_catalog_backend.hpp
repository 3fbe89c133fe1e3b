#pragma once
// The Level Zero back-end as the device catalog sees it: a lister over the back-end's device
// discovery and the device it finds, keyed by the device's platform name.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/level_zero/level_zero_device.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/plugin/device_lister.hpp"

namespace inferium::plugin {

class level_zero_catalog_device final : public backend_device {
 public:
  explicit level_zero_catalog_device(std::shared_ptr<level_zero::level_zero_device> device);

  std::string device_name() const override;
  std::string get_full_name() const override;
  device_id16 get_id16() const override;
  device_id8 get_id8() const override;
  // The sub-device id and the slice count.
  std::uint32_t get_value_a() const override;
  std::uint32_t get_value_b() const override;
  // Allocated and total device memory.
  std::uint64_t get_number_a() const override;
  std::uint64_t get_number_b() const override;
  // The PCI address: domain, bus, device, function.
  device_quad get_quad_info() const override;
  // 0 for an integrated device, 1 for a discrete one.
  std::uint32_t get_kind() const override;
  device_type_rates get_type_rates() const override;
  void update_config(const option_set& options) override;
  void create_device_tensor(core::tensor_handle& result, std::shared_ptr<void> context,
                            core::element_type type, const core::static_shape& shape,
                            const option_set& options, std::int32_t tensor_kind, std::int32_t memory_kind,
                            std::uint64_t handle) const override;
  void create_host_tensor(core::tensor_handle& result, std::shared_ptr<void> context, core::element_type type,
                          const core::static_shape& shape, const option_set& options) const override;

  const std::shared_ptr<level_zero::level_zero_device>& device() const { return device_; }

 private:
  std::shared_ptr<level_zero::level_zero_device> device_;
};

class level_zero_catalog_lister final : public device_lister {
 public:
  // Runs the back-end's discovery. A machine where discovery fails (no driver, no device) gets a
  // lister without devices; the failure is logged at level 1.
  explicit level_zero_catalog_lister(const option_set& options);

  std::shared_ptr<backend_device> get_device(const std::string& id) const override;
  std::shared_ptr<backend_device> get_default_device() const override;
  std::vector<std::string> list_device_ids() const override;
  // The driver version.
  std::uint32_t backend_value() const override;
  std::string backend_name() const override;
  // Mutable graphs, the command-queue extension and the device LUID.
  bool has_feature_a() const override;
  bool has_feature_b() const override;
  bool has_feature_c() const override;
  // The Level Zero back-end brings no options of its own.
  void register_options(option_registry& registry) override;
  std::uint64_t native_handle() const override;
  void update_config(const option_set& options) override;

  // Empty when discovery failed.
  const std::shared_ptr<level_zero::level_zero_device_lister>& lister() const { return lister_; }

 private:
  level_zero::logger log_;
  std::shared_ptr<level_zero::level_zero_device_lister> lister_;
  std::map<std::string, std::shared_ptr<level_zero_catalog_device>> devices_;
};

}  // namespace inferium::plugin
