// The operations that own bodies. The conditional: one of two bodies, chosen by a boolean
// condition, runs on the inputs its input descriptions hand it, and its results become the
// outputs its output descriptions name. The loop and the sliced iteration keep their host
// evaluations, which drive the iterations; each body evaluation they make runs through a body
// runner in the evaluation context. Every body runs as an execution plan of its own, built with
// the kernel, so a body holds any operation the host devices run; a body the plan builder refuses
// refuses the operation, with the body's refusal as the reason. One run of the operation has one
// workspace per body, used by every iteration, with the state values of the run that holds it, so
// variables inside a body keep their values from one iteration, and one run, to the next, as they
// do in host evaluation.

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/control/conditional_op.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "inferium/ops/control/sliced_body_iteration_op.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"
#include "inferium/ops/reference/loop_body_evaluation.hpp"

namespace inferium::compute::seq {
namespace {

// A workspace of `plan` that shares the state values of `evaluation` (the context of the run that
// holds the body), where it has any.
std::unique_ptr<plan_workspace> make_body_workspace(const execution_plan& plan,
                                                    const core::property_map* evaluation) {
  auto workspace = std::make_unique<plan_workspace>(plan);
  if (evaluation != nullptr) {
    const auto found = evaluation->find(graph::state_values_key);
    // The holder itself, not a copy of the map it holds: what the body writes stays in the map.
    if (found != evaluation->end() && found->second.implementation() != nullptr) {
      workspace->evaluation_context()[graph::state_values_key] =
          core::any_value(found->second.implementation());
    }
  }
  return workspace;
}

// The plan of a body, or a general error that gives the plan builder's refusal after `which`
// ("the then body: The host device cannot run the operation ...").
std::shared_ptr<const execution_plan> build_body_plan(const std::shared_ptr<graph::model>& body,
                                                      const char* which) {
  try {
    return execution_plan::build(body);
  } catch (const std::exception& e) {
    INFERIUM_THROW(which, ": ", error_message(e));
  }
}

struct body_branch {
  std::shared_ptr<const execution_plan> plan;
  // Operation input feeding each body parameter, in parameter order.
  std::vector<std::uint64_t> parameter_sources;
  // Body result giving each operation output, or -1 when the branch gives none.
  std::vector<std::int64_t> output_sources;
};

class conditional_kernel final : public kernel {
 public:
  conditional_kernel(body_branch then_branch, body_branch else_branch)
      : branches_{std::move(then_branch), std::move(else_branch)} {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(core::tensor_handle_element_count(inputs[0]) == 1, "the condition is one value");
    const bool condition = *static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[0])) != 0;
    const body_branch& branch = branches_[condition ? 0 : 1];
    tensor_list body_inputs;
    for (std::uint64_t source : branch.parameter_sources) body_inputs.push_back(inputs.at(source));
    tensor_list body_outputs(branch.plan->output_count());
    const std::unique_ptr<plan_workspace> workspace = make_body_workspace(*branch.plan, context.evaluation);
    branch.plan->run(*workspace, body_inputs, body_outputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::int64_t result = branch.output_sources[i];
      INFERIUM_CHECK(result >= 0, "the ", condition ? "then" : "else", " body gives no value for output ", i);
      const core::tensor_handle& value = body_outputs[static_cast<std::size_t>(result)];
      core::tensor_handle& out = output_shaped(outputs, i, core::tensor_handle_shape(value));
      INFERIUM_CHECK(core::tensor_handle_element_type(out) == core::tensor_handle_element_type(value),
                     "the body's result ", result, " is of another element type than output ", i);
      const std::uint64_t bytes = core::tensor_handle_byte_size(value);
      if (bytes != 0) std::memcpy(core::tensor_handle_data(out), core::tensor_handle_data(value), bytes);
    }
  }

 private:
  body_branch branches_[2];
};

