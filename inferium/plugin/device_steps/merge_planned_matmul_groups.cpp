/*
 * Merges groups of planned matrix multiplies and hands each former reader its slice of the shared
 * product. The three-argument function checks the group's key (an activation port and an axis),
 * then the shapes and types of its inputs, and skips the group on a mismatch. The plan and the
 * graph are first changed in merge_group, so a skipped group stays as it was. The two-argument
 * form takes its selector from a process-wide slot that must be filled by the installer
 * beforehand.
 */
#include "inferium/plugin/device_steps/merge_planned_matmul_groups.hpp"

#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/plugin/device_steps/device_index_element_type.hpp"
#include "inferium/plugin/device_steps/output_matmul_f16_input_step.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::transformations {

namespace {

// The device steps' shared source path; the line below is fixed.
constexpr const char* merge_source = "inferium/plugin/device_steps/device_steps.cpp";

// The slot is constructed at the first call, so an installer that runs during another source's
// static initialisation still finds it ready. It starts empty, which the two-argument form reports
// as an error.
merge_axis_selector& installed_selector() {
  static merge_axis_selector selector;
  return selector;
}

// The static shape of a graph input, or nothing when the node is not a graph input or its shape is
// not static.
const core::static_shape* input_shape(const graph::node_ptr& node) {
  // The cast comes before the shape is read, since only graph inputs can be concatenated through
  // the plan. The returned pointer refers to the node's shape and is not a copy.
  if (!node || dynamic_cast<graph::graph_input_node*>(node.get()) == nullptr) return nullptr;
  if (!core::partial_shape_is_static(node->output_partial_shape(0))) return nullptr;
  return &node->single_output_static_shape();
}

// The group must not be empty and the axis must be below 3; the caller ensures both. Every member
// is compared with the first, so {8, 4, 32} and {16, 4, 32} fit along axis 0 but not along axis 2.
bool group_fits(const std::vector<input_triple>& group, std::uint64_t axis) {
  const core::static_shape* first_w = input_shape(group.front().first);
  const core::static_shape* first_s = input_shape(group.front().second);
  if (first_w == nullptr || first_s == nullptr || first_w->size() != 3 || first_s->size() != 3) return false;
  const core::element_type w_type = group.front().first->single_output_element_type();
  const core::element_type s_type = group.front().second->single_output_element_type();
  for (const auto& t : group) {
    const core::static_shape* w = input_shape(t.first);
    const core::static_shape* s = input_shape(t.second);
    if (w == nullptr || s == nullptr || !t.third || w->size() != 3 || s->size() != 3) return false;
    if (t.first->single_output_element_type() != w_type || t.second->single_output_element_type() != s_type)
      return false;
    for (std::uint64_t i = 0; i < 3; ++i) {
      if (i == axis) continue;
      if ((*w)[i] != (*first_w)[i] || (*s)[i] != (*first_s)[i]) return false;
    }
    // Scales concatenate in step with their weights only when they are as long along the axis.
    if ((*s)[axis] != (*w)[axis]) return false;
  }
  return true;
}

void merge_group(input_repack_plan& plan, const graph::output_port& activation, std::int64_t axis,
                 const std::vector<input_triple>& group) {
  const core::static_shape f = activation.static_shape();
  std::vector<graph::node_ptr> weights, scales;
  for (const auto& t : group) {
    weights.push_back(t.first);
    scales.push_back(t.second);
  }
  // Both concatenations follow the group's order. The slice offsets below are counted in that same
  // order, so a reordering here would give readers another multiply's columns.
  graph::node_ptr w = plan_concatenated_input(plan, std::move(weights), axis);
  graph::node_ptr q = plan_concatenated_input(plan, std::move(scales), axis);
  // The weights take the scales' type first because both operands of the element-wise multiply
  // need one element type.
  graph::node_ptr c =
      ops::make_element_type_conversion_op(output_port_from_node(w), q->single_output_element_type());
  graph::node_ptr d = make_multiply_op_from_nodes(c, q);
  if (q->single_output_element_type() == core::element_type_f16 &&
      activation.element_type() == core::element_type_f32)
    d = ops::make_element_type_conversion_op(output_port_from_node(d), device_result_element_type);
  const core::static_shape t = w->single_output_static_shape();
  std::vector<std::uint64_t> target;
  // Axis 2 joins output columns: {4, 32, 8} and {4, 32, 16} become {4, 32, 24}, reshaped to {128,
  // 24}. Axis 0 joins output rows: {8, 4, 32} and {16, 4, 32} become {24, 4, 32}, reshaped to {24,
  // 128}.
  if (axis == 2) {
    target = {t[0] * t[1], t[2]};
  } else if (axis == 0) {
    target = {t[0], t[1] * t[2]};
  } else {
    // The caller raises the same error before calling, because at this point the plan already
    // holds the concatenated inputs.
    core::throw_general_error(merge_source, 887,
                              "Merged multiplies: axis " + std::to_string(axis) + " is neither 0 nor 2");
  }
  auto k = make_constant_from_uint64_values(device_index_element_type, {2}, target);
  graph::node_ptr r = make_reshape_op(d, k, false);
  // With axis 0 the outputs are the rows of the merged matrix, so it is multiplied transposed;
  // with axis 2 they are already its columns. Either way the outputs lie along the product's last
  // axis.
  graph::node_ptr m = ops::make_matrix_multiply_op(activation, output_port_from_node(r), false, axis == 0);
  std::uint64_t total = 0;
  for (const auto& triple : group) {
    const std::uint64_t length = triple.first->single_output_static_shape()[static_cast<std::size_t>(axis)];
    // Each slice covers [total, total + length) of the last axis. Lengths 8 and 16 give the ranges
    // 0 to 8 and 8 to 24.
    auto begin = make_constant_from_uint64_values(device_index_element_type, {3}, {0, 0, total});
    auto end = make_constant_from_uint64_values(device_index_element_type, {3}, {1, f[1], total + length});
    auto step = make_constant_from_uint64_values(device_index_element_type, {3}, {1, 1, 1});
    graph::node_ptr s = construct_slice_op_from_nodes(m, begin, end, step);
    for (const auto& reader : triple.third->output_target_inputs(0))
      reader.set_source(output_port_from_node(s));
    total += length;
  }
}

}  // namespace

