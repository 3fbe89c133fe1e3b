#pragma once
// Type promotion for host evaluation: nodes over 16-bit floats (brain or half) are evaluated on
// 32-bit floats.

#include "inferium/core/element_type.hpp"
#include "inferium/graph/input_port.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// True when the node has inputs and outputs, is not a conversion, constant, graph input or result,
// and reads or produces a 16-bit float.
bool node_needs_type_promotion(const graph::node_base& node);
// A copy of the node on the given inputs, each 16-bit float input first converted to f32 (a
// constant input into a new f32 constant).
graph::node_ptr node_with_promoted_types(const graph::node_base& node, const graph::output_port_list& inputs);

// Element types that inputs had when a step began, kept in the input entries' runtime attributes
// under this 18-character key, so that the step can give inputs their old types back afterwards.
inline constexpr const char* saved_element_type_key = "saved_element_type";

// Records every input's current element type, replacing earlier records.
void save_input_element_types(graph::node_base& node);
bool input_has_saved_element_type(const graph::input_port& input);
// The recorded type; an input without a record is a check failure.
core::element_type input_saved_element_type(const graph::input_port& input);
void remove_input_saved_element_type(const graph::input_port& input);

}  // namespace inferium::ops
