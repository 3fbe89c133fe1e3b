#include "inferium/ops/control/sliced_body_iteration_op.hpp"

#include <limits>
#include <unordered_set>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/body_attribute_adapters.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/op_registration.hpp"

namespace inferium::ops {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Saturating length x count for a joined dimension.
std::int64_t saturating_multiply(std::int64_t length, std::int64_t count) {
  if (length == 0 || count == 0) return 0;
  if (length > int64_max / count) return int64_max;
  return length * count;
}

}  // namespace

std::shared_ptr<sliced_body_iteration_op> as_sliced_body_iteration_op(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<sliced_body_iteration_op>(node);
}

void sliced_body_iteration_op::revalidate_body_in_order() {
  graph::model& model = *body(0);
  std::vector<graph::node_base*> stack;
  for (const auto& result : model.results()) stack.push_back(result.get());
  // Results are pushed in order, so the first result sits at the bottom and the last on top.
  std::unordered_set<const graph::node_base*> visited;
  while (!stack.empty()) {
    graph::node_base* n = stack.back();
    if (visited.count(n) != 0) {
      stack.pop_back();
      continue;
    }
    INFERIUM_CHECK(dynamic_cast<sliced_body_iteration_op*>(n) == nullptr,
                   "A sliced body iteration inside the body of another is not supported");
    bool pushed = false;
    for (std::uint64_t i = n->input_count(); i-- > 0;) {
      graph::node_base* source = n->input_source_node_ptr(i);
      if (source != nullptr && visited.count(source) == 0) {
        stack.push_back(source);
        pushed = true;
      }
    }
    if (!pushed) {
      visited.insert(n);
      n->revalidate();
      stack.pop_back();
    }
  }
}

void sliced_body_iteration_op::infer_iteration_count_from_outputs() {
  if (num_iterations != -1) return;
  for (const auto& d : input_descriptions()[0]) {
    if (dynamic_cast<const sliced_input_description*>(d.get()) != nullptr) return;
  }
  for (const auto& d : output_descriptions()[0]) {
    if (const auto* concat = dynamic_cast<const concat_output_description*>(d.get())) {
      INFERIUM_NODE_CHECK(*this, concat->part_size >= 1, "The joined output ", concat->output_index,
                          " has a part size of ", concat->part_size, "; it must be at least 1");
      const __int128 distance = static_cast<__int128>(concat->end) - concat->start;
      const __int128 count = (distance < 0 ? -distance : distance) / concat->part_size;
      INFERIUM_NODE_CHECK(*this, count <= int64_max, "The joined output ", concat->output_index,
                          " spans more iterations than 64 bits hold");
      num_iterations = static_cast<std::int64_t>(count);
      return;
    }
  }
}

