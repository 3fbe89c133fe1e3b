#pragma once
// Stateless helpers of rewrite steps and shape inference: typed copies of a constant's raw data,
// a constant that repeats one value read as a float, shape comparisons for broadcasting and
// batching, whether a value is computable from constants alone, whether a value stands for a
// node's second dimension, folded gather and shape-of subgraphs, and activations by name.

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::transformations {

// The first byte size / sizeof(T) elements of the constant's buffer, copied as T. A constant whose
// elements are narrower than T (and that holds elements) and one without a buffer are check
// failures. T is std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, float,
// std::uint32_t, double or std::uint64_t.
template <typename T>
void constant_raw_values_as_vector(const graph::constant_node& constant, std::vector<T>& out);

// When every element equals the first (exactly; a NaN equals nothing), the value as a float in
// `out` and true. False for a constant without elements, for differing elements and, with
// `check_range`, for a value outside the finite floats. Element types other than the 16-, 32- and
// 64-bit floats and the 4- to 64-bit integers are a general error naming the node.
bool constant_uniform_value_as_float(const std::shared_ptr<graph::constant_node>& constant, float& out,
                                     bool check_range);
// True when the constant is uniform, in range, and strictly closer to target than tolerance.
bool constant_value_is_close(const std::shared_ptr<graph::constant_node>& constant, float target,
                             float tolerance);

// Both ranks static, b no longer than a, and every dimension of b (aligned at the end) static
// and either equal to a's static dimension or 1.
bool shape_broadcasts_into(const core::partial_shape& a, const core::partial_shape& b);
// b equals a once b's first dimension is replaced by a's when a's first dimension is dynamic. A
// shape without dimensions is a check failure.
bool shapes_equal_ignoring_dynamic_first_dimension(const core::partial_shape& a,
                                                   const core::partial_shape& b);

// True when every producer chain of the port ends in constants (nodes without inputs that are
// not constants make it false). Each producer is examined once.
bool depends_only_on_constants(const graph::output_port& port);

// False exactly when b is known to carry dimension 1 of a's output 0: a constant holding that
// static length, or a gather of index 1 along axis 0 from a shape-of a (through a broadcast).
bool not_known_as_second_dimension(const graph::node_ptr& a, const graph::node_ptr& b);

// gather(data, indices, 0), folded when possible; the attribute sources' runtime attributes go to
// the result and both new constants.
graph::node_ptr take_elements_folded(const graph::node_ptr& data, const std::vector<std::int64_t>& indices,
                                     const std::vector<graph::node_ptr>& attribute_sources,
                                     core::element_type type);
// The same over a (folded) shape-of of the port.
graph::node_ptr take_shape_dimensions_folded(const graph::output_port& port,
                                             const std::vector<std::int64_t>& indices,
                                             const std::vector<graph::node_ptr>& attribute_sources,
                                             core::element_type type);

// The names of the three activations make_activation_by_name builds.
inline constexpr const char* relu_activation_name = "relu";
inline constexpr const char* sigmoid_activation_name = "sigmoid";
inline constexpr const char* tanh_activation_name = "tanh";
// relu, sigmoid or tanh over the input; any other name is a general error naming it.
graph::node_ptr make_activation_by_name(const std::string& name, const graph::output_port& input);

}  // namespace inferium::transformations
