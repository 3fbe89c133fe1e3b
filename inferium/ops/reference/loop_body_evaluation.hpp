#pragma once
// Host evaluation of a loop: the body model runs repeatedly on host tensors, fed by the outer
// inputs (outer input 0 is the trip count, outer input 1 the initial condition) as the input
// descriptions say, until the trip count is reached or the body's condition result is false; the
// output descriptions fill the outer outputs.

#include "inferium/core/value_text.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"

namespace inferium::ops {

// Fills the outer outputs or throws: a trip count of another type than i32 / i64, a false initial
// condition and an iteration parameter that cannot hold the number are general errors, a trip
// count of 0 a check failure; indices outside the lists are the standard out-of-range error.
void loop_body_evaluate(graph::model& body, const output_description_list& output_descriptions,
                        const input_description_list& input_descriptions, const loop_special_ports& ports,
                        graph::tensor_list& outer_outputs, const graph::tensor_list& outer_inputs,
                        core::property_map& context);

// What runs a body in place of the host evaluations of its nodes. Whoever evaluates a
// body-owning operation may put one into the evaluation context under body_runner_key (held as a
// std::shared_ptr<const body_runner>); body_model_evaluate then hands every body to it.
class body_runner {
 public:
  virtual ~body_runner();
  // Computes the body's results into `outputs` (prepared as body_model_evaluate prepares them)
  // from one tensor per body parameter.
  virtual void run(graph::model& body, graph::tensor_list& outputs,
                   const graph::tensor_list& inputs) const = 0;
};
inline constexpr const char* body_runner_key = "body_runner";

// One host tensor per body result (of the result's static shape, or an empty handle for a result
// whose shape is not static), then the model evaluated on the inputs: by the context's body
// runner when it holds one, else node by node through host evaluations.
void body_model_evaluate(graph::model& body, graph::tensor_list& outputs, const graph::tensor_list& inputs,
                         core::property_map& context);

}  // namespace inferium::ops
