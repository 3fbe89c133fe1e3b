// Registers the device plugin as the dispatcher's linked-in plugin of its device name when the
// library is loaded.

#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/plugin_property_names.hpp"

namespace inferium::plugin {

namespace {

const bool device_plugin_registered = [] {
  dispatcher::register_linked_plugin_factory(std::string(device_plugin_name), &make_device_plugin_into);
  return true;
}();

}  // namespace

}  // namespace inferium::plugin
