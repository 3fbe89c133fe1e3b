/*
 * Infers the output shape of a one-hot encoding and fills its elements on the host. Shape
 * inference inserts the depth as a new dimension at the axis, reading it from host tensors, a
 * constant source or value bounds. Validation and host evaluation share that inference: validation
 * passes an empty accessor, evaluation one over its input tensors. Evaluation then checks the
 * inferred shape against the actual depth and index count before the kernel writes any element.
 * The axis is stored normalised once the rank of the indices is known.
 */
#include "inferium/ops/indexing/one_hot_op.hpp"

#include <cstring>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/element_conversion.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/output_folding.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

namespace {

constexpr const char* real_indices_message = "One-hot indices must be integers, not ";
constexpr const char* real_depth_message = "The one-hot depth must be an integer, not ";
constexpr const char* on_off_types_message = "The on and off values have different element types: ";
constexpr const char* shape_count_message = "One-hot takes exactly four input shapes, not ";
constexpr const char* depth_scalar_message = "The one-hot depth must be a scalar, not ";
constexpr const char* on_scalar_message = "The on value must be a scalar, not ";
constexpr const char* off_scalar_message = "The off value must be a scalar, not ";
constexpr const char* negative_value_message = "A length may not be negative: ";
constexpr const char* unsupported_type_message = "Lengths cannot be read from elements of type ";
constexpr const char* null_data_message = "The tensor holding the lengths has no data";
constexpr const char* tensor_count_message = "One-hot evaluates four input tensors and one output tensor";
constexpr const char* dynamic_shape_message = "The one-hot output shape is not static";
constexpr const char* axis_message = "The one-hot axis lies outside the output rank";
constexpr const char* depth_mismatch_message = "The depth does not match the output's axis length";
constexpr const char* count_mismatch_message =
    "The output's element count does not match indices times depth";
constexpr const char* value_types_message = "The on and off values must have the output's element type";
constexpr const char* axis_name = "axis";

// Treats the output as blocks of depth rows with inner elements each, and the indices as blocks of
// inner elements. Elements are copied as raw bytes, so one kernel serves every output type. inner
// must not be 0 when count is above 0, or the block loop would not end.
template <typename I>
void one_hot_kernel(const I* indices, std::uint64_t count, std::uint8_t* out, std::size_t element_size,
                    std::int64_t depth, const std::uint8_t* on, const std::uint8_t* off,
                    std::uint64_t inner) {
  // Everything starts as the off value, so the second pass touches just the positions that are on.
  for (std::uint64_t i = 0; i < count * static_cast<std::uint64_t>(depth); ++i)
    std::memcpy(out + i * element_size, off, element_size);
  for (std::uint64_t b = 0; b * inner < count; ++b) {
    for (std::uint64_t j = 0; j < inner; ++j) {
      const std::int64_t v = static_cast<std::int64_t>(indices[b * inner + j]);
      // An index outside the depth writes nothing, which leaves its whole vector at the off value.
      if (v < 0 || v >= depth) continue;
      // With indices of shape [2, 3], axis 1 and depth 4, inner is 3. Block 1, element 2 holding
      // index 1 lands at (1 * 4 + 1) * 3 + 2 = 17, which is coordinate [1, 1, 2] of the [2, 4, 3]
      // output.
      const std::uint64_t position =
          (b * static_cast<std::uint64_t>(depth) + static_cast<std::uint64_t>(v)) * inner + j;
      std::memcpy(out + position * element_size, on, element_size);
    }
  }
}

}  // namespace

std::vector<std::int64_t> non_negative_values_from_data(core::element_type type, const void* data,
                                                        std::uint64_t count, const graph::node_base& node) {
  // The pointer is checked even when count is 0.
  INFERIUM_CHECK(data != nullptr, null_data_message);
  using C = core::element_code;
  const bool supported =
      core::element_code_list<C::bf16, C::f16, C::f32, C::f64, C::i4, C::i8, C::i16, C::i32, C::i64, C::u4,
                              C::u8, C::u16, C::u32, C::u64, C::nf4>::contains(type);
  if (!supported) INFERIUM_THROW(unsupported_type_message, type);
  // Truncation would hide a small negative: -0.5 becomes 0 and would pass the integer test below.
  // nf4 skips this step and is tested only after its conversion to integers.
  if (core::element_type_is_real(type) && type != core::element_type_nf4) {
    // Floats are tested against 0 before they are truncated.
    std::vector<double> wide(count);
    const bool converted = convert_element_run(type, data, core::element_type_f64, wide.data(), count);
    INFERIUM_CHECK(converted, unsupported_type_message, type);
    for (double v : wide) INFERIUM_NODE_CHECK(node, !(v < 0), negative_value_message, v);
  }
  std::vector<std::int64_t> values = graph::values_as_int64(type, data, count);
  for (std::int64_t v : values) INFERIUM_NODE_CHECK(node, v >= 0, negative_value_message, v);
  return values;
}

