#pragma once
// Transposes of the last two axes before a matrix product, folded into the product's own flag
// (transposed_products.cpp says which).

#include <cstddef>

#include "inferium/graph/model.hpp"

namespace inferium::compute {

// Makes each matrix product whose second operand is a transpose of that operand's last two axes
// alone read the transpose's data with its flag for the second operand flipped. Returns how many
// products it changed; a transpose that no other step reads is then left out of the plan.
std::size_t fold_transposes_into_products(graph::model& model);

}  // namespace inferium::compute
