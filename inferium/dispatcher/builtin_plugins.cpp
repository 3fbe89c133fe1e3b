// The registry of linked-in plugins, the plugins that stand for them until their own plugins
// are part of the build, and the forwarding plugin's factory.

#include <mutex>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/forwarding/forwarding_plugin.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/refusing_plugin.hpp"

namespace inferium::dispatcher {

namespace {

// The lead ends with an opening quote and each middle begins with the closing one, so the device
// name lands between them: for a device X, compiling gives "The device 'X' does not provide
// compiling".
constexpr const char* refused_lead = "The device '";
constexpr const char* refused_middle = "' does not provide ";
constexpr const char* refused_property_middle = "' does not take the property ";
constexpr const char* refused_read_middle = "' does not answer the property ";
// Fills the caller's slot. The device name has to be set here, because every refusal of the plugin
// prints device_name().
void make_accelerator_placeholder_plugin(std::shared_ptr<plugin_interface>& plugin) {
  plugin = std::make_shared<refusing_plugin>();
  plugin->set_device_name(accelerator_device_name);
  plugin->set_version(host::get_build_version());
}

void make_graphics_placeholder_plugin(std::shared_ptr<plugin_interface>& plugin) {
  plugin = std::make_shared<refusing_plugin>();
  plugin->set_device_name(graphics_device_name);
  plugin->set_version(host::get_build_version());
}

// The factories map is read and written under this mutex: the registry copies from it while
// another thread may be registering.
struct linked_factory_table {
  std::mutex mutex;
  std::map<std::string, plugin_factory_function> factories;
};

// The table is a local static, built on the first call. A registration that runs during static
// initialization of another source file therefore still finds a constructed table.
linked_factory_table& linked_factories() {
  static linked_factory_table table;
  return table;
}

}  // namespace

// Must not return: the value-returning methods below end in this call and have no return statement
// after it.
void refusing_plugin::refuse(const char* operation) const {
  INFERIUM_NOT_PROVIDED(refused_lead, device_name(), refused_middle, operation);
}

compiled_model_ptr refusing_plugin::compile_model_with_context(const model_ptr&, const core::property_map&,
                                                               const device_context_handle&) {
  refuse("compiling with a device context");
}

compiled_model_ptr refusing_plugin::compile_model(const model_ptr&, const core::property_map&) {
  refuse("compiling");
}

// An empty map sets nothing and is accepted. Otherwise the whole call is refused and the message
// names just the first entry of the map, even when there are several.
void refusing_plugin::set_property(const core::property_map& properties) {
  if (properties.empty()) return;
  INFERIUM_NOT_PROVIDED(refused_lead, device_name(), refused_property_middle, properties.begin()->first);
}

core::any_value refusing_plugin::get_property(const std::string& name, const core::property_map&) const {
  // This list and the branches below belong together: a key listed here needs a branch that
  // answers it, or the read ends in the refusal at the end.
  if (name == supported_properties_key) {
    return core::make_any_value(std::vector<core::property_name_entry>{
        {supported_properties_key, 1}, {available_devices_key, 1}, {device_title_key, 1}});
  }
  // Answered although the public list above leaves it out. It names nothing but itself, so a
  // search for an internal capability, such as memory-mapped caching, finds none.
  if (name == internal_supported_properties_key) {
    return core::make_any_value(
        std::vector<core::property_name_entry>{{internal_supported_properties_key, 1}});
  }
  // An empty list rather than a refusal: asking the placeholder for its devices succeeds and
  // yields none.
  if (name == available_devices_key) return core::make_any_value(std::vector<std::string>());
  if (name == device_title_key) return core::any_value(device_name());
  INFERIUM_NOT_PROVIDED(refused_lead, device_name(), refused_read_middle, name);
}

device_context_handle refusing_plugin::create_context(const core::property_map&) {
  refuse("device contexts");
}

device_context_handle refusing_plugin::get_default_context(const core::property_map&) {
  refuse("a default device context");
}

compiled_model_ptr refusing_plugin::import_model_with_context(std::istream&, const device_context_handle&,
                                                              const core::property_map&) {
  refuse("importing with a device context");
}

compiled_model_ptr refusing_plugin::import_model(std::istream&, const core::property_map&) {
  refuse("importing compiled models");
}

query_result refusing_plugin::query_model(const model_ptr&, const core::property_map&) const {
  refuse("model queries");
}

// Unlike the placeholder factories, this one sets neither a device name nor a version.
void make_forwarding_plugin(std::shared_ptr<plugin_interface>& plugin) {
  plugin = std::make_shared<forwarding_plugin>();
}

// Returns a merged copy, built anew on each call. A factory registered later shows up in the next
// call, not in maps already handed out.
std::map<std::string, static_plugin_entry> static_plugin_registry() {
  static const std::map<std::string, static_plugin_entry> registry = {
      {accelerator_device_name, {&make_accelerator_placeholder_plugin, nullptr, {}}},
      {graphics_device_name, {&make_graphics_placeholder_plugin, nullptr, {}}},
  };
  // The constant base can be copied before the lock is taken; the lock is needed for the linked
  // factories alone.
  std::map<std::string, static_plugin_entry> copy = registry;
  linked_factory_table& linked = linked_factories();
  std::lock_guard<std::mutex> lock(linked.mutex);
  // Replaces just the factory of a known name and keeps the rest of its entry; an unknown name
  // gets a new entry. A factory linked under the accelerator's name thus takes the place of its
  // placeholder.
  for (const auto& [name, factory] : linked.factories) copy[name].plugin_factory = factory;
  return copy;
}

// Registering a name twice keeps the later factory. A null one is refused before the table is
// touched, so the registry never receives it from here.
void register_linked_plugin_factory(const std::string& device_name, plugin_factory_function factory) {
  INFERIUM_CHECK(factory != nullptr, "A linked-in plugin needs a factory: ", device_name);
  linked_factory_table& linked = linked_factories();
  std::lock_guard<std::mutex> lock(linked.mutex);
  linked.factories[device_name] = factory;
}

}  // namespace inferium::dispatcher