void merge_planned_matmul_groups(graph::model& /*m*/, input_repack_plan& plan,
                                 const merge_axis_selector& selects) {
  if (!selects) INFERIUM_THROW("Merging planned multiplies needs an axis selector");
  for (const auto& [key, group] : plan.merge_groups) {
    if (group.size() < 2) continue;
    const graph::output_port& activation = key.first;
    const std::int64_t axis = key.second;
    if (activation.empty() || !core::partial_shape_is_static(activation.partial_shape())) continue;
    // The slices take only index 0 of the first axis, so a larger batch would lose data.
    if (activation.static_shape().size() != 3 || activation.static_shape()[0] != 1) continue;
    // The sign is tested before the cast, which would turn -1 into a huge unsigned axis.
    if (axis < 0 || !selects(static_cast<std::uint64_t>(axis), plan.option_text)) {
      INFERIUM_TRACE(4, "Merging of planned multiplies: axis ", axis, " is not selected");
      continue;
    }
    // Only an axis that the selector accepted gets here: a selected axis 1 is an error, while an
    // unselected one is merely skipped.
    if (axis != 0 && axis != 2)
      core::throw_general_error(merge_source, 887,
                                "Merged multiplies: axis " + std::to_string(axis) + " is neither 0 nor 2");
    // This has to pass before the reads of the first member below, since it also rules out null
    // inputs and shapes that are not static.
    if (!group_fits(group, static_cast<std::uint64_t>(axis))) continue;
    // The merged product must reach the multiply in the activation's element type.
    const core::element_type s_type = group.front().second->single_output_element_type();
    // This mirrors the conversion in merge_group and must change with it. Scales of f16 under an
    // f32 activation give f32 and pass; f32 scales under an f16 activation are skipped.
    const core::element_type merged =
        s_type == core::element_type_f16 && activation.element_type() == core::element_type_f32
            ? device_result_element_type
            : s_type;
    if (merged != activation.element_type()) continue;
    // The activation rows must be as long as the merged weights' rows.
    const core::static_shape& w0 = group.front().first->single_output_static_shape();
    // For weights {8, 4, 32} on axis 0 the activation's last dimension must be 4 * 32 = 128.
    if (activation.static_shape()[2] != (axis == 0 ? w0[1] * w0[2] : w0[0] * w0[1])) continue;
    merge_group(plan, activation, axis, group);
  }
}

void merge_planned_matmul_groups(graph::model& m, input_repack_plan& plan) {
  const merge_axis_selector& selects = installed_selector();
  if (!selects) INFERIUM_THROW("Merging planned multiplies: no axis selector is installed");
  merge_planned_matmul_groups(m, plan, selects);
}

merge_axis_selector install_merge_axis_selector(merge_axis_selector selects) {
  // The old selector is moved out before the slot is overwritten, so the caller can put it back
  // later. Installing an empty one makes the two-argument form fail again.
  merge_axis_selector previous = std::move(installed_selector());
  installed_selector() = std::move(selects);
  return previous;
}

}  // namespace inferium::transformations
