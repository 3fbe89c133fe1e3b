#pragma once
// A plugin that answers its name and its property lists and refuses every other operation with
// an error naming the device and the operation. The built-in device names are served by such
// plugins until their real plugins are part of the build; other plugins derive from it to
// provide only what they implement.

#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"

namespace inferium::dispatcher {

class INFERIUM_API refusing_plugin : public plugin_interface {
 public:
  compiled_model_ptr compile_model_with_context(const model_ptr& model, const core::property_map& properties,
                                                const device_context_handle& context) override;
  compiled_model_ptr compile_model(const model_ptr& model, const core::property_map& properties) override;
  // An empty map is accepted (plugin creation always applies the defaults); any key is refused.
  void set_property(const core::property_map& properties) override;
  // Answers the supported and internal property lists, the available devices (none) and the
  // device title; any other name is refused.
  core::any_value get_property(const std::string& name, const core::property_map& arguments) const override;
  device_context_handle create_context(const core::property_map& properties) override;
  device_context_handle get_default_context(const core::property_map& properties) override;
  compiled_model_ptr import_model_with_context(std::istream& stream, const device_context_handle& context,
                                               const core::property_map& properties) override;
  compiled_model_ptr import_model(std::istream& stream, const core::property_map& properties) override;
  query_result query_model(const model_ptr& model, const core::property_map& properties) const override;

 protected:
  [[noreturn]] void refuse(const char* operation) const;
};

}  // namespace inferium::dispatcher
