/*
 * Evaluates a model on the host by pulling values backwards from its results and sinks. Parameters
 * are seeded into a value map, then a stack of tasks expands each needed node into requests for
 * its inputs followed by its own evaluation. That value map is shared by all the requests of one
 * run, so a subgraph feeding several results is not computed again. A second map binds the result
 * nodes to the caller's tensors, which the node evaluator uses as output storage and updates
 * afterwards.
 */
#include "inferium/graph/model_evaluation.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/model_order.hpp"

namespace inferium::graph {

namespace {

constexpr const char* input_count_condition = "one input tensor per parameter";
constexpr const char* input_count_open = "got ";
constexpr const char* input_count_middle = " input tensors for ";
constexpr const char* input_count_close = " parameters";
constexpr const char* input_shape_condition = "input tensor shape matches the static parameter shape";
constexpr const char* input_shape_open = "the tensor for parameter ";
constexpr const char* input_shape_close = " does not have the parameter's static shape";
constexpr const char* evaluation_failed_text = "host evaluation failed for ";

// Runs the work list until the port's node has been computed (or left without values).
void compute_output(graph_evaluator& evaluator, const node_base* node, std::uint64_t index) {
  evaluation_work_list work;
  work.push_back(std::make_unique<value_request_task>(node, index));
  while (!work.empty()) {
    // The task is taken off the stack before it runs, because running it may push new tasks onto
    // the same end.
    std::unique_ptr<evaluation_task> task = std::move(work.back());
    work.pop_back();
    // A node counts as computed once its output 0 has a value.
    if (evaluator.values->count({task->node(), 0}) == 0) task->run(evaluator, work, *task->node());
  }
}

}  // namespace

void value_request_task::run(graph_evaluator& evaluator, evaluation_work_list& work, const node_base& node) {
  schedule_node_evaluation(evaluator, work, node);
}

void node_evaluation_task::run(graph_evaluator& evaluator, evaluation_work_list& work,
                               const node_base& node) {
  run_node_evaluation(evaluator, work, node, evaluator_);
}

void schedule_node_evaluation(graph_evaluator& evaluator, evaluation_work_list& work, const node_base& node) {
  // An evaluator for all nodes wins over one for the node's type, and the fallback comes last.
  node_evaluator chosen = evaluator.all_nodes;
  if (!chosen) {
    auto found = evaluator.by_type.find(&node.node_type_info());
    chosen = found != evaluator.by_type.end() ? found->second : evaluator.fallback;
  }
  if (!chosen) {
    // Empty handles are stored so that the node counts as computed and later lookups of its
    // outputs find an entry.
    for (std::uint64_t i = 0; i < node.output_count(); ++i)
      (*evaluator.values)[{&node, i}] = core::tensor_handle();
    return;
  }
  // Pushed before the input requests so that it is popped after them. For a node N with inputs A
  // and B the stack becomes N, A, B: B and everything it needs finish first, then A, then N. An
  // input that another path has already computed is dropped when popped.
  work.push_back(std::make_unique<node_evaluation_task>(&node, std::move(chosen)));
  // Taken from the back: the inputs are computed first, the last input first.
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const const_output_port source = node.input_source(i);
    work.push_back(std::make_unique<value_request_task>(source.node(), source.index()));
  }
}

void run_node_evaluation(graph_evaluator& evaluator, evaluation_work_list& /*work*/, const node_base& node,
                         const node_evaluator& callable) {
  tensor_list inputs;
  inputs.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const const_output_port source = node.input_source(i);
    // Relies on the stack order having computed every input; a missing entry throws
    // std::out_of_range instead of passing an empty tensor unnoticed.
    inputs.push_back(evaluator.values->at({source.node(), source.index()}));
  }
  tensor_list outputs = callable(node, inputs);
  // Stores as many outputs as the callable returned, which need not equal the node's output count.
  for (std::uint64_t i = 0; i < outputs.size(); ++i) (*evaluator.values)[{&node, i}] = std::move(outputs[i]);
}

