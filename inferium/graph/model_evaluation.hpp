#pragma once
// Host evaluation of a whole model: starting from the requested outputs, every node they need is
// evaluated once with its own host evaluation. A last-in first-out work list of small tasks takes
// the place of recursion, so graph depth is bounded by memory, not by the call stack.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

// Key under which the evaluation context holds the state values (a state_value_map).
inline constexpr const char* state_values_key = "state_values";

// (node, output index), ordered by the node's address, then by index.
using output_key = std::pair<const node_base*, std::uint64_t>;
using output_value_map = std::map<output_key, core::tensor_handle>;

// Computes a node's output tensors from its input tensors.
using node_evaluator = std::function<tensor_list(const node_base& node, const tensor_list& inputs)>;

struct INFERIUM_API type_record_less {
  bool operator()(const core::type_info_record* a, const core::type_info_record* b) const {
    return core::type_info_record_less(*a, *b);
  }
};

struct INFERIUM_API graph_evaluator {
  node_evaluator all_nodes;
  // Chosen by the node's own record (same name and version; parents are not searched).
  std::map<const core::type_info_record*, node_evaluator, type_record_less> by_type;
  node_evaluator fallback;
  output_value_map* values = nullptr;
};

class evaluation_task;
using evaluation_work_list = std::deque<std::unique_ptr<evaluation_task>>;

class INFERIUM_API evaluation_task {
 public:
  explicit evaluation_task(const node_base* node) : node_(node) {}
  virtual ~evaluation_task() = default;
  virtual void run(graph_evaluator& evaluator, evaluation_work_list& work, const node_base& node) = 0;
  const node_base* node() const { return node_; }

 private:
  const node_base* node_;
};

// Asks for one output of a node: schedules the node's evaluation behind the requests for its inputs
// (which gives all its outputs, so the output's index is not kept).
class INFERIUM_API value_request_task final : public evaluation_task {
 public:
  value_request_task(const node_base* node, std::uint64_t /*index*/) : evaluation_task(node) {}
  void run(graph_evaluator& evaluator, evaluation_work_list& work, const node_base& node) override;
};

// Evaluates a node whose inputs have values.
class INFERIUM_API node_evaluation_task final : public evaluation_task {
 public:
  node_evaluation_task(const node_base* node, node_evaluator evaluator)
      : evaluation_task(node), evaluator_(std::move(evaluator)) {}
  void run(graph_evaluator& evaluator, evaluation_work_list& work, const node_base& node) override;

 private:
  node_evaluator evaluator_;
};

INFERIUM_API void schedule_node_evaluation(graph_evaluator& evaluator, evaluation_work_list& work,
                                           const node_base& node);
INFERIUM_API void run_node_evaluation(graph_evaluator& evaluator, evaluation_work_list& work,
                                      const node_base& node, const node_evaluator& callable);

// Computes what the port needs and returns its value; a port left without a value is the
// standard out-of-range error.
INFERIUM_API core::tensor_handle evaluate_output(graph_evaluator& evaluator, const const_output_port& port);

// The evaluator that model_evaluate installs for every node: bound outputs are written in place,
// the others get new tensors; a node whose evaluation fails is a general error naming it.
INFERIUM_API tensor_list host_node_evaluator(output_value_map& bindings, const core::property_map& context,
                                             const node_base& node, const tensor_list& inputs);

// Computes the model from one input tensor per parameter. `outputs` needs at least one entry per
// result (a tensor to fill, or an empty handle; fewer is a check failure, entries past the last
// result are left alone); on return entry i holds the value of result i. The
// context reaches every node's evaluation and keeps the state values under state_values_key.
INFERIUM_API void model_evaluate(model& m, tensor_list& outputs, const tensor_list& inputs,
                                 core::property_map& context);

}  // namespace inferium::graph
