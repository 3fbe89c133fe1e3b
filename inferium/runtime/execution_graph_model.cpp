#include "inferium/runtime/execution_graph_model.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/runtime/execution_graph_properties.hpp"
#include "inferium/runtime/execution_graph.hpp"

namespace inferium::plugin {

dispatcher::compiled_model_ptr make_execution_graph_model(const std::shared_ptr<graph::model>& model,
                                                          const std::shared_ptr<device_plugin>& plugin,
                                                          const core::property_map& properties) {
  INFERIUM_CHECK(plugin != nullptr, "An execution graph needs the device plugin");
  auto graph = runtime::execution_graph_construct(model, plugin, properties);
  graph_property_table(*graph);
  return graph;
}

}  // namespace inferium::plugin
