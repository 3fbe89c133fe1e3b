/*
 * Replaces the in-graph decompression of zero-point weights, for a multiply that feeds a model
 * output, by a single planned input. The pattern spells out the whole chain from the three inputs
 * to the output, and the callback checks types, shapes and transpose flags before it asks the plan
 * for the new input. Only the source of the model output is then switched; the callback does not
 * edit the old chain itself.
 */
#include "inferium/plugin/device_steps/output_matmul_zero_point_step.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/device_step_checks.hpp"
#include "inferium/plugin/device_steps/output_matmul_f16_input_step.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

}  // namespace

output_matmul_zero_point_weights_step::output_matmul_zero_point_weights_step(input_repack_plan* plan) {
  if (plan == nullptr)
    INFERIUM_THROW("The zero-point output matrix-multiply step needs an input repack plan");
  // The three input patterns are identical; only their places in the chain below tell weights,
  // zero points and scales apart.
  graph::node_ptr weights = make_graph_input_op_pattern({});
  graph::node_ptr scales = make_graph_input_op_pattern({});
  graph::node_ptr zero_points = make_graph_input_op_pattern({});
  graph::node_ptr weights_conversion = make_op_kind_pattern<ops::element_type_conversion_op>({out(weights)});
  graph::node_ptr zero_point_conversion =
      make_op_kind_pattern<ops::element_type_conversion_op>({out(zero_points)});
  graph::node_ptr difference =
      make_op_kind_pattern<ops::subtraction_op>({out(weights_conversion), out(zero_point_conversion)});
  graph::node_ptr product = make_op_kind_pattern<ops::multiply_op>({out(difference), out(scales)});
  // This outer conversion is a required part of the pattern, so a chain whose scaled product goes
  // straight into the multiply does not match.
  graph::node_ptr product_conversion = make_op_kind_pattern<ops::element_type_conversion_op>({out(product)});
  graph::node_ptr activation = make_free_input_pattern();
  graph::node_ptr multiply = make_matrix_multiply_pattern_default({out(activation), out(product_conversion)});
  graph::node_ptr root = make_result_node_pattern({out(multiply)});
  // The lambda copies the pattern nodes because they are the keys for the map lookups. The plan is
  // captured as a raw pointer and must stay alive as long as the step.
  bind_pattern_to_step(
      *this, make_match_context(root, "output_matmul_zero_point_weights"),
      [weights, zero_points, scales, multiply, activation, root, plan, product_conversion](match_context& c) {
        const auto& map = c.pattern_map();
        graph::node_ptr w = map.at(weights).node_shared();
        graph::node_ptr z = map.at(zero_points).node_shared();
        graph::node_ptr s = map.at(scales).node_shared();
        auto* mm = dynamic_cast<ops::matrix_multiply_op*>(map.at(multiply).node());
        const graph::output_port a = map.at(activation);
        const graph::output_port decompressed = map.at(product_conversion);
        graph::node_ptr r = map.at(root).node_shared();
        auto* w_input = dynamic_cast<graph::graph_input_node*>(w.get());
        if (w_input == nullptr || mm == nullptr) return false;
        if (w_input->declared_element_type() != core::element_type_u8) return false;
        if (!has_static_shape(out(w)) || !has_static_shape(out(s)) || !has_static_shape(decompressed))
          return false;
        const core::static_shape& ss = s->single_output_static_shape();
        // The scale may not vary along axis 1, as in {N, 1}. The rank is tested first because a
        // scale of rank 0 or 1 has no such axis.
        if (ss.size() < 2 || ss[1] != 1) return false;
        // The replacement is built with exactly these flags, first operand plain and second
        // transposed, so any other combination would change the result.
        if (mm->transpose_first() || !mm->transpose_second()) return false;
        // The new input holds W flattened to two dimensions; the multiply must have read exactly
        // that matrix (a rank 3 product would be a batched multiply of another meaning).
        const core::static_shape& sw = w->single_output_static_shape();
        // The shape stays empty, and the match is refused, when weights and scales differ in rank
        // or have a rank other than 2 or 3. Weights {8, 128} with scales {8, 1} give {8, 128},
        // which the decompressed value must equal.
        core::static_shape flat;
        if (sw.size() == 3 && ss.size() == 3) flat = {sw[0], sw[1] * sw[2]};
        if (sw.size() == 2 && ss.size() == 2) flat = sw;
        if (flat.empty() || decompressed.static_shape() != flat) return false;
        auto a16 = ops::make_element_type_conversion_op(a, device_compute_element_type);
        // No test follows this call, so the plan gains no entry for a rewrite that is then given
        // up. The f16 type has to agree with the compute type the activation was converted to, as
        // both feed one multiply.
        graph::node_ptr n = plan_flattened_input(*plan, w, z, s, core::element_type_f16);
        graph::node_ptr m16 = make_matrix_multiply_op_from_nodes(a16, n, false, true);
        auto o = ops::make_element_type_conversion_op(out(m16), device_result_element_type);
        // Only this output moves to the new product. Other readers of the old multiply keep
        // reading it, which is why their number is not checked here.
        r->input_port(0).set_source(out(o));
        return false;
      });
}

}  // namespace inferium::transformations