// The first two sources give exact lengths; the last may give intervals, which is why the result
// is a partial shape.
std::optional<core::partial_shape> input_values_as_non_negative_shape(const graph::node_base& node,
                                                                      std::uint64_t port,
                                                                      const tensor_accessor& accessor) {
  auto as_shape = [&](core::element_type type, const void* data, std::uint64_t count) {
    return core::partial_shape_from_lengths(non_negative_values_from_data(type, data, count, node));
  };
  // A tensor from the accessor wins over a constant source, so evaluation uses the values it was
  // handed.
  if (const core::tensor_handle t = accessor(port); core::handle_is_set(t)) {
    return as_shape(core::tensor_handle_element_type(t), core::tensor_handle_data(t),
                    core::tensor_handle_element_count(t));
  }
  // The accessor may answer for a port the node does not have, so the port is checked only here,
  // before the node's own inputs are read.
  if (port >= node.input_count()) return std::nullopt;
  if (const auto constant = graph::cast_to_constant(node.input_source_node(port))) {
    const core::tensor_handle t = constant->as_tensor();
    return as_shape(core::tensor_handle_element_type(t), core::tensor_handle_data(t),
                    core::tensor_handle_element_count(t));
  }
  core::partial_shape bounded;
  const graph::node_ptr source = node.input_source_node(port);
  if (evaluate_output_as_partial_shape(graph::output_port(source, node.input_source(port).index()), bounded))
    return bounded;
  return std::nullopt;
}

core::partial_shape one_hot_shape_infer(const one_hot_op& node,
                                        const std::vector<core::partial_shape>& shapes,
                                        const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 4, shape_count_message, shapes.size());
  const char* scalar_messages[] = {depth_scalar_message, on_scalar_message, off_scalar_message};
  // Only a fully static shape can be refused as not scalar; a partly known one passes for now. The
  // message table starts at input 1, hence i - 1.
  for (std::size_t i = 1; i < 4; ++i) {
    INFERIUM_NODE_CHECK(
        node, !core::partial_shape_is_static(shapes[i]) || core::partial_shape_static_rank(shapes[i]) == 0,
        scalar_messages[i - 1], shapes[i]);
  }
  // Without a rank the axis has no position to refer to, so nothing can be said about the output.
  if (!core::partial_shape_rank_is_static(shapes[0])) return core::partial_shape_make_dynamic();
  const std::size_t k = core::partial_shape_static_rank(shapes[0]);
  std::vector<core::dimension> dims = core::partial_shape_dimensions(shapes[0]);
  // The axis is normalised locally as well, since the node may still store a negative one. The
  // range is the output rank, k + 1: with k = 2, axis -1 becomes 2 and the depth goes last.
  const std::int64_t m = graph::normalize_axis_checked(
      node.axis(), core::dimension_from_length(static_cast<std::int64_t>(k + 1)), &node);
  // The depth is the one input whose values, not just shape, take part in the inference.
  const std::optional<core::partial_shape> depth = input_values_as_non_negative_shape(node, 1, accessor);
  core::dimension d;
  // A scalar depth arrives as a shape with one length, so depth 4 is read as [4] and dimension 0
  // is the depth. In other cases d keeps its default, an unknown length.
  if (depth && core::partial_shape_rank_is_static(*depth) && core::partial_shape_static_rank(*depth) == 1)
    d = core::partial_shape_at(*depth, 0);
  // Indices of [2, 3] with axis 1 and depth 4 give [2, 4, 3]; m equal to k appends at the end.
  dims.insert(dims.begin() + m, d);
  return core::partial_shape_from_dimensions(std::move(dims));
}

one_hot_op::one_hot_op(const graph::output_port& indices, const graph::output_port& depth,
                       const graph::output_port& on_value, const graph::output_port& off_value,
                       std::int64_t axis)
    : op_base(graph::output_port_list{indices, depth, on_value, off_value}), axis_(axis) {
  graph::add_input_marker_attribute(input_port(1));
  run_validation();
}

// Validation is not run here, so the output shape set earlier stays until the node is validated
// again.
void one_hot_op::set_axis(std::int64_t axis) {
  axis_ = axis;
  normalize_axis();
}

void one_hot_op::normalize_axis() {
  // A default-constructed node has no input to take a rank from, so its axis is kept as given.
  if (input_count() == 0) return;
  const core::partial_shape& indices = input_partial_shape(0);
  if (!core::partial_shape_rank_is_static(indices)) return;
  // With indices of rank 2 the output rank is 3, so -1 is stored as 2. A non-negative axis within
  // range stays the same, so repeated validation does not shift it.
  axis_ = graph::normalize_axis_checked(
      axis_,
      core::dimension_from_length(static_cast<std::int64_t>(core::partial_shape_static_rank(indices) + 1)),
      this);
}

