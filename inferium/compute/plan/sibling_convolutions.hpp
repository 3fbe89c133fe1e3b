#pragma once
// The branches of an inception block start with several 1x1 convolutions of one input, each with
// its bias and rectifier: one convolution of their filters stacked on the output channels, with
// the biases one after the other and the same rectifier, computes them all in one step, and each
// branch reads its channels of it (sibling_convolutions.cpp says which convolutions).

#include <cstddef>

#include "inferium/graph/model.hpp"

namespace inferium::compute {

// Merges the 1x1 convolutions of stride 1 that read one output port into one convolution whose
// channel slices replace their results. Returns how many convolutions it merged into others; a
// model without such siblings is left as it is.
std::size_t merge_sibling_convolutions(graph::model& model);

}  // namespace inferium::compute
