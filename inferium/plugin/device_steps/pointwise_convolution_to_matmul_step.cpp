/*
 * Turns a 1x1 convolution between two transposes into a plain matrix multiply on the untransposed
 * data. The helpers are pure checks on transpose orders, strides, padding and shapes. Once they
 * have all passed, the callback edits the weight decompression chain in place, from rank 4 to rank
 * 2, and moves the readers of the second transpose to the new multiply. For data {1, 1, L, K} and
 * weights {N, K, 1, 1} both forms produce {1, 1, L, N}.
 */
#include "inferium/plugin/device_steps/pointwise_convolution_to_matmul_step.hpp"

#include <vector>

#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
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

// The constant order of a rank-4 transpose, or nothing.
std::vector<std::int64_t> transpose_order(const graph::node_base& transpose) {
  // An order that is not constant, not of length 4 or out of range yields an empty vector, which
  // the layout check refuses by its size.
  auto order = graph::cast_to_constant(transpose.input_source_node(1));
  if (!order) return {};
  std::vector<std::int64_t> values = graph::constant_values_as_vector<std::int64_t>(*order);
  if (values.size() != 4) return {};
  for (auto& v : values) {
    // Negative axes count from the end, so -1 becomes 3.
    if (v < 0) v += 4;
    if (v < 0 || v > 3) return {};
  }
  return values;
}

// A missing value gives -1. Normalised orders never contain -1, so the nested lookup in the layout
// check carries it through and the comparison fails.
std::int64_t position_of(const std::vector<std::int64_t>& order, std::int64_t value) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == value) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// conv input axis i = data axis p[i]; result axis j = conv output axis q[j]. The channels come
// from the data's last axis and go back to it; the other axes return to their places.
bool transposes_restore_layout(const std::vector<std::int64_t>& p, const std::vector<std::int64_t>& q) {
  // With p = {0, 3, 1, 2} and q = {0, 2, 3, 1}, data axis 1 sits at convolution axis 2, which q
  // puts back at position 1; axis 2 goes through 3 back to 2. A q of {0, 3, 2, 1} would swap these
  // two and is refused.
  if (p.size() != 4 || q.size() != 4 || p[1] != 3 || q[3] != 1) return false;
  for (std::int64_t a = 0; a < 3; ++a) {
    if (position_of(q, position_of(p, a)) != a) return false;
  }
  return true;
}

// With stride 1, no padding and the 1x1 kernel checked by the callback, each output position
// depends on the one input position at the same place, which is what a matrix multiply computes
// per row.
bool plain_pointwise(const ops::convolution_op& conv) {
  for (auto s : conv.strides()) {
    if (s != 1) return false;
  }
  for (auto p : conv.padding_begin()) {
    if (p != 0) return false;
  }
  for (auto p : conv.padding_end()) {
    if (p != 0) return false;
  }
  return true;
}

// Used with axes 2 and 3 for the kernel dimensions of weights and scale, and with axes 0 and 1 for
// the leading dimensions of data and result.
bool rank4_with(const core::static_shape& s, std::size_t a, std::size_t b) {
  return s.size() == 4 && s[a] == 1 && s[b] == 1;
}

}  // namespace

