#pragma once
// A lookup table that the model stores compressed as constants is decompressed in the graph and
// only then gathered by indices from a model input (directly or through one conversion). The three
// steps move the gather in front of the decompression: the rows of the compressed constants are
// gathered and only those rows are decompressed, in the compute type:
//   zero_point_table_gather_step       gather(convert((convert(C1) - convert(C2)) * C3), idx, axis)
//   scaled_table_gather_step           gather(convert(convert(C1) * C2), idx, axis)
//   reshaped_scaled_table_gather_step  gather(convert(reshape(convert(C1) * C2, any)), idx, axis)
// The readers of the gather read the decompressed rows, converted to the element type they read
// before.
//
// Moving the gather is exact only for a gather of rows, so a match is taken only when the gather's
// axis is a constant 0 and its batch count 0, every scale or zero point holds one value per table
// row (same rank, same leading extent, or a leading extent of 1, then used as it is) or is a
// scalar, the reshape keeps the table's rows, and the scales and zero points are of the compute
// type; anything else is left as it is.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class zero_point_table_gather_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("zero_point_table_gather_step")
  zero_point_table_gather_step();
};

class scaled_table_gather_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("scaled_table_gather_step")
  scaled_table_gather_step();
};

class reshaped_scaled_table_gather_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("reshaped_scaled_table_gather_step")
  reshaped_scaled_table_gather_step();
};

}  // namespace inferium::transformations
