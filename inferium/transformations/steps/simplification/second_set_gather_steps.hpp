#pragma once
// Pattern steps of the second rewrite set over small one-dimensional values: an absolute value
// moved onto the inputs of a concatenation (and dropped where its input is known non-negative),
// and a gather that hands its data back unchanged.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* absolute_value_concat_pushdown_name = "abs_concat";          // 10 characters
inline constexpr const char* identity_gather_removal_name = "identity_gather_drop";        // 20 characters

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
