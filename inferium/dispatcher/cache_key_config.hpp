#pragma once
// The property map that enters a compiled-model cache key: the properties the plugin names as
// caching-relevant, each with the caller's value or, when the caller did not set it, the
// plugin's current value.

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/plugin_handle.hpp"

namespace inferium::dispatcher {

class plugin_dispatcher;

// `properties` is the parsed map of the compile. The device id (from the map, or the plugin's own
// when it supports one) and the device priorities go to the plugin as arguments of every read. A
// plugin that names no caching-relevant property is a check failure naming its device.
core::property_map build_cache_key_config(const plugin_dispatcher* dispatcher, const plugin_handle& plugin,
                                          const core::property_map& properties);

}  // namespace inferium::dispatcher
