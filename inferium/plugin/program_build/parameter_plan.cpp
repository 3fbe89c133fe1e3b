/*
 * Turns the pairs gathered in an input_weights_record into a plan, then applies that plan to the
 * program steps and the model. compute_parameter_plan only reads the model; apply_parameter_plan
 * rewrites one step and remove_planned_parameters shrinks the model. The plan's relative indices
 * serve both as parameter offsets and as positions in a step's constant_sources. They describe the
 * layout before any removal, so a plan has to be computed first and applied just once to each step
 * and model.
 */
#include "inferium/plugin/program_build/parameter_plan.hpp"

#include <sstream>
#include <string>
#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/plugin/program_build/constant_evaluation.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

// Level of the plan's detail lines.
constexpr int plan_trace_level = 5;

std::string describe(const graph::node_base& node) {
  std::ostringstream text;
  graph::node_describe(text, node);
  return text.str();
}

bool low_bit(core::element_type type) {
  return type == core::element_type_i4 || type == core::element_type_i8 || type == core::element_type_u4 ||
         type == core::element_type_u8;
}

// Since first is not negative, one comparison catches both a node that is no parameter (negative
// index) and one placed too early. With first 3, index 5 gives 2, while index 1 throws.
std::int64_t relative_index(const graph::model& model, const graph::node_ptr& node, std::int64_t first,
                            const char* what) {
  const std::int64_t index = model.parameter_index(node.get());
  if (index < first) {
    INFERIUM_THROW("The ", what, " ", *node, " of lifted input weights is ",
                   index < 0 ? "not a parameter of the model" : "before the first planned parameter");
  }
  return index - first;
}

// Never returns an empty handle: a bad index, a missing source and an evaluation without a tensor
// all throw. `what` only names the input's role in the messages.
core::tensor_handle tensor_from_source(const std::vector<constant_expression_ptr>& sources,
                                       std::int64_t index, const char* what) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= sources.size()) {
    INFERIUM_THROW("The ", what, " index ", index, " of the parameter plan is outside the step's ",
                   sources.size(), " input sources");
  }
  if (!sources[index]) INFERIUM_THROW("The step has no value source for the ", what, " input ", index);
  core::tensor_handle tensor = evaluate_constant_expression(sources[index]);
  if (handle_is_null(tensor))
    INFERIUM_THROW("No tensor can be made from the value source of the ", what, " input ", index);
  return tensor;
}

}  // namespace

