/*
 * Maps activation names to factories with their default parameters, and implements those
 * factories. A lookup goes through one function-local table and hands back a copied entry, whose
 * factory the caller then invokes with an input node and two floats. Three factories drop the
 * floats, while the hard sigmoid turns them into constant nodes that become extra inputs of its
 * operation.
 */
#include "inferium/ops/activation/activation_registry.hpp"

#include <limits>
#include <unordered_map>
#include <vector>

#include "inferium/core/hashing.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"

namespace inferium::ops {

namespace {

struct name_hash {
  std::size_t operator()(const std::string& name) const noexcept {
    return static_cast<std::size_t>(core::fnv1a_64(std::string_view(name)));
  }
};

using registry_map = std::unordered_map<std::string, activation_entry, name_hash>;

registry_map build_registry() {
  // NaN fills the parameters of entries whose factories ignore them, so it never reaches a graph
  // through the factories here; arithmetic on it by other code would give NaN, not a plausible
  // number.
  const float nan_value = std::numeric_limits<float>::quiet_NaN();
  // At least eight buckets with a load limit of 1.0 hold the four entries below without a rehash.
  registry_map map(8);
  map.max_load_factor(1.0f);
  map.emplace(sigmoid_activation_name, activation_entry{&make_logistic_activation, nan_value, nan_value});
  map.emplace(tanh_activation_name,
              activation_entry{&make_hyperbolic_tangent_activation, nan_value, nan_value});
  map.emplace(relu_activation_name, activation_entry{&make_rectify_activation, nan_value, nan_value});
  map.emplace(
      hard_sigmoid_activation_name,
      activation_entry{&make_hard_sigmoid_activation, hard_sigmoid_default_alpha, hard_sigmoid_default_beta});
  return map;
}

const registry_map& registry() {
  // Initialisation of a local static runs once even with concurrent first callers, and the map is
  // const afterwards, so lookups need no lock.
  static const registry_map map = build_registry();
  return map;
}

// The empty static_shape makes this a rank-0 constant, which is why the vector carries exactly one
// value.
graph::node_ptr scalar_constant(core::element_type type, float value) {
  return std::make_shared<graph::constant_node>(type, core::static_shape{}, std::vector<float>{value});
}

}  // namespace

unknown_activation_error::unknown_activation_error(std::string_view name)
    : core::general_error(std::string(unknown_activation_prefix) + std::string(name)) {}

activation_entry activation_by_name(std::string_view name) {
  const registry_map& map = registry();
  // The map is keyed by std::string and its hash has no transparent lookup, so the view is copied
  // into a temporary string first.
  const auto found = map.find(std::string(name));
  if (found == map.end()) throw unknown_activation_error(name);
  return found->second;
}

graph::node_ptr make_logistic_activation(const graph::node_ptr& input, float, float) {
  return make_logistic_op(input->default_output_port());
}

graph::node_ptr make_hyperbolic_tangent_activation(const graph::node_ptr& input, float, float) {
  return make_hyperbolic_tangent_op(input->default_output_port());
}

graph::node_ptr make_rectify_activation(const graph::node_ptr& input, float, float) {
  return make_rectify_op(input->default_output_port());
}

// The constants take the input's element type so that all three inputs of the node agree. With the
// default 0.2 and 0.5, x = 1 gives 0.2 + 0.5 = 0.7, and x = 3 gives 1.1, which is limited to 1.
graph::node_ptr make_hard_sigmoid_activation(const graph::node_ptr& input, float alpha, float beta) {
  const core::element_type type = input->single_output_element_type();
  const graph::node_ptr alpha_node = scalar_constant(type, alpha);
  const graph::node_ptr beta_node = scalar_constant(type, beta);
  return make_two_parameter_activation_op(input->default_output_port(), alpha_node->default_output_port(),
                                          beta_node->default_output_port());
}

}  // namespace inferium::ops
