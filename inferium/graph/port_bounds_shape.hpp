#pragma once
// A shape read from the value bounds of an output that carries sizes: dimension i spans the lower
// and the upper bound of element i.

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::graph {

// Fills `shape` with one dimension per element of the port's value bounds, [lower[i], upper[i]];
// an upper value that is the element type's largest value (or negative) means "no upper bound"
// and a negative lower value means 0. False, with `shape` unchanged, when the port has no lower
// or no upper bound, the two differ in element count, the element type is not an integer type,
// or a lower value exceeds its upper value.
bool port_bounds_as_partial_shape(const const_output_port& port, core::partial_shape& shape);

}  // namespace inferium::graph