// The branch of body `index`, or false when its descriptions do not fit the operation; a body
// whose plan cannot be built is a general error naming the body and the refusal.
bool make_branch(const ops::conditional_op& op, std::uint64_t index, body_branch& branch) {
  const ops::body_model_ptr& body = op.multi_body_op_body(index);
  if (body == nullptr || op.input_descriptions().size() != 2 || op.output_descriptions().size() != 2)
    return false;
  const std::uint64_t parameters = body->parameters().size();
  branch.parameter_sources.assign(parameters, UINT64_MAX);
  for (const auto& d : op.input_descriptions()[index]) {
    if (ops::description_as<ops::invariant_input_description>(d.get()) == nullptr) return false;
    if (d->body_parameter_index >= parameters || d->input_index >= op.input_count()) return false;
    branch.parameter_sources[d->body_parameter_index] = d->input_index;
  }
  for (std::uint64_t source : branch.parameter_sources) {
    if (source == UINT64_MAX) return false;
  }
  branch.output_sources.assign(op.output_count(), -1);
  for (const auto& d : op.output_descriptions()[index]) {
    if (d->output_index >= op.output_count() || d->body_result_index >= body->results().size()) return false;
    branch.output_sources[d->output_index] = static_cast<std::int64_t>(d->body_result_index);
  }
  branch.plan = build_body_plan(body, index == 0 ? "the then body" : "the else body");
  return true;
}

kernel_ptr make_conditional(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::conditional_op*>(&node);
  if (op == nullptr || node.input_element_type(0) != core::element_type_boolean) return nullptr;
  body_branch then_branch, else_branch;
  if (!make_branch(*op, 0, then_branch) || !make_branch(*op, 1, else_branch)) return nullptr;
  return std::make_unique<conditional_kernel>(std::move(then_branch), std::move(else_branch));
}

using body_plans = std::map<const graph::model*, std::shared_ptr<const execution_plan>>;

// Runs the bodies of one operation through their plans, for one run of the operation: the bodies
// share the state values of that run's context, and each body has one workspace for the run, made
// when the body first runs and used by every iteration after. A runner serves one run, on the
// thread of that run.
class plan_body_runner final : public ops::body_runner {
 public:
  plan_body_runner(std::shared_ptr<const body_plans> plans, const core::property_map* evaluation)
      : plans_(std::move(plans)), evaluation_(evaluation) {}

  void run(graph::model& body, graph::tensor_list& outputs, const graph::tensor_list& inputs) const override {
    const auto found = plans_->find(&body);
    INFERIUM_CHECK(found != plans_->end(), "a body without a plan");
    std::unique_ptr<plan_workspace>& workspace = workspaces_[&body];
    if (workspace == nullptr) workspace = make_body_workspace(*found->second, evaluation_);
    found->second->run(*workspace, inputs, outputs);
  }

 private:
  std::shared_ptr<const body_plans> plans_;
  const core::property_map* evaluation_;  // the context of the run, which outlives the runner's use
  mutable std::map<const graph::model*, std::unique_ptr<plan_workspace>> workspaces_;
};

// The host evaluation of the node, with the node's bodies run by their plans.
class body_owner_kernel final : public kernel {
 public:
  body_owner_kernel(const graph::node_base& node, std::shared_ptr<const body_plans> plans)
      : node_(node), plans_(std::move(plans)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::property_map local;
    if (context.evaluation != nullptr) local = *context.evaluation;
    const std::shared_ptr<const ops::body_runner> runner =
        std::make_shared<plan_body_runner>(plans_, context.evaluation);
    local[ops::body_runner_key] = core::make_any_value(runner);
    if (!node_.evaluate_on_host_with_context(outputs, inputs, local)) {
      INFERIUM_THROW("The host device could not compute the body-owning operation ", node_.type_name());
    }
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
  std::shared_ptr<const body_plans> plans_;
};

template <typename Op>
kernel_ptr make_body_owner(const graph::node_base& node) {
  const auto* op = dynamic_cast<const Op*>(&node);
  if (op == nullptr || !node.has_evaluate()) return nullptr;
  auto plans = std::make_shared<body_plans>();
  for (const ops::body_model_ptr& body : op->multi_body_op_bodies()) {
    if (body == nullptr) return nullptr;
    (*plans)[body.get()] = build_body_plan(body, "the body");
  }
  return std::make_unique<body_owner_kernel>(node, std::move(plans));
}

}  // namespace

void add_body_kernels(kernel_table& table) {
  table.add("loop", "opset5", make_body_owner<ops::loop_op>);
  table.add("sliced_iteration", "opset1", make_body_owner<ops::sliced_body_iteration_op>);
  table.add("if", "opset8", make_conditional);
}

}  // namespace inferium::compute::seq
