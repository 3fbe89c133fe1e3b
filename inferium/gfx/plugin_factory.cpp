// The factory of the second plugin in the linked-in plugin registry.

#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/gfx/second_device_plugin.hpp"

namespace inferium::gfx {

namespace {

constexpr const char* plugin_record_name = "inferium_gfx_plugin";
constexpr const char* plugin_record_description = "Inferium graphics device plugin";

// The plugin takes the place of the registry's placeholder when the library is loaded.
[[maybe_unused]] const bool registered = [] {
  dispatcher::register_linked_plugin_factory(dispatcher::graphics_device_name, &make_second_device_plugin);
  return true;
}();

}  // namespace

std::shared_ptr<second_device_plugin> second_device_plugin_make_shared() {
  return std::make_shared<second_device_plugin>();
}

void make_second_device_plugin(std::shared_ptr<dispatcher::plugin_interface>& plugin) {
  plugin = second_device_plugin_make_shared();
  plugin->set_version(host::build_version_record{plugin_record_name, plugin_record_description});
}

}  // namespace inferium::gfx
