#pragma once
// The base of every device plugin: the operations the dispatcher calls through a plugin handle,
// and what the dispatcher gives each plugin it creates (its device name and a weak reference
// back to the dispatcher), the plugin's version record and the process-wide executor manager.

#include <istream>
#include <map>
#include <memory>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/dispatcher/device_context.hpp"
#include "inferium/host/libraries/build_version.hpp"

namespace inferium::graph {
class model;
}
namespace inferium::host {
class executor_manager;
}

namespace inferium::dispatcher {

class compiled_model_base;
class plugin_dispatcher;

using model_ptr = std::shared_ptr<graph::model>;
using compiled_model_ptr = std::shared_ptr<compiled_model_base>;
using compiled_model_handle = impl_handle<compiled_model_base>;
// Operation names of a model that a device can run, each with the device that runs it.
using query_result = std::map<std::string, std::string>;

class INFERIUM_API plugin_interface : public std::enable_shared_from_this<plugin_interface> {
 public:
  plugin_interface();
  virtual ~plugin_interface();
  plugin_interface(const plugin_interface&) = delete;
  plugin_interface& operator=(const plugin_interface&) = delete;

  virtual compiled_model_ptr compile_model_with_context(const model_ptr& model,
                                                        const core::property_map& properties,
                                                        const device_context_handle& context) = 0;
  // Reads the model through the dispatcher and compiles it with compile_model.
  virtual compiled_model_ptr compile_model_from_path(const std::string& model_path,
                                                     const core::property_map& properties);
  virtual compiled_model_ptr compile_model(const model_ptr& model, const core::property_map& properties) = 0;
  virtual void set_property(const core::property_map& properties) = 0;
  virtual core::any_value get_property(const std::string& name,
                                       const core::property_map& arguments) const = 0;
  virtual device_context_handle create_context(const core::property_map& properties) = 0;
  virtual device_context_handle get_default_context(const core::property_map& properties) = 0;
  virtual compiled_model_ptr import_model_with_context(std::istream& stream,
                                                       const device_context_handle& context,
                                                       const core::property_map& properties) = 0;
  virtual compiled_model_ptr import_model(std::istream& stream, const core::property_map& properties) = 0;
  virtual query_result query_model(const model_ptr& model, const core::property_map& properties) const = 0;

  void set_device_name(const std::string& name) { device_name_ = name; }
  const std::string& device_name() const { return device_name_; }
  // An empty or expired reference is a check failure and keeps the earlier one.
  void set_dispatcher(std::weak_ptr<plugin_dispatcher> dispatcher);
  // Empty when none was set or the dispatcher is gone.
  std::shared_ptr<plugin_dispatcher> get_dispatcher() const { return dispatcher_.lock(); }
  void set_version(const host::build_version_record& version) { version_ = version; }
  const host::build_version_record& version() const { return version_; }
  const std::shared_ptr<host::executor_manager>& executor_manager() const { return executor_manager_; }

 private:
  std::string device_name_;
  std::weak_ptr<plugin_dispatcher> dispatcher_;
  std::shared_ptr<host::executor_manager> executor_manager_;
  host::build_version_record version_{nullptr, nullptr};
};

// Signature of the entry point a plugin library exports under plugin_entry_point.
using plugin_entry_function = void (*)(std::shared_ptr<plugin_interface>& plugin);
// Factory of a plugin linked into the library.
using plugin_factory_function = void (*)(std::shared_ptr<plugin_interface>& plugin);

}  // namespace inferium::dispatcher