core::tensor_handle evaluate_output(graph_evaluator& evaluator, const const_output_port& port) {
  compute_output(evaluator, port.node(), port.index());
  return evaluator.values->at({port.node(), port.index()});
}

tensor_list host_node_evaluator(output_value_map& bindings, const core::property_map& context,
                                const node_base& node, const tensor_list& inputs) {
  tensor_list outputs(node.output_count());
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    auto bound = bindings.find({&node, i});
    // An output bound by the caller reuses that handle; otherwise a tensor is made from the port's
    // description with the default allocator.
    outputs[i] = bound != bindings.end()
                     ? bound->second
                     : tensor_handle_from_port(node.output_port_read_only(i), core::make_default_allocator());
  }
  if (!node.evaluate_on_host_with_context(outputs, inputs, context)) {
    std::ostringstream message;
    stream_text_node(message, evaluation_failed_text, node);
    INFERIUM_THROW(message.str());
  }
  // The handles are read back in case the evaluation replaced one, and the size test covers a list
  // it left shorter than the node's output count.
  for (std::uint64_t i = 0; i < node.output_count() && i < outputs.size(); ++i) {
    auto bound = bindings.find({&node, i});
    if (bound != bindings.end()) bound->second = outputs[i];
  }
  return outputs;
}

void model_evaluate(model& m, tensor_list& outputs, const tensor_list& inputs, core::property_map& context) {
  // An existing entry is kept, so a caller that passes the same context again carries its state
  // values from one run to the next.
  if (context.find(state_values_key) == context.end()) {
    state_value_map states = make_state_value_map();
    context.emplace(state_values_key, core::any_value(make_state_value_map_holder_moved(states)));
  }

  output_value_map values;
  const parameter_list& parameters = m.parameters();
  if (inputs.size() != parameters.size()) {
    core::throw_check_failure(__FILE__, __LINE__, input_count_condition, core::empty_error_context,
                              core::message_parts(input_count_open, inputs.size(), input_count_middle,
                                                  parameters.size(), input_count_close));
  }
  for (std::uint64_t i = 0; i < parameters.size(); ++i) {
    // With output 0 already valued, a parameter counts as computed, so the work list never
    // evaluates it.
    values[{parameters[i].get(), 0}] = inputs[i];
    const core::partial_shape& declared = parameters[i]->declared_shape();
    // Only a fully static declared shape is compared; a parameter with any dynamic dimension takes
    // the input's shape unchecked here.
    if (core::partial_shape_is_static(declared) &&
        core::partial_shape_to_lengths(declared) != core::tensor_handle_shape(inputs[i])) {
      core::throw_check_failure(__FILE__, __LINE__, input_shape_condition, core::empty_error_context,
                                core::message_parts(input_shape_open, i, input_shape_close));
    }
  }

  output_value_map bindings;
  const result_list& results = m.results();
  // Entries past the last result are allowed and left as they are.
  INFERIUM_CHECK(outputs.size() >= results.size(), "model evaluation needs one output entry per result: got ",
                 outputs.size(), " entries for ", results.size(), " results");
  for (std::uint64_t i = 0; i < results.size(); ++i) bindings[{results[i].get(), 0}] = outputs.at(i);

  graph_evaluator evaluator;
  // The captures are references to this call's bindings and the caller's context, so the evaluator
  // must not outlive this function.
  evaluator.all_nodes = [&bindings, &context](const node_base& node, const tensor_list& node_inputs) {
    return host_node_evaluator(bindings, context, node, node_inputs);
  };
  evaluator.values = &values;

  for (const auto& result : results) evaluate_output(evaluator, const_output_port(result, 0));
  // A sink is computed for its effect; it need not have an output whose value could be returned.
  for (const auto& sink : m.sinks()) compute_output(evaluator, sink.get(), sink->default_output_index());

  // Copied back from the bindings because evaluation may have put a different handle there than
  // the one the caller supplied, for instance when that entry was empty.
  for (std::uint64_t i = 0; i < results.size(); ++i) outputs[i] = bindings.at({results[i].get(), 0});
}

}  // namespace inferium::graph
