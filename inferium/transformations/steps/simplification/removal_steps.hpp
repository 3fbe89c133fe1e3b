#pragma once
// Pattern steps of the simplification sweep that bypass an operation which returns its data input
// unchanged: broadcasts and tiles to the same shape, single-input concatenations, conversions to
// the same type, a conversion in front of a non-zero search, arithmetic with a neutral constant,
// zero pads, scatters that write nothing, full-range slices, single-part splits and identity
// transposes. Bypassing lets the readers of the node's output 0 read the port that feeds its
// input 0; the node stays until nothing reads it.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Fixed step names (also their match contexts' names).
inline constexpr const char* equal_shape_broadcast_removal_name = "noop_broadcast_cut";
inline constexpr const char* unit_broadcast_removal_name = "unit_repeat_broadcast";
inline constexpr const char* single_input_concatenate_removal_name = "lone_concat_cut";
inline constexpr const char* same_type_conversion_removal_name = "noop_convert_cut";
inline constexpr const char* conversion_before_non_zero_bypass_name = "non_zero_convert_bypass";
inline constexpr const char* neutral_arithmetic_removal_name = "neutral_arith_op";
inline constexpr const char* zero_pad_removal_name = "zero_pad_cut";
inline constexpr const char* empty_scatter_removal_name = "scatter_of_nothing_cut";
inline constexpr const char* full_range_slice_removal_name = "full_slice_cut";
inline constexpr const char* single_part_split_removal_name = "one_part_split";
inline constexpr const char* identity_transpose_removal_name = "identity_transpose";

// A broadcast whose static output shape is the static shape of its data.
class equal_shape_broadcast_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("equal_shape_broadcast_removal_step")
  equal_shape_broadcast_removal_step();
};

// A broadcast or tile of equal static input and output ranks whose second input holds only ones.
class unit_broadcast_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("unit_broadcast_removal_step")
  unit_broadcast_removal_step();
};

// A concatenation of exactly one input.
class single_input_concatenate_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("single_input_concatenate_removal_step")
  single_input_concatenate_removal_step();
};

// A conversion to the element type it reads.
class same_type_conversion_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("same_type_conversion_removal_step")
  same_type_conversion_removal_step();
};

// A non-zero search reads the input of the conversion that feeds it when only it reads that
// conversion and the conversion maps no non-zero value to zero.
class conversion_before_non_zero_bypass_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("conversion_before_non_zero_bypass_step")
  conversion_before_non_zero_bypass_step();
};

// x + 0, x - 0, x * 1, x / 1 and x - convert(0), the constant not growing x's shape.
class neutral_arithmetic_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("neutral_arithmetic_removal_step")
  neutral_arithmetic_removal_step();
};

// A pad whose begin and end paddings hold only zeros.
class zero_pad_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("zero_pad_removal_step")
  zero_pad_removal_step();
};

// A scatter whose indices or updates have a dimension of length exactly 0.
class empty_scatter_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("empty_scatter_removal_step")
  empty_scatter_removal_step();
};

// A slice with constant start 0, stop at the index type's largest value and step 1.
class full_range_slice_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("full_range_slice_removal_step")
  full_range_slice_removal_step();
};

// A split into one part.
class single_part_split_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("single_part_split_removal_step")
  single_part_split_removal_step();
};

// A transpose whose constant order is 0, 1, ..., n - 1.
class identity_transpose_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("identity_transpose_removal_step")
  identity_transpose_removal_step();
};

// The static rank holds a dimension whose interval is exactly [0, 0].
bool partial_shape_has_zero_dimension(const core::partial_shape& shape);
// Static ranks of input 0 and output 0 that are equal.
bool ranks_static_and_equal(graph::node_ptr node);
// A conversion from `source` to `destination` maps every non-zero value to a non-zero value and
// zero to zero.
bool conversion_preserves_non_zero(core::element_type source, core::element_type destination);

}  // namespace inferium::transformations
