#pragma once
// Initialising a driver-created graph on the device before its first execution (a direct
// extension call, a one-shot command list, or both, as the graph asks), and the choice of the
// command-queue group that runs compute work.

#include <cstdint>

#include "inferium/level_zero/graph_extension_wrapper.hpp"

namespace inferium::level_zero {

// The ordinal of the compute queue group: on an integrated device the first group that computes
// without copying, else the first that computes; on other devices the first that does both.
// Nothing found: a warning and ordinal 0.
uint32_t find_compute_queue_ordinal(ze_device_handle_t device, const ze_device_properties_t& properties);

void initialize_graph(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph);
void initialize_graph_with_command_list(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph);

// The stages the graph asks for (second-form properties), or nothing when the query fails.
bool read_graph_init_stages(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph,
                            uint32_t& stages);

}  // namespace inferium::level_zero
