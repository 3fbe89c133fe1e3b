#pragma once
// The boundary element types of legacy models: 16-bit float graph inputs are fed as 32-bit
// floats, and graph outputs are handed out as 32-bit signed integers (from the 32- and 64-bit
// integer types) or 32-bit floats (from every other type). A conversion after the input or
// before the output keeps what the model computes inside unchanged.

#include <memory>

#include "inferium/graph/model.hpp"

namespace inferium::dispatcher {

// The boundary type that a legacy graph input or output of `type` gets.
core::element_type legacy_input_type(core::element_type type);
core::element_type legacy_output_type(core::element_type type);

// Rewrites the model in place through the preprocessing builder (and returns it): each input or
// output whose type changes gets a conversion node; the tensor names of an output move to the
// converted tensor.
std::shared_ptr<graph::model> legacy_boundary_element_types(const std::shared_ptr<graph::model>& m);

}  // namespace inferium::dispatcher