void one_hot_op::validate_node() {
  const core::element_type indices = input_element_type(0);
  const core::element_type depth = input_element_type(1);
  // An element type that is not yet known passes; only a known real type is refused. Integer types
  // other than i32 and i64 also pass here, though host evaluation declines them.
  INFERIUM_NODE_CHECK(*this, !(core::element_type_is_static(indices) && core::element_type_is_real(indices)),
                      real_indices_message, indices);
  INFERIUM_NODE_CHECK(*this, !(core::element_type_is_static(depth) && core::element_type_is_real(depth)),
                      real_depth_message, depth);
  INFERIUM_NODE_CHECK(*this, core::element_type_compatible(input_element_type(2), input_element_type(3)),
                      on_off_types_message, input_element_type(2), " and ", input_element_type(3));
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < 4; ++i) shapes.push_back(input_partial_shape(i));
  normalize_axis();
  // With the empty accessor the depth can come only from a constant source or value bounds.
  set_output_type(0, input_element_type(2), one_hot_shape_infer(*this, shapes, empty_tensor_accessor()));
}

// The stored axis is passed on, so a negative axis that was already normalised no longer follows
// the rank: -1 stored as 2 stays 2 on inputs of another rank.
graph::node_ptr one_hot_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_one_hot_op(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3), axis_);
}

bool one_hot_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_int64_attribute(visitor, axis_name, axis_);
  return true;
}

bool one_hot_op::has_evaluate() const {
  const core::element_type t = input_element_type(0);
  return t == core::element_type_i32 || t == core::element_type_i64;
}

bool one_hot_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 4 && outputs.size() == 1, tensor_count_message);
  std::vector<core::partial_shape> shapes;
  // Shapes come from the actual tensors, not the node's inputs, so a node with dynamic inputs can
  // still be evaluated.
  for (const core::tensor_handle& t : inputs)
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  const vector_tensor_accessor accessor(inputs);
  const core::partial_shape shape = one_hot_shape_infer(*this, shapes, accessor);
  INFERIUM_CHECK(core::partial_shape_is_static(shape), dynamic_shape_message);
  const core::static_shape out_shape = core::partial_shape_to_lengths(shape);
  // Inference normalises a copy, but the code below indexes with axis_ itself, so an axis still
  // stored as negative is refused here.
  INFERIUM_CHECK(axis_ >= 0 && static_cast<std::uint64_t>(axis_) < out_shape.size(), axis_message);
  const std::int64_t depth = graph::tensor_values_as_int64(inputs[1]).at(0);
  INFERIUM_CHECK(depth >= 0 && static_cast<std::uint64_t>(depth) == out_shape[axis_], depth_mismatch_message);
  const std::uint64_t count = core::tensor_handle_element_count(inputs[0]);
  // The kernel writes count times depth elements, so this product must equal the output's size.
  INFERIUM_CHECK(count * static_cast<std::uint64_t>(depth) == shape_element_count(out_shape),
                 count_mismatch_message);
  const core::element_type indices_type = core::tensor_handle_element_type(inputs[0]);
  // Declining here comes before the output tensor is changed.
  if (indices_type != core::element_type_i32 && indices_type != core::element_type_i64) return false;
  // The output gets its final shape before its data pointer is taken below; keep that order.
  core::tensor_handle_set_shape(outputs[0], out_shape);
  const core::element_type out_type = core::tensor_handle_element_type(outputs[0]);
  // The on and off values are copied as whole output elements, so they must have its type.
  INFERIUM_CHECK(core::tensor_handle_element_type(inputs[2]) == out_type &&
                     core::tensor_handle_element_type(inputs[3]) == out_type &&
                     core::tensor_handle_element_count(inputs[2]) >= 1 &&
                     core::tensor_handle_element_count(inputs[3]) >= 1,
                 value_types_message);
  const std::size_t element_size = core::element_type_byte_size(out_type);
  const core::static_shape& index_shape = core::tensor_handle_shape(inputs[0]);
  std::uint64_t inner = 1;
  // Index dimensions from the axis onwards are the ones that follow depth in the output. For [2,
  // 3], axis 0 gives 6, axis 1 gives 3 and axis 2 gives 1.
  for (std::size_t a = static_cast<std::size_t>(axis_); a < index_shape.size(); ++a) inner *= index_shape[a];
  auto* out = static_cast<std::uint8_t*>(core::tensor_handle_data(outputs[0]));
  const auto* on = static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[2]));
  const auto* off = static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[3]));
  // An empty result already has its shape, and leaving here keeps a zero inner out of the kernel.
  if (count == 0 || depth == 0) return true;
  if (indices_type == core::element_type_i32) {
    one_hot_kernel(static_cast<const std::int32_t*>(core::tensor_handle_data(inputs[0], indices_type)), count,
                   out, element_size, depth, on, off, inner);
  } else {
    one_hot_kernel(static_cast<const std::int64_t*>(core::tensor_handle_data(inputs[0], indices_type)), count,
                   out, element_size, depth, on, off, inner);
  }
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(one_hot_op, inferium::ops::one_hot_op)
