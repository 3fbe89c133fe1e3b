#pragma once
// The device program build: the order of the whole build of a model accepted by the device
// plugin. It obtains the layer records (read from a cache file or computed), optionally dumps the
// model, names unnamed layers, cuts the model into one step per layer, runs one of the two build
// chains for every group, and finally turns the connections found while cutting into the
// program's link map.

#include <memory>

#include "inferium/plugin/program_build/device_program.hpp"
#include "inferium/plugin/program_build/program_build_context.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::plugin {

class option_set;

// The model's device program. Every failure is an exception of the Part that raised it; no
// partial program is returned. The model is rewired in place (each step becomes a graph of its
// own); the option set may be changed by the layer mode that turns the reshape switch on.
device_program build_device_program(const std::shared_ptr<graph::model>& model, option_set& options);

// Fills the program's link map from the context's step links: consumer and producer positions
// are the nodes' indexes in the steps' parameters and results, or in the parameters and results of
// the step's sub-model when it has one. A node that is not found is a general error naming the
// steps and the node.
void link_program_steps(program_build_context& context);

// The file the model dump writes: the model's name, made one harmless path component, and ".xml".
std::string model_dump_file_name(const graph::model& model);

}  // namespace inferium::plugin
