#pragma once
// The compiled model of the direct compile route: an execution graph built over the model for the
// device plugin, with the plugin's property table installed on it. The routine is the device
// plugin's execution graph model maker (plugin/model_compile.hpp), registered when the library
// loads.

#include <memory>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::plugin {
class device_plugin;
}  // namespace inferium::plugin

namespace inferium::runtime {

// Builds the execution graph of `model` (which the graph may change: pass a copy) for `plugin`
// with the caller's properties, and gives it the plugin's property table.
dispatcher::compiled_model_ptr build_execution_graph_model(
    const std::shared_ptr<graph::model>& model, const std::shared_ptr<plugin::device_plugin>& plugin,
    const core::property_map& properties);

}  // namespace inferium::runtime