void sliced_body_iteration_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, body_count() == 1, "The operation needs exactly one body, not ", body_count());
  INFERIUM_NODE_CHECK(*this, input_descriptions().size() == 1, "The operation needs one input description list");
  INFERIUM_NODE_CHECK(*this, output_descriptions().size() == 1, "The operation needs one output description list");
  const input_description_list& inputs = input_descriptions()[0];
  const output_description_list& outputs = output_descriptions()[0];
  INFERIUM_NODE_CHECK(*this, inputs.size() == input_count(), "The operation has ", input_count(), " inputs but ",
                      inputs.size(), " input descriptions");
  INFERIUM_NODE_CHECK(*this, body(0) != nullptr, "The body is not set");
  graph::model& model = *body(0);

  num_iterations = -1;
  for (const auto& d : inputs) {
    INFERIUM_NODE_CHECK(*this, d->input_index < input_count(), "An input description names input ", d->input_index,
                        " of ", input_count());
    INFERIUM_NODE_CHECK(*this, d->body_parameter_index < model.parameters().size(),
                        "An input description names body parameter ", d->body_parameter_index, " of ",
                        model.parameters().size());
    graph::graph_input_node& parameter = *model.parameters()[d->body_parameter_index];
    const core::partial_shape& source = input_partial_shape(d->input_index);
    if (const auto* sliced = dynamic_cast<const sliced_input_description*>(d.get())) {
      INFERIUM_NODE_CHECK(*this, sliced->part_size >= 1, "The sliced input ", d->input_index,
                          " has a part size of ", sliced->part_size, "; it must be at least 1");
      if (!core::partial_shape_rank_is_static(source)) {
        parameter.set_shape_checked(core::partial_shape_make_dynamic());
        continue;
      }
      const std::int64_t axis = graph::normalize_axis_checked(sliced->axis, core::partial_shape_rank(source), this);
      core::partial_shape part = source;
      core::partial_shape_at_mutable(part, axis) = core::dimension_from_length(sliced->part_size);
      parameter.set_shape_checked(part);
      const core::dimension& along = core::partial_shape_at(source, axis);
      if (core::dimension_is_static(along)) {
        const std::int64_t length = core::dimension_length(along);
        const __int128 b = sliced->start < 0 ? static_cast<__int128>(sliced->start) + length : sliced->start;
        const __int128 e = sliced->end < 0 ? static_cast<__int128>(sliced->end) + length : sliced->end;
        const __int128 span = (e - b < 0 ? b - e : e - b) + 1;
        const __int128 count = span / sliced->part_size;
        INFERIUM_NODE_CHECK(*this, count <= int64_max, "The sliced input ", d->input_index,
                            " spans more iterations than 64 bits hold");
        num_iterations = static_cast<std::int64_t>(count);
      }
    } else if (const auto* merged = dynamic_cast<const merged_input_description*>(d.get())) {
      INFERIUM_NODE_CHECK(*this, merged->body_result_index < model.result_count(),
                          "A merged input names body result ", merged->body_result_index, " of ",
                          model.result_count());
      parameter.set_shape_checked(source);
    } else if (dynamic_cast<const invariant_input_description*>(d.get()) != nullptr) {
      parameter.set_shape_checked(source);
    }
  }

  revalidate_body_in_order();
  infer_iteration_count_from_outputs();

  for (const auto& d : outputs) {
    // Every output has one description, so an index at or beyond their number cannot be right; it
    // is refused before it could create that many outputs.
    INFERIUM_NODE_CHECK(*this, d->output_index < outputs.size(), "An output description names output ",
                        d->output_index, " of ", outputs.size(), " described outputs");
    INFERIUM_NODE_CHECK(*this, d->body_result_index < model.result_count(), "An output description names body result ",
                        d->body_result_index, " of ", model.result_count());
  }
  for (const auto& d : outputs) {
    const graph::result_node& result = *model.results()[d->body_result_index];
    const core::element_type type = result.input_element_type(0);
    core::partial_shape shape = result.input_partial_shape(0);
    const std::uint64_t o = d->output_index;
    if (o >= output_count()) set_output_count(o + 1);
    if (const auto* concat = dynamic_cast<const concat_output_description*>(d.get())) {
      INFERIUM_NODE_CHECK(*this, concat->part_size >= 1, "The joined output ", o, " has a part size of ",
                          concat->part_size, "; it must be at least 1");
      set_output_type(o, type, core::partial_shape_make_dynamic());
      if (core::partial_shape_rank_is_static(shape)) {
        if (core::partial_shape_static_rank(shape) == 0) {
          INFERIUM_NODE_CHECK(*this, concat->axis == 0, "A scalar body value is joined along axis 0 only; output ", o,
                              " names axis ", concat->axis);
          shape = core::partial_shape_from_dimension_list({core::dimension{}});
        }
        const std::int64_t axis = graph::normalize_axis_checked(concat->axis, core::partial_shape_rank(shape), this);
        core::partial_shape_at_mutable(shape, axis) =
            num_iterations == -1 ? core::dimension{}
                                 : core::dimension_from_length(saturating_multiply(concat->part_size, num_iterations));
        set_output_type(o, type, shape);
      }
    } else if (dynamic_cast<const body_output_description*>(d.get()) != nullptr) {
      set_output_type(o, type, shape);
    }
  }
  INFERIUM_NODE_CHECK(*this, outputs.size() == output_count(), "The operation has ", output_count(),
                      " outputs but ", outputs.size(), " output descriptions");
}

graph::node_ptr sliced_body_iteration_op::clone_on_inputs(const graph::output_port_list& new_inputs) const {
  auto copy = std::make_shared<sliced_body_iteration_op>();
  copy->set_input_sources(new_inputs);
  copy->set_output_count(body_count());
  copy->num_iterations = num_iterations;
  copy->set_first_body(body(0) ? graph::model_clone(*body(0)) : nullptr);
  for (const auto& d : input_descriptions()[0]) copy->input_descriptions()[0].push_back(copy_input_description(*d));
  for (const auto& d : output_descriptions()[0]) copy->output_descriptions()[0].push_back(copy_output_description(*d));
  copy->run_validation();
  return copy;
}

bool sliced_body_iteration_op::visit_attributes(core::attribute_visitor& visitor) {
  INFERIUM_NODE_CHECK(*this, body_count() == 1 && input_descriptions().size() == 1 && output_descriptions().size() == 1,
                      "The operation visits one body with its description lists");
  visit_body_model_attribute(visitor, sliced_body_iteration_body_name, body(0));
  visit_input_description_list(visitor, sliced_body_iteration_input_descriptions_name, input_descriptions()[0]);
  visit_output_description_list(visitor, sliced_body_iteration_output_descriptions_name, output_descriptions()[0]);
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(sliced_body_iteration_op, inferium::ops::sliced_body_iteration_op)
