#pragma once
// Explicit pads by zeros before convolutions, folded into the convolutions' own padding
// (padded_convolutions.cpp says which).

#include <cstddef>

#include "inferium/graph/model.hpp"

namespace inferium::compute {

// Makes each pad by zeros on the spatial axes that only convolutions read the padding of those
// convolutions, which then read the pad's data. Returns how many pads it folded; a model without
// such pads is left as it is.
std::size_t fold_pads_into_convolutions(graph::model& model);

}  // namespace inferium::compute
