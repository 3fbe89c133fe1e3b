// Dispatcher operations that resolve a device name and hand the call to the device's plugin
// with the parsed property map.

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"

namespace inferium::dispatcher {

namespace {
constexpr const char* empty_context_message =
    "Importing with a device context needs a context; the handle is empty";
}  // namespace

// The plugin is looked up by the plain name, and the suffix reaches it through the map: "A.1" goes
// to plugin "A" with the device id "1". The other operations here resolve names the same way.
device_context_handle plugin_dispatcher::create_context(const std::string& device_name,
                                                        const core::property_map& properties) {
  const parsed_device_name parsed = parse_device_name_with_config(device_name, properties, false);
  return get_or_create_plugin(parsed.name).create_context(parsed.properties);
}

device_context_handle plugin_dispatcher::get_default_context(const std::string& device_name) {
  // With no properties given, the plugin sees only what the name's suffix contributes.
  const parsed_device_name parsed = parse_device_name_with_config(device_name, {}, false);
  return get_or_create_plugin(parsed.name).get_default_context(parsed.properties);
}

// Reads straight from the caller's stream; the blob cache and its key locks play no part.
compiled_model_handle plugin_dispatcher::import_model(std::istream& stream, const std::string& device_name,
                                                      const core::property_map& properties) {
  const parsed_device_name parsed = parse_device_name_with_config(device_name, properties, false);
  return get_or_create_plugin(parsed.name).import_model(stream, parsed.properties);
}

compiled_model_handle plugin_dispatcher::import_model_with_context(std::istream& stream,
                                                                   const device_context_handle& context,
                                                                   const core::property_map& properties) {
  // Has to precede the parse, which takes the device name from the context.
  INFERIUM_CHECK(context.get() != nullptr, empty_context_message);
  // The context decides the device. If its name carries an id, a different device id in
  // `properties` is refused as a contradiction.
  const parsed_device_name parsed = parse_device_name_with_config(context->device_name(), properties, false);
  return get_or_create_plugin(parsed.name).import_model_with_context(stream, context, parsed.properties);
}

// The plugin is created if needed even though this is a const query, so a first call can fail for
// reasons that lie in loading it.
query_result plugin_dispatcher::query_model(const model_ptr& model, const std::string& device_name,
                                            const core::property_map& properties) const {
  const parsed_device_name parsed = parse_device_name_with_config(device_name, properties, false);
  return get_or_create_plugin(parsed.name).query_model(model, parsed.properties);
}

// Only the plain name counts, so "A.0" and "A.1" get the same answer, but a malformed name still
// throws.
bool plugin_dispatcher::device_supports_caching(const std::string& device_name) const {
  const parsed_device_name parsed = parse_device_name_with_config(device_name, {}, false);
  return get_or_create_plugin(parsed.name).supports_caching();
}

}  // namespace inferium::dispatcher
