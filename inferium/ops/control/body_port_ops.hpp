#pragma once
// Port operations of the body-owning operations: binding operation inputs to body parameters,
// making operation outputs from body results, the uniqueness check of one output-description list
// and the copy of input types and shapes into a body.

#include <cstdint>
#include <map>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"

namespace inferium::ops {

// Connects a new input of `op` to `value` and, for every parameter and every body that holds it,
// appends an invariant description; parameters of no body add the input only. Validates `op`.
INFERIUM_API void multi_body_set_input(multi_body_op_base& op, const graph::output_port& value,
                                       const graph::parameter_list& parameters);

// Makes a new output of `op` fed by every listed result in whichever body holds it. Validates
// `op` and returns the new output.
INFERIUM_API graph::output_port multi_body_set_output(multi_body_op_base& op,
                                                      const graph::result_list& results);

// One-body port operations on body 0. A parameter or result that is not in the body is a check
// failure naming the operation, raised before anything is changed.
INFERIUM_API void body_set_invariant_input(single_body_op_base& op,
                                           const std::shared_ptr<graph::graph_input_node>& parameter,
                                           const graph::output_port& value);
// The value feeds the parameter one slice per iteration (see sliced_input_description).
INFERIUM_API void body_set_sliced_input(single_body_op_base& op,
                                        const std::shared_ptr<graph::graph_input_node>& parameter,
                                        const graph::output_port& value, std::int64_t start,
                                        std::int64_t stride, std::int64_t part_size, std::int64_t end,
                                        std::int64_t axis);
INFERIUM_API void body_set_merged_input(single_body_op_base& op,
                                        const std::shared_ptr<graph::graph_input_node>& parameter,
                                        const graph::output_port& initial_value,
                                        const graph::output_port& successive_value);
// The body value of one iteration (-1: after the last one) as a new operation output.
INFERIUM_API graph::output_port body_get_iter_value(single_body_op_base& op,
                                                    const graph::output_port& body_value,
                                                    std::int64_t iteration = -1);
// The body values of every iteration joined along `axis` as a new operation output.
INFERIUM_API graph::output_port body_get_concatenated_slices(single_body_op_base& op,
                                                             const graph::output_port& body_value,
                                                             std::int64_t start, std::int64_t stride,
                                                             std::int64_t part_size, std::int64_t end,
                                                             std::int64_t axis);
// Whole values in iteration order: start 0, stride 1, part size 1, end -1.
INFERIUM_API graph::output_port body_get_concatenated_slices(single_body_op_base& op,
                                                             const graph::output_port& body_value,
                                                             std::int64_t axis);

// Output index -> description; a repeated body result index or output index is a check failure
// naming the operation.
INFERIUM_API std::map<std::uint64_t, std::shared_ptr<output_description>> check_unique_output_descriptions(
    const graph::node_base& op, const output_description_list& list);

// Gives every described body parameter the shape and element type of the operation input that
// feeds it, then validates the body. Indices outside the body's parameters or the operation's
// inputs are check failures naming the operation; nothing is changed in that case.
INFERIUM_API void propagate_inputs_to_body(const graph::node_base& op, graph::model& body,
                                           const input_description_list& list);

// Input i's values as integers when its producer is a constant (booleans read byte by byte, so
// true is 1); {not found} otherwise, and for an input index at or above the input count.
INFERIUM_API optional_value_list<std::int64_t> input_constant_flags(const graph::node_base& op,
                                                                    std::uint64_t i);

}  // namespace inferium::ops
