#include "inferium/plugin/device_steps/last_row_output_matmul_steps.hpp"

#include <cstdint>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/plugin/device_steps/device_index_element_type.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

// What the shared callback reads: the multiply pattern, the chain patterns from the multiply up to
// the node the model output reads, and the chain's other operands.
struct last_row_capture {
  graph::node_ptr multiply;
  std::vector<graph::node_ptr> chain;
  std::vector<graph::node_ptr> operands;
};

// An operand is the same for every row when it has no row dimension (rank below 2) or a row
// dimension of 1; it then broadcasts over one row as it did over all of them.
bool same_for_every_row(const graph::output_port& value) {
  const core::partial_shape& shape = value.partial_shape();
  if (!core::partial_shape_is_static(shape)) return false;
  const core::static_shape& s = value.static_shape();
  return s.size() < 2 || s[s.size() - 2] == 1;
}

bool keep_last_row(const last_row_capture& capture, match_context& context) {
  const auto& map = context.pattern_map();
  graph::node_ptr m = map.at(capture.multiply).node_shared();
  // Every chain value feeds only the next chain node, so no other reader sees the shorter rows.
  for (const auto& pattern : capture.chain) {
    if (map.at(pattern).target_inputs().size() != 1) return false;
  }
  for (const auto& pattern : capture.operands) {
    if (!same_for_every_row(map.at(pattern))) return false;
  }
  const core::partial_shape& first_shape = m->input_partial_shape(0);
  if (!core::partial_shape_is_static(first_shape)) return false;
  const core::static_shape s = m->input_static_shape(0);
  if (s.size() != 3 || s[1] <= 1) return false;
  // Every batch keeps its last row.
  auto start = make_constant_from_uint64_values(device_index_element_type, {3}, {0, s[1] - 1, 0});
  auto stop = make_constant_from_uint64_values(device_index_element_type, {3}, {s[0], s[1], s[2]});
  auto step = make_constant_from_uint64_values(device_index_element_type, {3}, {1, 1, 1});
  const graph::output_port first(m->input_source_node(0), m->input_source(0).index());
  graph::node_ptr x = make_slice_op(first, start, stop, step);
  m->input_port(0).set_source(out(x));
  return true;
}

void bind_last_row(pattern_rewrite_step& step, const graph::node_ptr& root, const char* name,
                   last_row_capture capture) {
  bind_pattern_to_step(
      step, make_match_context(root, name),
      [capture = std::move(capture)](match_context& c) { return keep_last_row(capture, c); });
}

graph::node_ptr matmul_pattern() {
  return make_matrix_multiply_pattern_default(
      {out(make_free_input_pattern()), out(make_free_input_pattern())});
}

}  // namespace

last_row_matmul_result_step::last_row_matmul_result_step() {
  graph::node_ptr m = matmul_pattern();
  bind_last_row(*this, make_result_node_pattern({out(m)}), "last_row_matmul_result", {m, {m}, {}});
}

last_row_matmul_add_result_step::last_row_matmul_add_result_step() {
  graph::node_ptr m = matmul_pattern();
  graph::node_ptr bias = make_free_input_pattern();
  graph::node_ptr add = make_add_op_pattern({out(m), out(bias)});
  bind_last_row(*this, make_result_node_pattern({out(add)}), "last_row_matmul_add_result",
                {m, {m, add}, {bias}});
}

last_row_matmul_tanh_result_step::last_row_matmul_tanh_result_step() {
  graph::node_ptr m = matmul_pattern();
  graph::node_ptr divisor = make_free_input_pattern();
  graph::node_ptr divide = make_divide_op_pattern({out(m), out(divisor)});
  graph::node_ptr tanh = make_tanh_op_pattern({out(divide)}, always_true_predicate());
  graph::node_ptr factor = make_free_input_pattern();
  graph::node_ptr product = make_op_kind_pattern<ops::multiply_op>({out(tanh), out(factor)});
  bind_last_row(*this, make_result_node_pattern({out(product)}), "last_row_matmul_tanh_op",
                {m, {m, divide, tanh, product}, {divisor, factor}});
}

last_row_matmul_transpose_result_step::last_row_matmul_transpose_result_step() {
  graph::node_ptr m = matmul_pattern();
  graph::node_ptr transpose = make_transpose_pattern({out(m), out(make_free_input_pattern())});
  bind_last_row(*this, make_result_node_pattern({out(transpose)}), "last_row_matmul_transpose_result",
                {m, {m, transpose}, {}});
}

}  // namespace inferium::transformations
