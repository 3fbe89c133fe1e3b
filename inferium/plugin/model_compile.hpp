#pragma once
// Routines of the device plugin's compile, import and query paths.

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/plugin/options/option_set.hpp"

namespace inferium::plugin {

class device_plugin;

// Completes the execution mode: without the feature it is PIPELINE (an explicit SINGLE is an
// error), with it the caller's value or AUTO.
void check_option_combinations(bool feature, option_set& options);
// The compiler the compiler type asks for: 1 the driver's (needs the Level Zero back-end), 0 the
// compiler library.
std::unique_ptr<level_zero::compiler_adapter> make_model_compiler(device_plugin& plugin,
                                                                  const option_set& options);
level_zero::compile_settings compile_settings_from(const option_set& options);
// Bytes from the stream's position to its end; the position is kept.
std::uint64_t stream_remaining_size(std::istream& stream);
// The process-wide count of compiled and imported models.
std::uint32_t model_counter_value();

// A model of ports only, from the descriptions of a compiled network; excluded ports are dropped.
std::shared_ptr<graph::model> rebuild_model_ports_from_descriptions(
    const std::vector<level_zero::graph_io_descriptor>& inputs,
    const std::vector<level_zero::graph_io_descriptor>& outputs);

// The direct compile route hands the model to the execution graph, which lives in the runtime:
// the runtime registers the routine that builds the graph and installs the plugin's property
// table on it when the library loads (runtime/execution_graph_model.cpp). Setting a routine
// returns the one it replaces; a null routine leaves none registered.
using execution_graph_model_maker = dispatcher::compiled_model_ptr (*)(
    const std::shared_ptr<graph::model>& model, const std::shared_ptr<device_plugin>& plugin,
    const core::property_map& properties);
execution_graph_model_maker set_execution_graph_model_maker(execution_graph_model_maker maker);

// Builds the execution graph of `model` (which the graph may change: pass a copy) for `plugin`
// with the caller's properties through the registered routine; without one it is an error.
dispatcher::compiled_model_ptr make_execution_graph_model(const std::shared_ptr<graph::model>& model,
                                                          const std::shared_ptr<device_plugin>& plugin,
                                                          const core::property_map& properties);

}  // namespace inferium::plugin
