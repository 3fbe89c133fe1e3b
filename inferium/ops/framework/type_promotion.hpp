#pragma once
// The element types that inputs had before a step promoted them: kept in the input entries'
// runtime attributes, so that the step can give inputs their old types back afterwards.

#include "inferium/core/element_type.hpp"
#include "inferium/graph/input_port.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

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
