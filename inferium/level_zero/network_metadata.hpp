#pragma once
// What a compiled graph's inputs and outputs are, as the driver reports them: one descriptor per
// argument (name, element type, shape, tensor names, special roles) and the metadata of the whole
// graph.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/level_zero/graph_extension_wrapper.hpp"

namespace inferium::level_zero {

// Argument-name prefixes of the special roles: state input, state output, shape tensor, and the
// reset marker of a state (one u8 input after the state input: non-zero while a reset of the
// state waits for the next run, which then starts the variable again from its initial value and
// writes back whether the reset is still pending).
inline constexpr std::string_view state_input_prefix = "vpux_ie_read_value_";
inline constexpr std::string_view state_output_prefix = "vpux_ie_assign_";
inline constexpr std::string_view shape_tensor_prefix = "vpux_ie_shape_";
inline constexpr std::string_view state_reset_prefix = "inferium_state_reset_";
static_assert(state_input_prefix.size() == 19);
static_assert(state_output_prefix.size() == 15);
static_assert(shape_tensor_prefix.size() == 14);

struct INFERIUM_API graph_io_descriptor {
  std::string name;
  core::element_type type;
  core::partial_shape shape;
  bool is_state_input = false;
  bool is_state_output = false;
  bool is_shape_tensor = false;
  bool is_state_reset = false;
  std::optional<uint64_t> related_descriptor_index;
  std::string debug_name;
  std::unordered_set<std::string> tensor_names;
  std::optional<core::partial_shape> second_shape;
};

struct INFERIUM_API network_metadata {
  std::string name;
  std::vector<graph_io_descriptor> inputs;
  std::vector<graph_io_descriptor> outputs;
  std::vector<graph_io_descriptor> profiling_outputs;
  uint64_t count = 1;
};

// Element type of a driver precision code (0, undefined, for codes outside the table).
INFERIUM_API core::element_type element_type_from_device_precision(uint32_t precision);

// A descriptor from the driver's records. Counts above the sizes of the record's arrays are a
// general error; texts are read no further than the end of their fields.
INFERIUM_API graph_io_descriptor make_graph_io_descriptor(const ze_graph_argument_properties_3_t& properties,
                                                          const ze_graph_argument_metadata_t* metadata);

// A fixed-size text field up to its terminating zero or its end.
INFERIUM_API std::string bounded_field_text(const char* field, std::size_t size);

INFERIUM_API void read_graph_argument(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph,
                                      uint32_t index, std::vector<graph_io_descriptor>& inputs,
                                      std::vector<graph_io_descriptor>& outputs);
// Relates each shape tensor of the list to the descriptor whose shape it carries: one of the same
// name without a special role, one of a dynamic model shape first, each taken by one shape tensor.
// A shape tensor without such a descriptor keeps no related index.
INFERIUM_API void link_shape_tensors(std::vector<graph_io_descriptor>& descriptors);
// Relates each state output and each state reset marker to the state input of the same name (the
// variable it updates or resets): the request writes the new value into the tensor of that input.
// A state output or marker without one keeps no related index.
INFERIUM_API void link_state_outputs(network_metadata& metadata);
// The graph's descriptors, in argument order, with their shape tensors and state outputs related.
INFERIUM_API network_metadata read_network_metadata(const graph_extension_wrapper& wrapper,
                                                    ze_graph_handle_t graph);

}  // namespace inferium::level_zero
