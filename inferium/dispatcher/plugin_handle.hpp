#pragma once
// The dispatcher's grip on one created plugin: the plugin and the holder of the library it came
// from. Compiled models, contexts and property values that come back are tied to that library,
// so it stays loaded while anything the plugin made is alive.

#include <istream>
#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"

namespace inferium::dispatcher {

class INFERIUM_API plugin_handle {
 public:
  // An empty handle; every operation on it is a check failure.
  plugin_handle() = default;
  // A null plugin is a check failure.
  plugin_handle(std::shared_ptr<plugin_interface> plugin, std::shared_ptr<void> library);
  plugin_handle(const plugin_handle&) = default;
  plugin_handle& operator=(const plugin_handle&) = default;
  // The plugin goes first, so its destructor still runs with its library loaded.
  ~plugin_handle();

  void set_device_name(const std::string& name) const;
  const std::string& device_name() const;
  void set_dispatcher(std::weak_ptr<plugin_dispatcher> dispatcher) const;

  // The plugin receives (model, properties, context).
  compiled_model_handle compile_model_with_context(const model_ptr& model,
                                                   const device_context_handle& context,
                                                   const core::property_map& properties) const;
  compiled_model_handle compile_model_from_file(const std::string& model_path,
                                                const core::property_map& properties) const;
  compiled_model_handle compile_model(const model_ptr& model, const core::property_map& properties) const;
  void set_property(const core::property_map& properties) const;
  // The value comes back carrying the plugin's library.
  core::any_value get_property(const std::string& name, const core::property_map& arguments) const;
  // A context without a library of its own comes back carrying the plugin's.
  device_context_handle create_context(const core::property_map& properties) const;
  device_context_handle get_default_context(const core::property_map& properties) const;
  compiled_model_handle import_model_with_context(std::istream& stream, const device_context_handle& context,
                                                  const core::property_map& properties) const;
  compiled_model_handle import_model(std::istream& stream, const core::property_map& properties) const;
  query_result query_model(const model_ptr& model, const core::property_map& properties) const;
  // Whether compiled models of this plugin can be cached: it lists the capabilities key, its
  // capabilities include export and import, and its internal list holds the caching-properties key.
  bool supports_caching() const;

  const std::shared_ptr<plugin_interface>& plugin() const { return plugin_; }
  const std::shared_ptr<void>& library() const { return library_; }

 private:
  const plugin_interface& checked() const;
  plugin_interface& checked_mutable() const;
  device_context_handle bind_context(device_context_handle context) const;

  std::shared_ptr<plugin_interface> plugin_;
  std::shared_ptr<void> library_;
};

}  // namespace inferium::dispatcher
