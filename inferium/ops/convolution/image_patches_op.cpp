/*
 * Infers the output shape of an operation that takes sliding windows from a 4-D input: axis 1 is
 * multiplied by the number of elements in a window, and axes 2 and 3 become the number of window
 * positions. image_patches_infer_shape holds the attribute checks and the arithmetic, and
 * validate_node stores its result with the input's element type. The attributes are checked before
 * the input rank is looked at, so a bad one fails even when the shape is unknown.
 */
#include "inferium/ops/convolution/image_patches_op.hpp"

#include <limits>

#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// The upper bound for unsigned values that are later cast to a signed 64-bit length.
constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

image_patches_op::image_patches_op(const graph::output_port& data, const stride_list& sizes,
                                   const stride_list& strides, const stride_list& rates, padding_mode mode)
    : op_base({data}), sizes_(sizes), strides_(strides), rates_(rates), mode_(mode) {
  run_validation();
}

core::partial_shape image_patches_infer_shape(const image_patches_op& node,
                                              const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, "the operation takes 1 input, not ", shapes.size());
  const core::partial_shape& data = shapes[0];
  INFERIUM_NODE_CHECK_WITH_INPUTS(
      node, shapes,
      core::dimension_compatible(core::partial_shape_rank(data), core::dimension_from_length(4)),
      "the input must be 4-D");
  const stride_list& sizes = node.sizes();
  const stride_list& strides = node.strides();
  const stride_list& rates = node.rates();
  // A window of no element would make (size - 1) wrap around: refused with the other size rules.
  INFERIUM_NODE_CHECK(node, sizes.size() == 2 && sizes[0] != 0 && sizes[1] != 0,
                      "the window sizes must be 2 non-zero values");
  INFERIUM_NODE_CHECK(node, strides.size() == 2 && strides[0] != 0 && strides[1] != 0,
                      "the strides must be 2 non-zero values");
  INFERIUM_NODE_CHECK(node, rates.size() == 2 && rates[0] != 0 && rates[1] != 0,
                      "the rates must be 2 non-zero values");
  const auto mode = static_cast<std::uint32_t>(node.get_padding_mode());
  // One unsigned comparison accepts the values 1 to 3: 0 - 1u wraps to the largest 32-bit value
  // and is refused, and 4 gives 3, which is refused too.
  INFERIUM_NODE_CHECK(node, mode - 1u < 3u, "the padding mode must be same_upper, same_lower or valid");
  // Attribute values reach shape arithmetic as signed lengths: refuse what does not fit.
  for (const stride_list* list : {&sizes, &strides, &rates}) {
    for (std::uint64_t v : *list)
      INFERIUM_NODE_CHECK(node, v <= largest, "the window attribute ", v, " is too large");
  }
  std::uint64_t taps = 0;
  // Two sizes that each fit can still have a product that does not, so the product is tested for
  // 64-bit wrap and then for the signed limit. A 3x3 window gives 9, turning 3 channels into 27.
  INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(sizes[0], sizes[1], &taps) && taps <= largest,
                      "the window ", sizes[0], "x", sizes[1], " is too large");
  if (!core::partial_shape_rank_is_static(data)) {
    return core::partial_shape_from_dimensions({{}, {}, {}, {}});
  }
  std::vector<core::dimension> dims{
      core::partial_shape_at(data, 0),
      core::dimension_multiply(core::partial_shape_at(data, 1),
                               core::dimension_from_length(static_cast<std::int64_t>(taps)))};
  for (std::size_t j = 0; j < 2; ++j) {
    core::dimension d = core::partial_shape_at(data, static_cast<std::int64_t>(j) + 2);
    // With input size 10, window 3, rate 2 and stride 2, valid mode subtracts (3 - 1) x 2 = 4 and
    // gives ceil(6 / 2) = 3 positions, starting at 0, 2 and 4. The other modes give ceil(10 / 2) =
    // 5, independent of window and rate.
    if (node.get_padding_mode() == padding_mode::valid) {
      std::uint64_t extent = 0;
      const std::uint64_t window = sizes[j] - 1;
      INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(window, rates[j], &extent) && extent <= largest,
                          "the dilated window is too large");
      d = core::dimension_subtract(d, core::dimension_from_length(static_cast<std::int64_t>(extent)));
    }
    dims.push_back(dimension_ceil_divide(d, static_cast<std::int64_t>(strides[j])));
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

void image_patches_op::validate_node() {
  const core::partial_shape out = image_patches_infer_shape(*this, graph::node_input_partial_shapes(*this));
  if (!core::partial_shape_is_static(out)) set_input_flag_a(0, true);
  set_output_type(0, input_element_type(0), out);
}

bool image_patches_op::visit_attributes(core::attribute_visitor& visitor) {
  // Values are not checked here; the rules for them are applied in image_patches_infer_shape.
  visit_windowed_stride_list_attribute(visitor, "sizes", sizes_);
  visit_windowed_stride_list_attribute(visitor, strides_attribute_name, strides_);
  visit_windowed_stride_list_attribute(visitor, "rates", rates_);
  visit_padding_mode_attribute(visitor, padding_mode_attribute_name, mode_);
  return true;
}

graph::node_ptr image_patches_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<image_patches_op>(inputs.at(0), sizes_, strides_, rates_, mode_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(image_patches_op, inferium::ops::image_patches_op)
