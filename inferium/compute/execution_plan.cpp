#include "inferium/compute/execution_plan.hpp"

#include <omp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/gathered_rows.hpp"
#include "inferium/compute/plan/kernels_ahead.hpp"
#include "inferium/compute/plan/memory_placement.hpp"
#include "inferium/compute/plan/padded_convolutions.hpp"
#include "inferium/compute/plan/sibling_convolutions.hpp"
#include "inferium/compute/plan/transposed_products.hpp"
#include "inferium/compute/plan/plan_layout.hpp"
#include "inferium/compute/plan/step_building.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"

// A plan is built in steps, each in a file of its own under plan/: the patterns that run fused
// (fusion_group.hpp, a matcher a file), the values and steps of the nodes (step_building.cpp),
// where the values live (memory_placement.hpp), and the runs (run_steps.cpp for the run loop,
// team_runs.cpp for the runs by thread count, shaped_plans.cpp for the runs of concrete shapes).

namespace inferium::compute {

execution_plan::execution_plan() : layout_(std::make_unique<layout>()) {}
execution_plan::~execution_plan() = default;

std::vector<std::string> execution_plan::unsupported_nodes(graph::model& model) {
  std::vector<std::string> names;
  for (const auto& node : model.ordered_nodes()) {
    if (dynamic_cast<const graph::graph_input_node*>(node.get()) != nullptr ||
        dynamic_cast<const graph::constant_node*>(node.get()) != nullptr ||
        dynamic_cast<const graph::result_node*>(node.get()) != nullptr) {
      continue;
    }
    kernel_ptr made;
    try {
      made = make_kernel(*node);
    } catch (const std::exception&) {
    }
    if (made == nullptr) names.push_back(node_text(*node));
  }
  return names;
}

namespace {

// Kernels are chosen from the shapes known at the build: a model whose inputs are not static runs
// the plan of each concrete shape it meets (shaped_plan) when it keeps no state values from one run
// to the next, which a plan of another shape would not see.
bool runs_per_shape(graph::model& model) {
  if (!model.state_variables().empty() || model.parameters().empty()) return false;
  for (const auto& parameter : model.parameters()) {
    if (!core::partial_shape_is_static(parameter->output_partial_shape(0))) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const execution_plan> execution_plan::build(std::shared_ptr<graph::model> model) {
  INFERIUM_CHECK(model != nullptr, "an execution plan needs a model");
  // Before the plan reads the model's shapes; the builds of other thread counts find nothing more.
  gather_rows_early(*model);
  fold_pads_into_convolutions(*model);
  merge_sibling_convolutions(*model);
  fold_transposes_into_products(*model);
  std::shared_ptr<execution_plan> plan(new execution_plan());
  layout& l = *plan->layout_;
  l.model = model;
  l.built_team = std::max(1, omp_get_max_threads());
  l.per_shape = runs_per_shape(*model);
  plan_builder builder(l);
  // The packings of the build's kernels lie in huge pages.
  const dnnl_conv::packing_chunks chunks;
  // Kernels are made ahead over the build's team while the plan is built (kernels_ahead.hpp).
  std::optional<kernels_ahead> ahead;
  if (kernels_ahead::team() > 1) ahead.emplace();
  builder.add_model_inputs();
  model_fusions fusions = find_fusions(*model);
  builder.add_steps(fusions);
  ahead.reset();
  builder.add_model_outputs();
  place_memory(l);
  release_file_pages_of_constants(*model);
  return plan;
}

std::size_t execution_plan::input_count() const { return layout_->input_values.size(); }
std::size_t execution_plan::output_count() const { return layout_->output_values.size(); }
core::element_type execution_plan::input_element_type(std::size_t index) const {
  return layout_->values.at(layout_->input_values.at(index)).type;
}
const core::partial_shape& execution_plan::input_shape(std::size_t index) const {
  return layout_->values.at(layout_->input_values.at(index)).shape;
}
core::element_type execution_plan::output_element_type(std::size_t index) const {
  return layout_->output_types.at(index);
}
const core::partial_shape& execution_plan::output_shape(std::size_t index) const {
  return layout_->output_shapes.at(index);
}
std::size_t execution_plan::step_count() const { return layout_->steps.size(); }
std::uint64_t execution_plan::arena_bytes() const { return layout_->arena_bytes; }
std::size_t execution_plan::native_value_count() const { return layout_->native_values; }
const std::shared_ptr<graph::model>& execution_plan::model() const { return layout_->model; }

std::vector<std::string> execution_plan::host_evaluated_steps() const {
  std::vector<std::string> names;
  for (const step_info& step : layout_->steps) {
    if (step.kernel != nullptr && step.kernel->runs_host_evaluation()) names.push_back(node_text(*step.node));
  }
  return names;
}

}  // namespace inferium::compute
