/*
 * Each constructor builds a pattern from the leaves up and binds it to a callback; the captured
 * pattern nodes are the keys by which that callback finds the matched nodes. A callback tests the
 * gathers and shapes and declines with false, then has the plan make the new input, and last moves
 * input 0 of the root conversion onto a gather from it. The root keeps its destination type and
 * its readers. The callbacks hold the plan by pointer, so the plan must outlive both steps.
 */
#include "inferium/plugin/device_steps/input_table_gather_steps.hpp"

#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/plugin/device_steps/device_index_element_type.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/device_step_checks.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

// The device steps' shared source path; the line below is fixed.
constexpr const char* step_source = "inferium/plugin/device_steps/device_steps.cpp";

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

graph::node_ptr conversion_of(const graph::node_ptr& input) {
  return make_op_kind_pattern<ops::element_type_conversion_op>({out(input)});
}

// The flattened shape the plan gives the new input: {a, b * c} for rank 3 inputs, the first
// input's own shape for rank 2 ones; empty when the two inputs do not have one of those ranks.
core::static_shape flattened(const core::static_shape& first, const core::static_shape& other) {
  // These two cases mirror flattened_shape in the repack plan, so a pair accepted here is one the
  // plan can flatten. Where that function throws, the empty result lets a callback decline.
  if (first.size() == 3 && other.size() == 3) return {first[0], first[1] * first[2]};
  if (first.size() == 2 && other.size() == 2) return first;
  return {};
}

// The index value and the gather the new input is read through: gather(data, index, 0).
graph::node_ptr row_gather(const graph::node_ptr& data, const graph::output_port& index) {
  auto axis = make_constant_filled_with_int32(device_index_element_type, {}, 0);
  return ops::make_gather_op_3(out(data), index, out(axis), 0);
}

// The gather replaces the table's first dimension by the index dimensions: index {1, 8} over table
// {1000, 256} gives {1, 8, 256}. The table needs at least one dimension, which both callers
// establish by testing the flattened shape for emptiness first.
core::static_shape gathered_shape(const graph::output_port& index, const core::static_shape& table) {
  core::static_shape s = index.static_shape();
  s.insert(s.end(), table.begin() + 1, table.end());
  return s;
}

}  // namespace

// Worked shapes: weights {1000, 4, 64}, scales {1000, 4, 1} and an index {1, 8} give a product {1,
// 8, 4, 64} that the graph reshapes to {1, 8, 256}. The new input is {1000, 256}, and gathering
// its rows yields {1, 8, 256} directly, so the root no longer needs the reshape or the arithmetic.
reshaped_scaled_input_table_gather_step::reshaped_scaled_input_table_gather_step(input_repack_plan* plan) {
  if (plan == nullptr) INFERIUM_THROW("The scaled input table gather step needs an input repack plan");
  graph::node_ptr index = make_graph_input_op_pattern({});
  // Both gathers below are built on this one pattern node, which ties weights and scales to the
  // same index value.
  graph::node_ptr index_conversion = make_optional_conversion_pattern(out(index));
  graph::node_ptr weights = make_graph_input_op_pattern({});
  graph::node_ptr scales = make_graph_input_op_pattern({});
  graph::node_ptr weights_gather =
      make_gather_op_pattern({out(weights), out(index_conversion), out(make_free_input_pattern())});
  graph::node_ptr scales_gather =
      make_gather_op_pattern({out(scales), out(index_conversion), out(make_free_input_pattern())});
  graph::node_ptr product =
      make_op_kind_pattern<ops::multiply_op>({out(conversion_of(weights_gather)), out(scales_gather)});
  graph::node_ptr reshape =
      make_reshape_pattern({out(product), out(make_free_input_pattern())}, always_true_predicate());
  graph::node_ptr root = conversion_of(reshape);
  bind_pattern_to_step(*this, make_match_context(root, "reshaped_scaled_input_table_gather"),
                       [weights, scales, index_conversion, index, root, plan, weights_gather, scales_gather,
                        reshape](match_context& c) {
                         const auto& map = c.pattern_map();
                         graph::node_ptr w = map.at(weights).node_shared();
                         graph::node_ptr s = map.at(scales).node_shared();
                         graph::node_ptr r = map.at(root).node_shared();
                         // The index conversion is optional, so the lookup is given both patterns.
                         const graph::output_port i = matched_value_of_either(map, index_conversion, index);
                         const graph::output_port reshaped = map.at(reshape);
                         // The pattern leaves the axis inputs free, so whether rows are picked is
                         // settled here.
                         if (!gathers_leading_rows(map.at(weights_gather).node()) ||
                             !gathers_leading_rows(map.at(scales_gather).node()))
                           return false;
                         // The comparisons below read static shapes, so dynamic ones are declined
                         // first.
                         if (!has_static_shape(out(w)) || !has_static_shape(out(s)) || !has_static_shape(i) ||
                             !has_static_shape(reshaped))
                           return false;
                         const core::static_shape n_shape =
                             flattened(w->single_output_static_shape(), s->single_output_static_shape());
                         // The new gather yields {index..., b * c}; the matched reshape must have asked for
                         // that.
                         if (n_shape.empty() || reshaped.static_shape() != gathered_shape(i, n_shape))
                           return false;
                         // This is the first change; no path after it declines the match.
                         graph::node_ptr n =
                             plan_flattened_input_no_middle(*plan, w, s, core::element_type_f16);
                         graph::node_ptr gather = row_gather(n, i);
                         r->input_port(0).set_source(out(gather));
                         return true;
                       });
}