// Example with first index 2: parameter 2 is weights, 3 its scale, 4 other weights and 5 their
// zero-point input, so r runs from 0 to 3. The plan keeps {0, 2}, maps scale 0 -> 1 and zero point
// 2 -> 3, and removes parameters 3 and 5. The count check then sees 4 = 2 + 1 + 1.
parameter_plan compute_parameter_plan(const graph::model& model, std::int64_t first_planned_parameter,
                                      const transformations::input_weights_record& record) {
  INFERIUM_CHECK(first_planned_parameter >= 0,
                 "The first planned parameter index is negative: ", first_planned_parameter);
  INFERIUM_TRACE(plan_trace_level, "planning the lifted input weights of model ", model.name());
  trace_indent_guard indent;
  INFERIUM_TRACE(plan_trace_level, model.parameters().size(), " model parameters, the first planned is ",
                 first_planned_parameter);
  parameter_plan plan;
  // Zero-point inputs are handled when the walk meets their weights, so on their own turn they
  // must match no branch; without this set they would also be kept. The raw pointers stay valid
  // because the record owns the nodes.
  std::unordered_set<const graph::node_base*> vanishing;
  for (const auto& [scale, weights] : record.scale_to_weights) vanishing.insert(scale.get());
  for (const auto& [weights, zero_point] : record.weights_to_zero_point_input)
    vanishing.insert(zero_point.get());

  const graph::parameter_list& parameters = model.parameters();
  for (std::size_t d = static_cast<std::size_t>(first_planned_parameter); d < parameters.size(); ++d) {
    const std::int64_t r = static_cast<std::int64_t>(d) - first_planned_parameter;
    const graph::node_ptr q = parameters[d];
    INFERIUM_TRACE(plan_trace_level, "parameter ", d, ": ", describe(*q));
    trace_indent_guard parameter_indent;
    // This map is keyed by the scale and the zero-point map by the weights, so a scale is planned
    // on its own turn but a zero point on its weights' turn.
    if (auto scale = record.scale_to_weights.find(q); scale != record.scale_to_weights.end()) {
      INFERIUM_TRACE(plan_trace_level, "scale of ", describe(*scale->second), ", removed");
      plan.scale_index_by_weights[relative_index(model, scale->second, first_planned_parameter,
                                                 "weights input")] = r;
      plan.removed_parameters.push_back(q);
    } else if (auto zp = record.weights_to_zero_point_input.find(q);
               zp != record.weights_to_zero_point_input.end()) {
      INFERIUM_TRACE(plan_trace_level, "kept, zero-point input ", describe(*zp->second), " removed");
      plan.zero_point_input_by_weights[r] =
          relative_index(model, zp->second, first_planned_parameter, "zero-point input");
      plan.removed_parameters.push_back(zp->second);
      plan.kept_indices.push_back(r);
    } else if (vanishing.count(q.get()) == 0) {
      INFERIUM_TRACE(plan_trace_level, "kept");
      plan.kept_indices.push_back(r);
      if (low_bit(parameters[d]->declared_element_type())) plan.low_bit_indices.insert(r);
    }
    // Runs for removed parameters too, so that the list has one entry per r and can be indexed by
    // it directly.
    if (auto zc = record.weights_to_zero_point_constant.find(q);
        zc != record.weights_to_zero_point_constant.end()) {
      INFERIUM_TRACE(plan_trace_level, "zero-point constant ", describe(*zc->second));
      plan.zero_point_constant_tensors.push_back(tensor_view_of_constant(zc->second));
    } else {
      plan.zero_point_constant_tensors.push_back(core::tensor_handle{});
    }
  }
  // Avoids unsigned wrap-around when the first planned index lies past the end: 2 parameters with
  // first index 3 give 0.
  const std::size_t planned = parameters.size() > static_cast<std::size_t>(first_planned_parameter)
                                  ? parameters.size() - static_cast<std::size_t>(first_planned_parameter)
                                  : 0;
  // Catches pairings that are not one to one. Two scales of the same weights leave a single map
  // entry, so the sum falls short; a zero-point input shared by two weights is counted twice, so
  // the sum is too large.
  if (planned != plan.kept_indices.size() + plan.scale_index_by_weights.size() +
                     plan.zero_point_input_by_weights.size()) {
    INFERIUM_THROW("The lifted input weights do not account for every planned parameter: ", planned,
                   " parameters, ", plan.kept_indices.size(), " kept, ", plan.scale_index_by_weights.size(),
                   " scales and ", plan.zero_point_input_by_weights.size(), " zero-point inputs");
  }
  if (planned != plan.zero_point_constant_tensors.size()) {
    INFERIUM_THROW("The parameter plan holds ", plan.zero_point_constant_tensors.size(),
                   " zero-point entries for ", planned, " parameters");
  }
  INFERIUM_TRACE(plan_trace_level, trace_section_end_text);
  return plan;
}

