/*
 * Builds a graph node that works out the element type and shape of a sampling result from two
 * inputs, without drawing samples. Construction leads to validate_node, which relies on
 * multinomial_shape_infer; that rule takes an accessor, so it can also be given tensor values.
 * Attribute visiting and cloning carry the same five settings: the output type, two flags and two
 * seeds.
 */
#include "inferium/ops/random/multinomial_op.hpp"

#include <bit>
#include <optional>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

multinomial_op::multinomial_op(const graph::output_port& probabilities, const graph::output_port& count,
                               core::element_type output_type, bool flag_a, bool flag_b, std::uint64_t seed_a,
                               std::uint64_t seed_b)
    : op_base({probabilities, count}),
      output_element_type_(output_type),
      sampling_flag_a_(flag_a),
      sampling_flag_b_(flag_b),
      seed_a_(seed_a),
      seed_b_(seed_b) {
  run_validation();
}

// The seed is copied out, shown to the visitor and written back, so a visitor that changes the
// value changes the field. A seed of 18446744073709551615 is seen as -1, and -1 read back restores
// it.
void multinomial_op::visit_seed(core::attribute_visitor& visitor, const std::string& name,
                                std::uint64_t& field) {
  auto value = std::bit_cast<std::int64_t>(field);
  visit_int64_attribute(visitor, name, value);
  field = std::bit_cast<std::uint64_t>(value);
}

std::vector<core::partial_shape> multinomial_shape_infer(const graph::node_base& node,
                                                         const std::vector<core::partial_shape>& shapes,
                                                         const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "Multinomial sampling takes two input shapes, not ",
                      shapes.size());
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(shapes[0]), core::dimension_from_length(2)),
      "The multinomial probabilities must be 2-D; input shapes ", shapes[0], " and ", shapes[1]);
  // Both tests ask for compatibility, not equality, so a count of unknown shape passes. [?] passes
  // through the second test, while [2] fails both.
  INFERIUM_NODE_CHECK(node,
                      core::partial_shape_compatible(shapes[1], core::partial_shape_from_lengths({})) ||
                          core::partial_shape_compatible(shapes[1], core::partial_shape_from_lengths({1})),
                      "The multinomial sample count must be a scalar or hold one element; input shapes ",
                      shapes[0], " and ", shapes[1]);
  // With an unknown rank there is no dimension 0 to read for the rows, so the result has unknown
  // rank even if the count is a known constant.
  if (!core::partial_shape_rank_is_static(shapes[0]))
    return {core::partial_shape_dynamic_of_rank(core::dimension{})};
  std::vector<core::dimension> out{core::partial_shape_at(shapes[0], 0)};
  // The constant's values are read as dimensions: a count of 5 becomes {5}, and probabilities [3,
  // 10] then give [3, 5]. The rank test keeps an empty constant from being indexed.
  const std::optional<core::partial_shape> count = input_constant_as_partial_shape(node, 1, accessor);
  if (count && core::dimension_length(core::partial_shape_rank(*count)) >= 1) {
    out.push_back(core::partial_shape_at(*count, 0));
  } else {
    out.emplace_back();
  }
  return {core::partial_shape_from_dimensions(std::move(out))};
}

// The shape rule runs before the element type checks, so a node that breaks both reports the
// shape.
void multinomial_op::validate_node() {
  const std::vector<core::partial_shape> shapes =
      multinomial_shape_infer(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  const core::element_type p = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, p == core::element_type_dynamic || core::element_type_is_real(p),
                      "The multinomial probabilities must be real, not ", p);
  const core::element_type c = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, c == core::element_type_dynamic || core::element_type_is_integral_number(c),
                      "The multinomial sample count must be an integer, not ", c);
  set_output_type(0, output_element_type_, shapes[0]);
}

bool multinomial_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// The copy is built through the constructor, so it is validated against the new inputs.
graph::node_ptr multinomial_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_multinomial_op(inputs.at(0), inputs.at(1), output_element_type_, sampling_flag_a_,
                             sampling_flag_b_, seed_a_, seed_b_);
}

std::shared_ptr<multinomial_op> make_multinomial_op(const graph::output_port& probabilities,
                                                    const graph::output_port& count,
                                                    core::element_type output_type, bool flag_a, bool flag_b,
                                                    std::uint64_t seed_a, std::uint64_t seed_b) {
  return std::make_shared<multinomial_op>(probabilities, count, output_type, flag_a, flag_b, seed_a, seed_b);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(multinomial_op, inferium::ops::multinomial_op)
