#pragma once
// The second device plugin ("GFX"): the devices the enumeration reports, one configuration per
// device, the plugin-level properties and, built once on first use, one context per device; it
// compiles, imports and queries models, answers properties and estimates batch sizes.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "inferium/dispatcher/plugin_interface.hpp"
#include "inferium/gfx/gfx_device.hpp"
#include "inferium/gfx/gfx_values.hpp"
#include "inferium/gfx/second_plugin_context.hpp"

namespace inferium::gfx {

inline constexpr const char* default_device_id_text = "0";
inline constexpr const char* build_version_key = "GFX_BUILDV";
static_assert(std::char_traits<char>::length(build_version_key) == 10);

class second_device_plugin final : public dispatcher::plugin_interface {
 public:
  second_device_plugin();
  ~second_device_plugin() override;

  dispatcher::compiled_model_ptr compile_model_with_context(
      const dispatcher::model_ptr& model, const core::property_map& properties,
      const dispatcher::device_context_handle& context) override;
  dispatcher::compiled_model_ptr compile_model(const dispatcher::model_ptr& model,
                                               const core::property_map& properties) override;
  void set_property(const core::property_map& properties) override;
  core::any_value get_property(const std::string& name, const core::property_map& arguments) const override;
  dispatcher::device_context_handle create_context(const core::property_map& parameters) override;
  dispatcher::device_context_handle get_default_context(const core::property_map& parameters) override;
  dispatcher::compiled_model_ptr import_model_with_context(std::istream& stream,
                                                           const dispatcher::device_context_handle& context,
                                                           const core::property_map& properties) override;
  dispatcher::compiled_model_ptr import_model(std::istream& stream,
                                              const core::property_map& properties) override;
  dispatcher::query_result query_model(const dispatcher::model_ptr& model,
                                       const core::property_map& properties) const override;

  // Builds the contexts once (a failed build is tried again by the next call) and returns a copy.
  context_map init_once() const;
  std::shared_ptr<second_plugin_context> get_device_context(const std::string& id) const;
  std::string device_id_from_properties(const core::property_map& properties) const;
  static std::string device_id_in_properties(const core::property_map& properties);
  std::shared_ptr<graph::model> prepare_model_copy(
      const std::shared_ptr<graph::model>& model, const device_config& config,
      const std::shared_ptr<second_plugin_context>& context) const;
  core::any_value get_device_property(const std::string& name, const core::property_map& arguments) const;

  const gfx_device_map& devices() const { return devices_; }
  std::string default_device_id() const;
  // A copy of the device's configuration; the standard out-of-range error for an unknown id.
  device_config device_config_for(const std::string& id) const;
  const core::property_map& plugin_properties() const { return plugin_properties_; }
  void add_device_runtime_entry(core::property_map& map) const;

  std::int32_t batch_limit_estimate(const core::property_map& arguments) const;
  std::int32_t optimal_batch_estimate(const core::property_map& arguments) const;

 private:
  dispatcher::compiled_model_ptr compile_on(const dispatcher::model_ptr& model,
                                            const core::property_map& properties, const std::string& id,
                                            std::shared_ptr<second_plugin_context> context);
  dispatcher::compiled_model_ptr import_on(std::istream& stream,
                                           const std::shared_ptr<second_plugin_context>& context,
                                           const core::property_map& properties);

  // Guards the configurations and the default device id: property setting may run while other
  // threads compile or read properties.
  mutable std::shared_mutex config_mutex_;
  std::string default_device_id_;
  gfx_device_map devices_;
  std::map<std::string, device_config> device_configs_;
  core::property_map plugin_properties_;
  mutable context_map contexts_;
  mutable std::once_flag contexts_once_;
};

// Applies the caller's properties; a description-file key has its file loaded as a check.
void apply_properties_to_device_config(device_config& config, const core::property_map& properties);

// Builds the device transformation pipeline for the configuration and device and runs it on the
// model in place.
void second_plugin_transform_model(std::shared_ptr<graph::model>& model, const device_config& config,
                                   const std::shared_ptr<second_plugin_context>& context);
// Hands the model's weights-path attribute to the configuration when the blob refers to weights.
void copy_model_attribute_option(const graph::model& model, device_config& config);

std::shared_ptr<second_plugin_context> cast_to_second_plugin_context(
    const dispatcher::device_context_handle& handle);

std::shared_ptr<second_device_plugin> second_device_plugin_make_shared();
void make_second_device_plugin(std::shared_ptr<dispatcher::plugin_interface>& plugin);
void register_all_primitive_implementations();

}  // namespace inferium::gfx