pointwise_convolution_to_matmul_step::pointwise_convolution_to_matmul_step(input_repack_plan* /*plan*/) {
  graph::node_ptr g = make_graph_input_op_pattern({});
  graph::node_ptr p2 = make_op_kind_pattern<ops::element_type_conversion_op>({out(g)});
  graph::node_ptr p1 = make_free_input_pattern();
  graph::node_ptr p5 = make_optional_conversion_pattern(out(p1));
  graph::node_ptr p6 = make_op_kind_pattern<ops::multiply_op>({out(p2), out(p5)});
  graph::node_ptr p3 = make_free_input_pattern();
  graph::node_ptr p8 = make_free_input_pattern();
  graph::node_ptr t1 = make_transpose_pattern({out(p3), out(p8)});
  graph::node_ptr cv = make_convolution_op_pattern({out(t1), out(p6)}, always_true_predicate());
  graph::node_ptr p10 = make_free_input_pattern();
  graph::node_ptr t2 = make_transpose_pattern({out(cv), out(p10)});
  bind_pattern_to_step(
      *this, make_match_context(t2, "pointwise_convolution_to_matmul"),
      [g, p1, p2, p3, t1, t2, p6, p5, cv](match_context& c) {
        const auto& map = c.pattern_map();
        graph::node_ptr weights = map.at(g).node_shared();
        graph::node_ptr scale = map.at(p1).node_shared();
        graph::node_ptr weights_conversion = map.at(p2).node_shared();
        const graph::output_port data = map.at(p3);
        graph::node_ptr first = map.at(t1).node_shared();
        graph::node_ptr second = map.at(t2).node_shared();
        graph::node_ptr product = map.at(p6).node_shared();
        // When the optional scale conversion was not matched, this falls back to the product's own
        // output; the comparison with the product further down relies on that.
        const graph::output_port v = matched_value_of_either(map, p5, p6);
        auto* conv = dynamic_cast<const ops::convolution_op*>(map.at(cv).node());
        if (conv == nullptr) return false;
        // Shapes that are not static do not fit; nothing is changed.
        if (!has_static_shape(out(weights)) || !has_static_shape(out(scale)) || !has_static_shape(data) ||
            !has_static_shape(second->default_output_port()))
          return false;
        const core::static_shape d = weights->single_output_static_shape();
        const core::static_shape e = scale->single_output_static_shape();
        const core::static_shape f = data.static_shape();
        const core::static_shape s = second->output_static_shape(0);
        const core::element_type wt = weights->single_output_element_type();
        const core::element_type st = scale->single_output_element_type();
        // The pattern accepts any element type and any scale source, so the narrowing happens here
        // on the matched nodes.
        if (wt != core::element_type_i4 && wt != core::element_type_i8) return false;
        if (st != core::element_type_f32 && st != core::element_type_f16) return false;
        if (!graph::node_class_test_b(scale) && !graph::node_class_test_a(scale)) return false;
        if (!rank4_with(d, 2, 3) || !rank4_with(e, 2, 3) || !rank4_with(f, 0, 1) || !rank4_with(s, 0, 1))
          return false;
        // The scale must broadcast onto the weights in both remaining dimensions: for weights {64,
        // 128}, scales {64, 1} and {1, 1} pass and {32, 1} does not.
        if ((e[0] != 1 && e[0] != d[0]) || (e[1] != 1 && e[1] != d[1])) return false;
        if (!plain_pointwise(*conv)) return false;
        if (!transposes_restore_layout(transpose_order(*first), transpose_order(*second))) return false;
        const bool scale_converted = v != out(product);
        // These nodes are changed in place, so a second reader would suddenly get a rank 2 value.
        // The weights and scale inputs may have other readers, because they are only read through
        // new reshapes.
        if (!each_read_once({out(weights_conversion), out(product)})) return false;
        if (scale_converted && !each_read_once({v})) return false;
        auto k1 = make_constant_from_uint64_values(device_index_element_type, {2}, {d[0], d[1]});
        graph::node_ptr r1 = make_reshape_op(weights, k1, false);
        weights_conversion->input_port(0).set_source(out(r1));
        // Validation follows the data flow: the conversions first, the product after both its
        // operands have rank 2. Validated earlier, the product would combine a rank 2 operand with
        // a rank 4 one.
        weights_conversion->revalidate();
        auto k2 = make_constant_from_uint64_values(device_index_element_type, {2}, {e[0], e[1]});
        graph::node_ptr r2 = make_reshape_op(scale, k2, false);
        if (!scale_converted) {
          // The product may read the scale at either input (it is commutative).
          const std::uint64_t at = product->input_source_node_ptr(0) == scale.get() ? 0 : 1;
          product->input_port(at).set_source(out(r2));
        } else {
          v.node()->input_port(0).set_source(out(r2));
          v.node()->revalidate();
        }
        product->revalidate();
        // The product is now {N, K}, so it is read transposed, and the data's last axis K is
        // already where the multiply needs it.
        auto m = ops::make_matrix_multiply_op(data, out(product), false, true);
        for (const auto& reader : second->output_target_inputs(0)) reader.set_source(out(m));
        // True is returned only after a rewrite; each refusal above returns false before any
        // connection has changed.
        return true;
      });
}

}  // namespace inferium::transformations