// The new arrays are built in locals and moved in only after the loop, so a throw cannot leave the
// step half rewritten. With sources {W, S}, kept {0} and scale 0 -> 1, the step ends with sources
// {W} and one scale tensor evaluated from S.
void apply_parameter_plan(program_step& step, const parameter_plan& plan) {
  const std::vector<constant_expression_ptr>& sources = step.constant_sources;
  std::vector<constant_expression_ptr> new_sources;
  std::vector<core::tensor_handle> new_inputs, new_scales, new_zero_points;
  for (std::int64_t r : plan.kept_indices) {
    if (r < 0 || static_cast<std::uint64_t>(r) >= sources.size()) {
      INFERIUM_THROW("The kept parameter index ", r, " is outside the step's ", sources.size(),
                     " input sources");
    }
    new_sources.push_back(sources[r]);
    // The step may hold fewer tensors than sources; a missing one counts as empty.
    core::tensor_handle input = static_cast<std::uint64_t>(r) < step.constant_tensors.size()
                                    ? step.constant_tensors[r]
                                    : core::tensor_handle{};
    // Only inputs listed as low-bit are evaluated here. Another input without a tensor keeps the
    // empty handle, and its source is still carried over.
    if (handle_is_null(input) && plan.low_bit_indices.count(r) != 0)
      input = tensor_from_source(sources, r, "weights");
    new_inputs.push_back(input);
    auto scale = plan.scale_index_by_weights.find(r);
    // Looked up in the old sources, because the scale's own entry is not among the kept ones.
    new_scales.push_back(scale != plan.scale_index_by_weights.end()
                             ? tensor_from_source(sources, scale->second, "scale")
                             : core::tensor_handle{});
    // A zero-point input wins over a zero-point constant. It is evaluated from this step's own
    // sources, whereas the constant's tensor comes from the plan and is the same for all steps.
    auto zp = plan.zero_point_input_by_weights.find(r);
    if (zp != plan.zero_point_input_by_weights.end()) {
      new_zero_points.push_back(tensor_from_source(sources, zp->second, "zero-point"));
    } else {
      INFERIUM_CHECK(static_cast<std::uint64_t>(r) < plan.zero_point_constant_tensors.size(),
                     "The parameter plan has no zero-point entry for index ", r);
      new_zero_points.push_back(plan.zero_point_constant_tensors[r]);
    }
  }
  // `sources` refers to step.constant_sources, so it must not be read for old values once these
  // moves are done.
  step.constant_scales = std::move(new_scales);
  step.constant_zero_points = std::move(new_zero_points);
  step.constant_tensors = std::move(new_inputs);
  step.constant_sources = std::move(new_sources);
}

void remove_planned_parameters(graph::model& model, tracked_parameter_indices* tracked,
                               const parameter_plan& plan) {
  INFERIUM_TRACE(plan_trace_level, "removing ", plan.removed_parameters.size(), " parameters of model ",
                 model.name());
  trace_indent_guard indent;
  const bool tracking = tracked != nullptr && (*tracked)[0] != -1;
  // Removal shifts positions, so the nodes themselves are remembered. Holding them also keeps a
  // removed one alive for the lookup afterwards. Tracked {0, 3, 4} with parameter 3 removed
  // becomes {0, -1, 3}.
  std::array<graph::node_ptr, 3> kept{};
  if (tracking) {
    const auto& parameters = model.parameters();
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int64_t index = (*tracked)[k];
      if (index < 0 || static_cast<std::uint64_t>(index) >= parameters.size()) {
        INFERIUM_THROW("The tracked parameter index ", index, " is outside the model's ", parameters.size(),
                       " parameters");
      }
      kept[k] = parameters[index];
    }
  }
  // Removes by node rather than by index, so earlier removals do not disturb later ones.
  for (const graph::node_ptr& node : plan.removed_parameters) {
    INFERIUM_TRACE(plan_trace_level, describe(*node));
    trace_indent_guard removal_indent;
    model.remove_parameter(node.get());
  }
  if (tracking) {
    // A tracked parameter that was removed has no position left.
    for (std::size_t k = 0; k < 3; ++k) (*tracked)[k] = model.parameter_index(kept[k].get());
  }
  model.validate();
  INFERIUM_TRACE(plan_trace_level, trace_section_end_text);
}

void apply_parameter_plan_to_program(graph::model& model, std::vector<program_step*>& steps,
                                     tracked_parameter_indices* tracked, const parameter_plan& plan) {
  // The steps come before the model, so a throw here leaves the model's parameters in place,
  // although earlier steps are already rewritten. A step must not be listed twice, because its
  // shortened arrays no longer fit the plan's indices.
  for (program_step* step : steps) {
    INFERIUM_CHECK(step != nullptr, "The program's step list holds an empty entry");
    apply_parameter_plan(*step, plan);
  }
  remove_planned_parameters(model, tracked, plan);
}

}  // namespace inferium::plugin
