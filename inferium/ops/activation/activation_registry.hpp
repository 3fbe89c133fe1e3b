#pragma once
// Activation functions by name, for the operations that name their activations by text (the
// recurrent cells and sequences). An entry wraps an input node in the matching element-wise node;
// alpha and beta are the parameters its factory may use. The table is built once, on first use,
// and only read afterwards.

#include <string>
#include <string_view>

#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// The registered names.
inline constexpr const char* sigmoid_activation_name = "sigmoid";
inline constexpr const char* tanh_activation_name = "tanh";
inline constexpr const char* relu_activation_name = "relu";
inline constexpr const char* hard_sigmoid_activation_name = "hardsigmoid";
// The parameters of the hard sigmoid entry: max(0, min(1, alpha x + beta)).
inline constexpr float hard_sigmoid_default_alpha = 0.2f;
inline constexpr float hard_sigmoid_default_beta = 0.5f;

using activation_factory = graph::node_ptr (*)(const graph::node_ptr& input, float alpha, float beta);

struct INFERIUM_API activation_entry {
  activation_factory factory = nullptr;
  float alpha = 0.0f;
  float beta = 0.0f;
};

// Raised for a name the registry does not hold; the text is a fixed prefix and the name as given.
class INFERIUM_API unknown_activation_error : public core::general_error {
 public:
  explicit unknown_activation_error(std::string_view name);
};

inline constexpr const char* unknown_activation_prefix = "Unsupported activation named ";

// A copy of the entry under exactly this name (bytes compared, letter case matters).
INFERIUM_API activation_entry activation_by_name(std::string_view name);

// The factories of the entries. The first three build their class over the input node's default
// output and ignore alpha and beta; the hard sigmoid builds two scalar constants of the element
// type of the input node's only output (a check failure for a node with several outputs).
INFERIUM_API graph::node_ptr make_logistic_activation(const graph::node_ptr& input, float alpha, float beta);
INFERIUM_API graph::node_ptr make_hyperbolic_tangent_activation(const graph::node_ptr& input, float alpha,
                                                                float beta);
INFERIUM_API graph::node_ptr make_rectify_activation(const graph::node_ptr& input, float alpha, float beta);
INFERIUM_API graph::node_ptr make_hard_sigmoid_activation(const graph::node_ptr& input, float alpha,
                                                          float beta);

}  // namespace inferium::ops
