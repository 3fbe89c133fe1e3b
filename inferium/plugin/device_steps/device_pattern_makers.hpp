#pragma once
// Op-kind pattern makers for the operation classes the device rewrite steps match beyond the
// framework's own makers: addition, convolution, division, the gather versions, model outputs,
// hyperbolic tangent, and a one-argument model-input maker; and the optional element-type
// conversion the steps accept in front of several of their inputs. Each pattern node holds one type list
// with the class's record (hash computed) and matches nodes of that class or a derived class whose
// predicate holds; a maker without a predicate accepts every value.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

using device_pattern_ptr = std::shared_ptr<op_kind_pattern>;

device_pattern_ptr make_add_op_pattern(const graph::output_port_list& inputs);
device_pattern_ptr make_convolution_op_pattern(const graph::output_port_list& inputs,
                                               value_predicate predicate);
device_pattern_ptr make_convolution_op_pattern(const graph::output_port_list& inputs);
device_pattern_ptr make_divide_op_pattern(const graph::output_port_list& inputs);
// Any of the gather versions (data, indices, axis).
device_pattern_ptr make_gather_op_pattern(const graph::output_port_list& inputs, value_predicate predicate);
device_pattern_ptr make_gather_op_pattern(const graph::output_port_list& inputs);
device_pattern_ptr make_graph_input_op_pattern(const graph::output_port_list& inputs);
device_pattern_ptr make_result_node_pattern(const graph::output_port_list& inputs, value_predicate predicate);
device_pattern_ptr make_result_node_pattern(const graph::output_port_list& inputs);
device_pattern_ptr make_tanh_op_pattern(const graph::output_port_list& inputs, value_predicate predicate);
// An element-type conversion of `input` that a match may miss: the input then stands in its place.
std::shared_ptr<optional_op_pattern> make_optional_conversion_pattern(const graph::output_port& input);

}  // namespace inferium::transformations
