/*
 * Looks for matrix multiplies whose weights could later be joined with others that read the same
 * activation, and notes them in the plan. The pattern fixes only the kinds of the operations and
 * how they are connected; the callback then checks shapes and transpose flags, derives the axis
 * and calls plan_merge_candidate. It returns false on every path, as the graph stays as it was.
 * The plan pointer is kept in the callback and must stay valid while the step can run.
 */
#include "inferium/plugin/device_steps/scaled_matmul_merge_candidate_step.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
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
struct scaled_matmul_merge_candidate_capture {
  // Filled and unpacked by position, so the order has to agree with the initializer in the
  // constructor and the structured binding in the callback.
  graph::node_ptr weights;
  graph::node_ptr scales;
  graph::node_ptr root;
  input_repack_plan* plan;
  graph::node_ptr activation;
  graph::node_ptr product;
  graph::node_ptr reshape;
};

}  // namespace

scaled_matmul_merge_candidate_step::scaled_matmul_merge_candidate_step(input_repack_plan* plan) {
  // Stopped at construction, because the callback uses the plan without testing it.
  if (plan == nullptr) INFERIUM_THROW("The scaled matrix-multiply merge step needs an input repack plan");
  graph::node_ptr weights = make_graph_input_op_pattern({});
  graph::node_ptr scales = make_graph_input_op_pattern({});
  graph::node_ptr conversion = make_op_kind_pattern<ops::element_type_conversion_op>({out(weights)});
  graph::node_ptr product = make_op_kind_pattern<ops::multiply_op>({out(conversion), out(scales)});
  // The target shape is free and the predicate accepts every reshape; whether it flattens the
  // product the right way is decided in the callback from the static shapes.
  graph::node_ptr reshape =
      make_reshape_pattern({out(product), out(make_free_input_pattern())}, always_true_predicate());
  graph::node_ptr reshape_conversion = make_optional_conversion_pattern(out(reshape));
  graph::node_ptr activation = make_op_kind_pattern<ops::multiply_op>(
      {out(make_free_input_pattern()), out(make_free_input_pattern())});
  // Operand order matters: the activation is the first input and the weights the second, and the
  // transpose tests below rely on it.
  graph::node_ptr root = make_matrix_multiply_pattern_default({out(activation), out(reshape_conversion)});
  scaled_matmul_merge_candidate_capture capture{weights, scales, root, plan, activation, product, reshape};
  pattern_callback callback;
  install_capture_callback(
      callback, capture, [](const scaled_matmul_merge_candidate_capture& held, match_context& m) {
        const auto& [weights, scales, root, plan, activation, product, reshape] = held;
        const auto& map = m.pattern_map();
        graph::node_ptr w = map.at(weights).node_shared();
        graph::node_ptr s = map.at(scales).node_shared();
        graph::output_port matched = map.at(root);
        graph::node_ptr mm = matched.node_shared();
        // The concrete class is needed to read the two transpose flags.
        auto* multiply = dynamic_cast<ops::matrix_multiply_op*>(mm.get());
        if (multiply == nullptr) return false;
        const graph::output_port product_value = map.at(product);
        const graph::output_port reshaped = map.at(reshape);
        // The static shapes read below exist only once this has passed.
        if (!core::partial_shape_is_static(matched.partial_shape()) ||
            !core::partial_shape_is_static(product_value.partial_shape()) ||
            !core::partial_shape_is_static(reshaped.partial_shape())) {
          return false;
        }
        const core::static_shape& o = matched.static_shape();
        if (o.size() != 3 || o[0] != 1 || multiply->transpose_first()) return false;
        // The axis is where the weights hold the result's channels: the rows, so axis 0, if they
        // are used transposed, else the columns. It counts in the 3-D product, which is why the
        // columns are axis 2 and not 1.
        const std::int64_t axis = multiply->transpose_second() ? 0 : 2;
        // The merge concatenates the inputs and reshapes them the way this reshape does: it
        // must flatten the 3-D product to {d0, d1 * d2} (axis 0) or {d0 * d1, d2} (axis 2).
        const core::static_shape& p = product_value.static_shape();
        const core::static_shape& r = reshaped.static_shape();
        if (p.size() != 3 || r.size() != 2) return false;
        // For a product of {64, 16, 128}, axis 0 requires {64, 2048} and axis 2 requires {1024,
        // 128}. A reshape to {2048, 64} holds as many elements but is refused on either axis.
        const core::static_shape flat =
            axis == 0 ? core::static_shape{p[0], p[1] * p[2]} : core::static_shape{p[0] * p[1], p[2]};
        if (r != flat) return false;
        // Two matches with the same activation value and the same axis come under one key, which
        // makes them candidates for one merge.
        plan_merge_candidate(*plan, map.at(activation), axis, input_triple{w, s, mm});
        return false;
      });
  bind_pattern_to_step(*this, make_match_context(root, "scaled_matmul_merge_candidate"), std::move(callback));
}

}  // namespace inferium::transformations
