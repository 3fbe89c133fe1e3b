#pragma once
// The fill value that the three-input padding forms supply: a scalar zero constant of the data's
// element type (the empty string for string data).

#include "inferium/core/export.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::ops {

INFERIUM_API graph::output_port make_padding_zero_fill(const graph::output_port& data);

}  // namespace inferium::ops
