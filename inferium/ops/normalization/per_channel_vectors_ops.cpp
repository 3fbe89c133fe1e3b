/*
 * Holds the shape and type rules of two operation versions that place the data at different
 * positions among their five inputs. Each full constructor stores the inputs in its version's
 * order and then runs validation, and each version's validate_node passes the data's position to
 * validate_with_data_at. There the epsilon, the input count and the element types are checked
 * before the shapes go to the inference functions, and the result becomes output 0. Shapes in the
 * v1 order are first rearranged to put the data first, so one function holds the shape rules for
 * both.
 */
#include "inferium/ops/normalization/per_channel_vectors_ops.hpp"

#include <cmath>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/message_writers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

// The vectors are merged with each other, then held to one axis, then matched with axis 1 of the
// data. Facts known on one side fill gaps on the other: data [?, ?, 8] with one vector of shape
// [16] and three of unknown shape gives [?, 16, 8].
core::partial_shape per_channel_vectors_infer_shape(const graph::node_base& node,
                                                    const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 5, "the operation takes 5 inputs, not ", shapes.size());
  const core::partial_shape& data = shapes[0];
  core::dimension channels;
  // With an unknown data rank there is no axis 1 to read, so channels keeps its default value.
  if (core::partial_shape_rank_is_static(data)) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(data) >= 2,
                        composed_message(stream_text_partial_shape_text,
                                         "the data must have rank 2 or more, not ", data, ""));
    channels = core::partial_shape_at(data, 1);
  }
  core::partial_shape vectors = shapes[1];
  for (std::size_t i = 2; i < 5; ++i) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_merge_into(vectors, shapes[i]),
                        "the four vectors' shapes differ");
  }
  // This merge also gives vectors of unknown rank their single axis, which the read of axis 0
  // below relies on.
  INFERIUM_NODE_CHECK(
      node, core::partial_shape_merge_rank(vectors, core::dimension_from_length(1)),
      composed_message(stream_text_partial_shape_text, "the vectors must be 1-D, not ", vectors, ""));
  core::dimension merged;
  INFERIUM_NODE_CHECK(
      node, core::dimension_merge(merged, channels, core::partial_shape_at(vectors, 0)),
      composed_message(stream_text_dimension_text_partial_shape_text, "the data's channel count ", channels,
                       " does not match the vectors ", vectors, ""));
  // Only a known count can fail here; a channel count that is still dynamic passes.
  INFERIUM_NODE_CHECK(node, !(core::dimension_is_static(merged) && core::dimension_length(merged) < 1),
                      "the channel count must be at least 1");
  core::partial_shape out = data;
  // Data of unknown rank is returned as it came, even when the vectors give the channel count.
  if (core::partial_shape_rank_is_static(out)) core::partial_shape_at_mutable(out, 1) = merged;
  return out;
}

core::partial_shape per_channel_vectors_infer_shape_v1_order(const graph::node_base& node,
                                                             const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 5, "the operation takes 5 inputs, not ", shapes.size());
  // The data moves from position 2 to the front. The four vectors are held to the same rules, so
  // their order among themselves does not change the result.
  return per_channel_vectors_infer_shape(node, {shapes[2], shapes[1], shapes[0], shapes[3], shapes[4]});
}

void per_channel_vectors_op_common::validate_with_data_at(std::uint64_t data) {
  // A NaN epsilon fails as well, because its comparison with 0.0 is false.
  INFERIUM_NODE_CHECK(
      *this, epsilon_ >= 0.0,
      composed_message(stream_text_double, "the epsilon must not be negative, not ", epsilon_));
  // Must come before the reads by index below, which assume that all five inputs exist.
  INFERIUM_NODE_CHECK(*this, input_count() == 5, "the operation takes 5 inputs, not ", input_count());
  core::element_type merged = input_element_type(data);
  for (std::uint64_t i = 0; i < 5; ++i) {
    if (i == data) continue;
    // merged gathers what is known so far: a dynamic data type takes the type of the first typed
    // vector, and later inputs must then agree with that.
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, merged, input_element_type(i)),
                        "the data and the vectors must share one element type");
  }
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(merged) || core::element_type_is_real(merged),
                      "the element type must be a floating-point type, not ", merged);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const core::partial_shape out = data == 2 ? per_channel_vectors_infer_shape_v1_order(*this, shapes)
                                            : per_channel_vectors_infer_shape(*this, shapes);
  set_output_type(0, merged, out);
}

bool per_channel_vectors_op_common::visit_attributes(core::attribute_visitor& visitor) {
  visit_double_attribute(visitor, "epsilon", epsilon_);
  return true;
}

per_channel_vectors_op_v1::per_channel_vectors_op_v1(const graph::output_port& data,
                                                     const graph::output_port& a, const graph::output_port& b,
                                                     const graph::output_port& c, const graph::output_port& d,
                                                     double epsilon)
    : per_channel_vectors_op_common({a, b, data, c, d}, epsilon) {
  // Run from this constructor and not from the common base, where a virtual call would not yet
  // reach this class's validate_node.
  run_validation();
}

graph::node_ptr per_channel_vectors_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The list is in stored order (a, b, data, c, d) while the constructor takes the data first,
  // hence index 2 before 0 and 1. The constructor puts them back in stored order.
  return std::make_shared<per_channel_vectors_op_v1>(inputs.at(2), inputs.at(0), inputs.at(1), inputs.at(3),
                                                     inputs.at(4), epsilon_);
}

per_channel_vectors_op_v5::per_channel_vectors_op_v5(const graph::output_port& data,
                                                     const graph::output_port& a, const graph::output_port& b,
                                                     const graph::output_port& c, const graph::output_port& d,
                                                     double epsilon)
    : per_channel_vectors_op_common({data, a, b, c, d}, epsilon) {
  run_validation();
}

graph::node_ptr per_channel_vectors_op_v5::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<per_channel_vectors_op_v5>(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3),
                                                     inputs.at(4), epsilon_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(per_channel_vectors_op_v1, inferium::ops::per_channel_vectors_op_v1)
INFERIUM_OP_DEFAULT_FACTORY(per_channel_vectors_op_v5, inferium::ops::per_channel_vectors_op_v5)