// With no reshape in the matched chain, the result must keep the grouped layout. Weights {1000, 4,
// 64} with index {1, 8} become a new input {1000, 256}, reshaped to {1000, 4, 64} and gathered to
// {1, 8, 4, 64}, the shape of the old product. Rank 2 weights skip the reshape.
zero_point_input_table_gather_step::zero_point_input_table_gather_step(input_repack_plan* plan) {
  if (plan == nullptr) INFERIUM_THROW("The zero-point input table gather step needs an input repack plan");
  graph::node_ptr index = make_graph_input_op_pattern({});
  graph::node_ptr index_conversion = make_optional_conversion_pattern(out(index));
  graph::node_ptr weights = make_graph_input_op_pattern({});
  graph::node_ptr zero_points = make_graph_input_op_pattern({});
  graph::node_ptr scales = make_graph_input_op_pattern({});
  auto gather_of = [&](const graph::node_ptr& data) {
    return make_gather_op_pattern({out(data), out(index_conversion), out(make_free_input_pattern())});
  };
  graph::node_ptr weights_gather = gather_of(weights);
  graph::node_ptr zero_point_gather = gather_of(zero_points);
  graph::node_ptr scales_gather = gather_of(scales);
  graph::node_ptr difference = make_op_kind_pattern<ops::subtraction_op>(
      {out(conversion_of(weights_gather)), out(conversion_of(zero_point_gather))});
  graph::node_ptr product = make_op_kind_pattern<ops::multiply_op>({out(difference), out(scales_gather)});
  graph::node_ptr root = conversion_of(product);
  bind_pattern_to_step(
      *this, make_match_context(root, "zero_point_input_table_gather"),
      [weights, zero_points, scales, index_conversion, index, root, plan, weights_gather, zero_point_gather,
       scales_gather, product](match_context& c) {
        const auto& map = c.pattern_map();
        graph::node_ptr w = map.at(weights).node_shared();
        graph::node_ptr z = map.at(zero_points).node_shared();
        graph::node_ptr s = map.at(scales).node_shared();
        graph::node_ptr r = map.at(root).node_shared();
        const graph::output_port i = matched_value_of_either(map, index_conversion, index);
        const graph::output_port p = map.at(product);
        // One gather on another axis is enough to decline: the new input is read by rows, so all
        // three pieces must have been.
        for (const auto& g : {weights_gather, zero_point_gather, scales_gather}) {
          if (!gathers_leading_rows(map.at(g).node())) return false;
        }
        if (!has_static_shape(out(w)) || !has_static_shape(out(z)) || !has_static_shape(out(s)) ||
            !has_static_shape(i) || !has_static_shape(p))
          return false;
        const core::static_shape sw = w->single_output_static_shape();
        const core::static_shape sn = flattened(sw, s->single_output_static_shape());
        // The rows gathered from the new input, reshaped back to W's layout, must have the shape the
        // decompressed product had.
        if (sn.empty() || p.static_shape() != gathered_shape(i, sw)) return false;
        graph::node_ptr n = plan_flattened_input(*plan, w, z, s, core::element_type_f16);
        const core::static_shape& made = n->single_output_static_shape();
        graph::node_ptr x = n;
        // The plan returns a 2-D input, while the root read values in the weights' grouped layout,
        // so a reshape has to come before the gather.
        if (made.size() == 2 && sw.size() == 3) {
          // Confirms that {a, b * c} still splits into the table's {a, b, c} before the reshape is
          // built on it.
          if (made[0] != sw[0] || made[1] != sw[1] * sw[2])
            core::throw_general_error(
                step_source, 1102,
                "Zero-point table gather: the new input does not hold the rows of the table");
          auto shape =
              make_constant_from_uint64_values(device_index_element_type, {3}, {sw[0], sw[1], sw[2]});
          x = make_reshape_op(n, shape, false);
        }
        if (!x)
          core::throw_general_error(step_source, 1106, "Zero-point table gather: no table to gather from");
        // Gathering after the reshape picks along the first dimension and leaves the group
        // dimensions as they are.
        r->input_port(0).set_source(out(row_gather(x, i)));
        return true;
      });
}

}  // namespace inferium::transformations
