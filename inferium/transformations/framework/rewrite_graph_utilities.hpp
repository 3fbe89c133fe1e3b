#pragma once
// Stateless graph routines shared by rewrite steps: folding a freshly built node, running a step
// on the bodies of a body-owning operation, reading constant operands, class tests by type record
// and walks from a node towards its producers.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/visit_context_registry.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

// The node that replaces `node` after folding its value from constant inputs, or `node` itself
// when it does not fold. A node without exactly one output is a check failure naming the count.
graph::node_ptr try_fold_single_output(const graph::node_ptr& node);
// The node copied over `inputs`, then passed through try_fold_single_output.
graph::node_ptr clone_and_fold(const graph::node_ptr& node, const graph::output_port_list& inputs);
// Runs `run` on every non-empty body of a body-owning operation, whatever the earlier results;
// true when any run reported a change. False, with nothing run, for other nodes.
bool run_on_bodies(const graph::node_ptr& node,
                   const std::function<bool(const std::shared_ptr<graph::model>&)>& run);
// Runs the whole-model step on every non-empty body of a body-owning operation (run_on_bodies).
bool run_step_on_bodies(model_step& step, const graph::node_ptr& node);
// Every input that reads any output of the node: outputs in index order, per output the readers
// in the order of its reader set.
std::vector<graph::input_port> node_reader_inputs(const graph::node_ptr& node);

// True when the constant behind the port (its node, or the port's value when both bounds are one
// and the same) holds `value` in every element; a constant without elements holds it. False when
// no constant stands behind the port.
bool constant_all_values_equal(const graph::output_port& port, const std::int64_t& value);

// True when the node is an addition, subtraction, multiplication or division whose constant
// operand (the constant node behind `constant_port`, no value lookup) is the neutral element in
// every element (0 for addition and subtraction, 1 for multiplication and division, read as a
// 32-bit float from the 16-, 32- and 64-bit real and 8- to 64-bit integer types) and broadcasts
// into `data_port`'s shape without growing it. A dequantizing multiplication and a constant
// without elements are never neutral.
bool constant_operand_is_neutral(const graph::node_ptr& node, const graph::output_port& constant_port,
                                 const graph::output_port& data_port);
// True for a multiplication whose input 0 is a conversion from a non-real to a real type, directly
// or through a subtraction whose input 0 is such a conversion.
bool is_dequantizing_multiply(const graph::output_port& port);

// Class tests through the type-record chain (derived classes count); an empty handle is false.
bool is_elementwise_add_op(graph::node_ptr node);
bool is_elementwise_subtract_op(graph::node_ptr node);
bool is_elementwise_multiply_op(graph::node_ptr node);
bool is_elementwise_divide_op(graph::node_ptr node);
bool is_gather_family_op(graph::node_ptr node);
bool is_element_type_conversion_op(const graph::node_base* node);
graph::node_ptr cast_to_gather_family(graph::node_ptr node);
graph::node_ptr cast_to_shape_of_family(graph::node_ptr node);

// Raw node pointers met by a producer walk; one set may serve several walks.
using visited_node_set = std::unordered_set<const graph::node_base*, ops::fnv1a_address_hash>;
using node_visit_function = std::function<void(graph::node_base*)>;
using node_skip_function = std::function<bool(graph::node_base*)>;

// Depth-first from `start` towards its producers, the last input first: every node met is
// entered in `visited` and handed to `visit` at most once, unless `skip` holds for it (then its
// inputs are not followed either). Nodes already in `visited` are not met again.
void walk_producers(graph::node_base* start, visited_node_set& visited, node_visit_function visit,
                    node_skip_function skip);
// The same, skipping both shape-of classes.
void walk_producers_skipping_shape_of(graph::node_base* start, visited_node_set& visited,
                                      node_visit_function visit);
// The same, where reaching a graph input is a check failure naming it.
void walk_producers_rejecting_graph_inputs(graph::node_base* start, visited_node_set& visited,
                                           node_visit_function visit);

// A one-dimensional i64 constant holding `values`: the shape, axis and index constants that rewrite
// steps and pre- and post-processing steps build.
std::shared_ptr<graph::constant_node> make_index_constant(const std::vector<std::int64_t>& values);

}  // namespace inferium::transformations
