#pragma once
// Pattern steps of the second rewrite set over small one-dimensional values: an absolute value
// moved onto the inputs of a concatenation (and dropped where its input is known non-negative),
// and a gather that hands its data back unchanged.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* absolute_value_concat_pushdown_name = "abs_concat";     // 10 characters
inline constexpr const char* identity_gather_removal_name = "identity_gather_drop";  // 20 characters

// A gather-family op-kind pattern (the shared base of the three gather versions) over `inputs`,
// accepting every output, or with the caller's predicate.
pattern_ptr make_gather_base_pattern(const graph::output_port_list& inputs);
pattern_ptr make_gather_base_pattern_with_predicate(const graph::output_port_list& inputs,
                                                    value_predicate predicate);

// abs(concat(a, b, ...)) of rank 1 becomes concat(abs(a), abs(b), ...) with constant inputs folded;
// every absolute value whose input has a non-negative lower bound is then bypassed. When the
// concatenation has readers other than the absolute value, a new concatenation is built for the
// absolute value so that those readers keep their values.
class absolute_value_concat_pushdown_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("absolute_value_concat_pushdown_step")
  absolute_value_concat_pushdown_step();
};

// True when the graph changed.
bool push_absolute_value_through_concat(const graph::node_ptr& root);

// A gather over static-shape data with constant indices 0, 1, ..., n-1 (n at most 10) and an output
// shape equal to the data shape: its readers read the data.
class identity_gather_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("identity_gather_removal_step")
  identity_gather_removal_step();
};

bool remove_identity_gather(const graph::node_ptr& gather);

}  // namespace inferium::transformations

namespace inferium::transformations {

inline constexpr const char* adjacent_gather_merge_name = "adjacent_gather_merge_1d";  // 24 characters

// Element type of the index and axis constants the gather merge builds.
inline constexpr core::element_type gather_merge_index_type = core::element_type_i64;

bool node_is_gather_op_a(const graph::node_ptr& node);
bool node_is_gather_op(const graph::node_ptr& node);
bool node_is_gather_op_b(const graph::node_ptr& node);

// A concatenation of `inputs` along `axis`, folded to a constant when every input is constant.
graph::output_port make_concatenate_folded(const graph::output_port_list& inputs, std::int64_t axis);

// Neighbouring inputs of a rank-1 concatenation that gather one-dimensional data of one node along
// axis 0 with the same gather class become one gather over their joined indices; the new gathers
// are offered to the sweep again.
class adjacent_gather_merge_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("adjacent_gather_merge_step")
  adjacent_gather_merge_step();
};

bool merge_adjacent_gathers(pattern_rewrite_step& step, const graph::node_ptr& concatenation);

}  // namespace inferium::transformations

namespace inferium::transformations {

inline constexpr const char* shape_of_gather_decomposition_name = "shape_of_gather_split";  // 21 characters

// shape_of(gather(data, indices, axis)) becomes the data dimensions before the axis, the shape of
// the indices and the data dimensions after the axis, joined; scalar indices drop the axis.
class shape_of_gather_decomposition_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("shape_of_gather_decomposition_step")
  shape_of_gather_decomposition_step();
};

bool decompose_shape_of_gather(const graph::node_ptr& shape_of);

}  // namespace inferium::transformations
