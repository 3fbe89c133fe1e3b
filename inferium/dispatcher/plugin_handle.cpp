/*
 * Wraps a plugin together with the library its code comes from, so that neither is used without
 * the other. Calls go through a check that a plugin is present and are then forwarded. Compiled
 * models, contexts and property values are handed out with a share of the library, which lets them
 * outlive the handle. Compiling and importing also translate memory failures into the engine's own
 * error.
 */
#include "inferium/dispatcher/plugin_handle.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/property_values.hpp"

namespace inferium::dispatcher {

namespace {
constexpr const char* no_plugin_message = "The plugin handle holds no plugin";
constexpr const char* compiling_during_text = "while compiling the model on the device";
constexpr const char* importing_during_text = "while importing a compiled model on the device";
}  // namespace

// A plugin that cannot have a block of memory while it compiles or imports reports the machine's
// limit as the engine's out-of-memory error, never as a bare std::bad_alloc.

plugin_handle::plugin_handle(std::shared_ptr<plugin_interface> plugin, std::shared_ptr<void> library)
    : plugin_(std::move(plugin)), library_(std::move(library)) {
  // Called for its check alone: a factory or library entry that left the pointer null fails here,
  // not at the first use.
  checked();
}

// The plugin's destructor may lie in the library, so the plugin has to be released first.
// Unloading the library before that would leave the destructor call without code to run.
plugin_handle::~plugin_handle() {
  plugin_.reset();
  library_.reset();
}

// Needed on each call despite the check in the constructor, because a default-constructed handle
// holds no plugin.
const plugin_interface& plugin_handle::checked() const {
  INFERIUM_CHECK(plugin_ != nullptr, no_plugin_message);
  return *plugin_;
}

// Constness of the handle covers the pointer and not the plugin behind it, so const methods of the
// handle can still change the plugin. Copies of a handle that share the plugin see the change.
plugin_interface& plugin_handle::checked_mutable() const {
  INFERIUM_CHECK(plugin_ != nullptr, no_plugin_message);
  return *plugin_;
}

void plugin_handle::set_device_name(const std::string& name) const {
  checked_mutable().set_device_name(name);
}

// The reference comes from the plugin, so it should not be kept beyond the plugin's life.
const std::string& plugin_handle::device_name() const { return checked().device_name(); }

void plugin_handle::set_dispatcher(std::weak_ptr<plugin_dispatcher> dispatcher) const {
  checked_mutable().set_dispatcher(std::move(dispatcher));
}

compiled_model_handle plugin_handle::compile_model_with_context(const model_ptr& model,
                                                                const device_context_handle& context,
                                                                const core::property_map& properties) const {
  // The plugin takes the properties before the context, the reverse of this method's own order.
  // The library goes into the result because the compiled model's code may live there; for a
  // linked-in plugin it is null.
  return {INFERIUM_WITH_MEMORY_ERRORS(compiling_during_text, checked_mutable().compile_model_with_context(
                                                                 model, properties, context)),
          library_};
}

compiled_model_handle plugin_handle::compile_model_from_file(const std::string& model_path,
                                                             const core::property_map& properties) const {
  return {INFERIUM_WITH_MEMORY_ERRORS(compiling_during_text,
                                      checked_mutable().compile_model_from_path(model_path, properties)),
          library_};
}

compiled_model_handle plugin_handle::compile_model(const model_ptr& model,
                                                   const core::property_map& properties) const {
  return {
      INFERIUM_WITH_MEMORY_ERRORS(compiling_during_text, checked_mutable().compile_model(model, properties)),
      library_};
}

void plugin_handle::set_property(const core::property_map& properties) const {
  checked_mutable().set_property(properties);
}

core::any_value plugin_handle::get_property(const std::string& name,
                                            const core::property_map& arguments) const {
  core::any_value value = checked().get_property(name, arguments);
  // A value may hold a type whose code, its destructor included, lies in the plugin's library, so
  // the library has to stay loaded as long as the value does.
  return core::any_value::attach_library(value, library_);
}

device_context_handle plugin_handle::bind_context(device_context_handle context) const {
  // A context that already carries a library keeps it; this plugin's library is filled in just
  // where there is none.
  if (!context.library()) context.set_library(library_);
  return context;
}

device_context_handle plugin_handle::create_context(const core::property_map& properties) const {
  return bind_context(checked_mutable().create_context(properties));
}

device_context_handle plugin_handle::get_default_context(const core::property_map& properties) const {
  return bind_context(checked_mutable().get_default_context(properties));
}

compiled_model_handle plugin_handle::import_model_with_context(std::istream& stream,
                                                               const device_context_handle& context,
                                                               const core::property_map& properties) const {
  // Here the context comes before the properties, unlike in the plugin's compile call with a
  // context.
  return {INFERIUM_WITH_MEMORY_ERRORS(importing_during_text, checked_mutable().import_model_with_context(
                                                                 stream, context, properties)),
          library_};
}

compiled_model_handle plugin_handle::import_model(std::istream& stream,
                                                  const core::property_map& properties) const {
  return {
      INFERIUM_WITH_MEMORY_ERRORS(importing_during_text, checked_mutable().import_model(stream, properties)),
      library_};
}

query_result plugin_handle::query_model(const model_ptr& model, const core::property_map& properties) const {
  return checked().query_model(model, properties);
}

// Caching needs three things in turn: the plugin lists the capabilities property, its capabilities
// include export and import, and its internal property list names the caching properties. The
// first one missing gives false.
bool plugin_handle::supports_caching() const {
  checked();
  // Asked first, so that the capabilities are not requested from a plugin that does not list them.
  if (!property_name_list_contains(plugin_property_name_list(*this, supported_properties_key),
                                   capabilities_key)) {
    return false;
  }
  const core::any_value capabilities = get_property(capabilities_key, {});
  bool exports = false;
  for (const std::string& capability : core::any_as_string_list(capabilities)) {
    if (capability == export_import_capability) exports = true;
  }
  if (!exports) return false;
  // Being able to export is not enough: the plugin must also list the property that names what its
  // cached models depend on.
  return property_name_list_contains(plugin_property_name_list(*this, internal_supported_properties_key),
                                     caching_properties_key);
}

}  // namespace inferium::dispatcher
