#pragma once
// The forwarding plugin: one device name with logical device indices 0, 1, ..., each index a
// group of hardware devices in fallback order. Every operation goes through the dispatcher to
// the hardware plugins behind it; the instances that report one physical identity are merged
// into one logical device.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"
#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::dispatcher {

// The plugin's own keys.
inline constexpr const char* forwarding_index_key = device_id_key;                   // logical index
inline constexpr const char* forwarding_call_index_key = internal_device_index_key;  // per-call index
inline constexpr const char* forwarding_registration_key = internal_name_key;
inline constexpr const char* forwarding_fallback_key = device_priorities_key;   // fallback list
inline constexpr const char* forwarding_devices_key = alias_members_key;        // underlying types
inline constexpr const char* forwarding_priorities_key = alias_priorities_key;  // "NAME:priority"
// Asked of every hardware instance: its physical identity.
inline constexpr char forwarding_identity_key[] = "DEVICE_UUID";
// Asked of every hardware device type: its instance ids.
inline constexpr const char* forwarding_instances_key = available_devices_key;
// Prefix of the device that runs one model over a list of devices.
inline constexpr char forwarding_list_prefix[] = "HETERO:";
static_assert(text_length(forwarding_identity_key) == 11 && text_length(forwarding_list_prefix) == 7);

using device_group = std::vector<std::string>;

class forwarding_plugin final : public plugin_interface {
 public:
  forwarding_plugin();

  compiled_model_ptr compile_model_with_context(const model_ptr& model, const core::property_map& properties,
                                                const device_context_handle& context) override;
  compiled_model_ptr compile_model(const model_ptr& model, const core::property_map& properties) override;
  void set_property(const core::property_map& properties) override;
  core::any_value get_property(const std::string& name, const core::property_map& arguments) const override;
  device_context_handle create_context(const core::property_map& properties) override;
  device_context_handle get_default_context(const core::property_map& properties) override;
  compiled_model_ptr import_model_with_context(std::istream& stream, const device_context_handle& context,
                                               const core::property_map& properties) override;
  compiled_model_ptr import_model(std::istream& stream, const core::property_map& properties) override;
  query_result query_model(const model_ptr& model, const core::property_map& properties) const override;

  // Configuration store.
  std::uint64_t device_index_from_properties(const core::property_map& properties) const;
  // Empty when nothing is configured for the device key nor for every device.
  core::any_value find_configured_property(const std::string& name, const std::string& device_key) const;
  bool has_configured_property(const std::string& name, const std::string& device_key) const;
  // The properties to send to a hardware device.
  core::property_map build_device_config(const std::string& device,
                                         const core::property_map& properties) const;

  // Device groups.
  std::vector<device_group> get_device_groups() const;
  std::string get_fallback_device(std::uint64_t index) const;
  std::string get_primary_device(std::uint64_t index) const;

  std::uint64_t default_device_index() const { return default_device_index_; }
  std::vector<std::string> device_order() const;

 private:
  std::shared_ptr<plugin_dispatcher> core_or_fail() const;
  compiled_model_ptr wrap_compiled(const compiled_model_handle& compiled,
                                   const core::property_map& properties);
  device_context_handle wrap_compiled_model_context(const compiled_model_handle& compiled,
                                                    const core::property_map& properties) const;
  void compute_groups_locked(const std::shared_ptr<plugin_dispatcher>& core) const;

  std::atomic<std::uint64_t> default_device_index_{0};
  std::vector<std::string> device_order_;
  std::unordered_set<std::string> underlying_devices_;
  mutable std::unordered_map<std::string, core::property_map> device_config_store_;
  mutable std::mutex config_mutex_;
  // Taken before config_mutex_ whenever both are held; also guards the devices and their order.
  mutable std::mutex groups_mutex_;
  mutable std::vector<device_group> cached_groups_;
  mutable std::atomic<bool> groups_valid_{false};
};

bool has_device_index(const core::property_map& properties);
// Removes the own keys; with `extract`, returns the device-properties entries for the devices of
// the fallback list, keyed by the device text after the prefix.
core::property_map strip_own_properties(core::property_map& properties, bool extract);
core::property_map extract_device_properties(const core::property_map& properties,
                                             const std::vector<std::string>& devices);

}  // namespace inferium::dispatcher
