/*
 * Constructs the execution graph for a model and then swaps in the device plugin's property table,
 * handing the graph back as a compiled model. A constant initialised at load time gives this
 * routine to the plugin as its maker.
 */
#include "inferium/runtime/execution_graph_model.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/model_compile.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/execution_graph_properties.hpp"

namespace inferium::runtime {

dispatcher::compiled_model_ptr build_execution_graph_model(
    const std::shared_ptr<graph::model>& model, const std::shared_ptr<plugin::device_plugin>& plugin,
    const core::property_map& properties) {
  INFERIUM_CHECK(plugin != nullptr, "An execution graph needs the device plugin");
  auto graph = execution_graph_construct(model, plugin, properties);
  // The result is dropped because the call works on the graph itself, replacing its table and
  // supported list. It must follow construction, since it reuses getters the graph already holds.
  plugin::graph_property_table(*graph);
  return graph;
}

namespace {

// The device plugin's direct compile route builds its graph through this routine from the start.
[[maybe_unused]] const bool execution_graph_maker_registered =
    (plugin::set_execution_graph_model_maker(&build_execution_graph_model), true);

}  // namespace

}  // namespace inferium::runtime
