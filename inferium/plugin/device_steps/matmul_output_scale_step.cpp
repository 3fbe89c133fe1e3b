/*
 * Moves a weight scale from the second operand of a matrix multiply to its product: matmul(x,
 * convert(W) * S) becomes matmul(x, convert(W)) * S, with S reshaped to fit. The constructor
 * builds the pattern and binds a callback to it. The callback runs all its tests first, each
 * answering false with the graph unchanged, and then rewires the matched nodes in place, so the
 * old scale multiply ends up behind the matrix multiply.
 */
#include "inferium/plugin/device_steps/matmul_output_scale_step.hpp"

#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_index_element_type.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/device_step_checks.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

graph::node_ptr optional_reshape(const graph::node_ptr& data, const graph::node_ptr& shape) {
  return make_optional_op_pattern(make_type_list<ops::shape_reinterpret_op>(), always_true_predicate(),
                                  {out(data), out(shape)});
}

graph::node_ptr optional_conversion(const graph::node_ptr& input) {
  return make_optional_conversion_pattern(out(input));
}

}  // namespace

matmul_output_scale_step::matmul_output_scale_step(input_repack_plan* plan) {
  // The callback keeps this raw pointer and reads its flag at each match, so the plan must outlive
  // the step.
  if (plan == nullptr) INFERIUM_THROW("The matrix-multiply output scale step needs an input repack plan");
  graph::node_ptr a = make_graph_input_op_pattern({});
  graph::node_ptr x1 = make_free_input_pattern();
  graph::node_ptr x2 = make_free_input_pattern();
  graph::node_ptr r1 = optional_reshape(a, x2);
  graph::node_ptr x3 = make_free_input_pattern();
  graph::node_ptr r2 = optional_reshape(x1, x3);
  graph::node_ptr c = make_op_kind_pattern<ops::element_type_conversion_op>({out(r1)});
  graph::node_ptr oc2 = optional_conversion(r2);
  graph::node_ptr m = make_op_kind_pattern<ops::multiply_op>({out(c), out(oc2)});
  graph::node_ptr oc3 = optional_conversion(m);
  graph::node_ptr x4 = make_free_input_pattern();
  graph::node_ptr h = make_matrix_multiply_pattern_default({out(x4), out(oc3)});
  bind_pattern_to_step(
      *this, make_match_context(h, "matmul_output_scale"),
      [a, x1, h, c, m, x4, oc2, r2, oc3, plan](match_context& context) {
        const auto& map = context.pattern_map();
        graph::node_ptr weights = map.at(a).node_shared();
        graph::node_ptr scale = map.at(x1).node_shared();
        graph::node_ptr h_node = map.at(h).node_shared();
        auto* multiply = dynamic_cast<ops::matrix_multiply_op*>(h_node.get());
        auto* weights_input = dynamic_cast<graph::graph_input_node*>(weights.get());
        if (multiply == nullptr || weights_input == nullptr) return false;
        const core::element_type wt = weights_input->declared_element_type();
        if (wt != core::element_type_i4 && wt != core::element_type_i8) return false;
        if (!graph::node_class_test_b(scale) && !graph::node_class_test_a(scale)) return false;
        if (!has_static_shape(out(scale))) return false;
        const core::static_shape s1 = scale->single_output_static_shape();
        if (s1.size() < 2 || s1[1] != 1) return false;
        // The rows of W, which S scales, become columns of the product only when the second
        // operand is transposed: {B, K} times {N, K} transposed gives {B, N}.
        if (multiply->transpose_first() || !multiply->transpose_second()) return false;
        graph::node_ptr c_node = map.at(c).node_shared();
        graph::node_ptr m_node = map.at(m).node_shared();
        const graph::output_port activation = map.at(x4);
        // Optional nodes may be absent from the match, so the scale is taken after its conversion
        // if there is one, else after its reshape, else directly.
        const graph::output_port v_scale =
            map.count(oc2) ? map.at(oc2) : matched_value_of_either(map, r2, x1);
        const graph::output_port v_product = matched_value_of_either(map, oc3, m);
        if (!plan->second_build_flag) return false;
        // Exactness: 2-D weights {N, K} and one scale value per output channel, {N, 1}.
        if (!has_static_shape(out(c_node)) || !has_static_shape(v_scale) || !has_static_shape(activation))
          return false;
        const core::static_shape& w = c_node->single_output_static_shape();
        // With W {4, 8} the scale must be {4, 1}: one factor per row of W, which can be pulled out
        // of the sum over the 8 columns.
        if (w.size() != 2 || v_scale.static_shape() != core::static_shape{w[0], 1}) return false;
        // The scale multiply is taken over for the product; nothing else may read it (or the
        // conversion behind it).
        if (m_node->output_target_inputs(0).size() != 1) return false;
        if (v_product != out(m_node) && v_product.target_inputs().size() != 1) return false;
        const core::element_type t = c_node->single_output_element_type();
        auto cx = ops::make_element_type_conversion_op(activation, t);
        h_node->input_port(0).set_source(out(cx));
        h_node->input_port(1).set_source(out(c_node));
        // Copied before the scale multiply starts reading the product; taken later, the set would
        // include that multiply, and the redirect at the end would make it feed itself.
        const std::set<graph::input_port> readers = h_node->output_target_inputs(0);
        // For W {4, 8} the scale {4, 1} becomes {1, 4}, in line with the last dimension of the
        // product.
        auto k = make_constant_from_uint64_values(device_index_element_type, {2}, {1, w[0]});
        auto rs = ops::make_shape_reinterpret_op(v_scale, out(k), false);
        m_node->input_port(0).set_source(out(h_node));
        m_node->input_port(1).set_source(out(rs));
        // Revalidation follows the new data flow, since the scale multiply now takes its shape
        // from the product instead of W.
        h_node->revalidate();
        m_node->revalidate();
        if (v_product != out(m_node)) v_product.node()->revalidate();
        // Readers get the value behind the optional conversion, which has the element type the
        // matrix multiply took as its second operand before.
        for (const auto& reader : readers) reader.set_source(v_product);
        return true;
      });
}

}  // namespace inferium::transformations
