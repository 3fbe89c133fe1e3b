/*
 * Matches a model output fed by a multiply over a graph input and reroutes that output through a
 * multiply computed in 16-bit float. The constructor builds the pattern from the inputs down to
 * the output and binds a callback to it. The callback runs all its tests before it retypes the
 * input, because the retyping affects whatever reads that input.
 */
#include "inferium/plugin/device_steps/output_matmul_f16_input_step.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/plugin/device_steps/callback_holders.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

// What the step's callback keeps: its pattern nodes and the repack plan.
struct output_matmul_f16_input_capture {
  // The pattern nodes serve as keys into the match's pattern map, so the callback must hold the
  // same nodes the pattern was built from. The plan is a raw pointer and has to outlive the step.
  graph::node_ptr g;
  graph::node_ptr m;
  graph::node_ptr x;
  graph::node_ptr r;
  input_repack_plan* plan;
};

}  // namespace

output_matmul_f16_input_step::output_matmul_f16_input_step(input_repack_plan* plan) {
  if (plan == nullptr) INFERIUM_THROW("The output matrix-multiply step needs an input repack plan");
  graph::node_ptr g = make_graph_input_pattern_no_inputs(always_true_predicate());
  graph::node_ptr x = make_free_input_pattern();
  graph::node_ptr m = make_matrix_multiply_pattern_default({out(x), out(g)});
  graph::node_ptr r = make_result_node_pattern({out(m)});
  // The order must agree with the fields and with the structured binding in the callback. Four
  // members share one type, so a swap would compile and look up the wrong nodes.
  output_matmul_f16_input_capture capture{g, m, x, r, plan};
  pattern_callback callback;
  install_capture_callback(
      callback, capture, [](const output_matmul_f16_input_capture& held, match_context& c) {
        const auto& [g, m, x, r, plan] = held;
        const auto& map = c.pattern_map();
        graph::node_ptr input_node = map.at(g).node_shared();
        graph::node_ptr multiply_node = map.at(m).node_shared();
        const graph::output_port activation = map.at(x);
        graph::node_ptr result = map.at(r).node_shared();
        auto* in = dynamic_cast<graph::graph_input_node*>(input_node.get());
        auto* multiply = dynamic_cast<ops::matrix_multiply_op*>(multiply_node.get());
        if (in == nullptr || multiply == nullptr) return false;
        if (in->declared_element_type() != core::element_type_f32) return false;
        // The old multiply stays in the model when anything but the rewritten output reads it, and
        // it would then read the retyped input against its f32 activation; so would another reader
        // of the input.
        const auto readers = input_node->output_target_inputs(0);
        // A multiply that reads the input as both operands counts as two readers and is rejected
        // too.
        if (readers.size() != 1 || readers.begin()->node() != multiply_node.get()) return false;
        if (multiply_node->output_count() != 1) return false;
        const auto products = multiply_node->output_target_inputs(0);
        if (products.size() != 1 || products.begin()->node() != result.get()) return false;
        auto c1 = ops::make_element_type_conversion_op(activation, device_compute_element_type);
        // The input is retyped before the new multiply is built, so that multiply sees two f16
        // operands.
        plan_f16_input(*plan, input_node);
        auto m2 = ops::make_matrix_multiply_op(out(c1), out(input_node), multiply->transpose_first(),
                                               multiply->transpose_second());
        auto c2 = ops::make_element_type_conversion_op(out(m2), device_result_element_type);
        // The output was the old multiply's only reader, so nothing reads that product any more.
        // The output now reads a conversion, so this pattern does not match it again.
        result->input_port(0).set_source(out(c2));
        return false;
      });
  bind_pattern_to_step(*this, make_match_context(r, "output_matmul_f16_input"), std::move(callback));
}

}  // namespace inferium::transformations
