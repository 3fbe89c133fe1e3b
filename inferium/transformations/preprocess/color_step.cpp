/*
 * Converts the ports of a preprocessed input from the colour format recorded in the context to a
 * target format by adding operations to the graph. convert_color_action checks the number of ports
 * for luma-chroma data, then picks a branch by source and target: a luma-chroma operation, a slice
 * of the luma rows, a channel reversal, a weighted sum to gray or the removal of the fourth
 * channel. The helpers for three and four channels find the channel axis through the context's
 * current layout. The result carries the new ports and a flag that tells whether the model needs
 * validating again.
 */
#include "inferium/transformations/preprocess/color_step.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/color/planar_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/planar_yuv_to_color_op_2.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_2.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/math/rounding_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/transformations/preprocess/layout_steps.hpp"

namespace inferium::transformations {

namespace {

using graph::color_format;

constexpr const char* port_count_messages[] = {
    "The NV12 one-plane conversion takes exactly one input",
    "The NV12 two-plane conversion takes exactly two inputs",
    "The I420 one-plane conversion takes exactly one input",
    "The I420 three-plane conversion takes exactly three inputs",
};
constexpr const char* failure_a_open = "NV12 data cannot be converted to ";
constexpr const char* failure_b_open = "I420 data: ";
constexpr const char* failure_ab_close = " is not a target of the luma-chroma conversion";
constexpr const char* failure_c_open = "The colour conversion from ";
constexpr const char* failure_c_middle = " to ";
constexpr const char* failure_c_close = " is not supported";
constexpr const char* single_port_message = "This colour conversion takes exactly one input";
constexpr const char* channel_layout_open = "The colour conversion needs a layout with a channel axis, not '";
constexpr const char* channel_layout_close = "'";
constexpr const char* gray_rank_message = "The gray conversion needs an input of rank 4, not ";
constexpr const char* gray_channel_message = "The gray conversion needs exactly 3 channels, not ";

const core::broadcast_spec numpy_broadcast{core::broadcast_kind::right_aligned, 0};

graph::output_port port_of(const std::shared_ptr<graph::node_base>& node) {
  return node->default_output_port();
}

// An empty shape makes a scalar and {1} a one-element vector. The callers choose with care,
// because the shape of the indices decides the shape of a gather result.
graph::output_port second_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return port_of(std::make_shared<graph::constant_node>(preprocess_second_index_type, shape, values));
}

graph::output_port index_scalar(std::int64_t value) {
  return port_of(std::make_shared<graph::constant_node>(preprocess_index_type, core::static_shape{},
                                                        std::vector<std::int64_t>{value}));
}

graph::output_port transpose_by(const graph::output_port& port, const std::vector<std::int64_t>& order) {
  return port_of(ops::make_transpose_op(port, make_index_constant(order)->output_port(0)));
}

// reverse_channels and drop_last_channel call this first. Both read nodes[0] alone and take their
// axis from the layout, so a second port would be silently ignored and a layout without a channel
// axis would give them nothing to work on.
void check_single_port(const graph::output_port_list& nodes, const preprocess_context& context) {
  INFERIUM_CHECK(nodes.size() == 1, single_port_message);
  INFERIUM_CHECK(core::layout_has_dim_b(context.current_layout), channel_layout_open,
                 core::layout_to_text(context.current_layout), channel_layout_close);
}

// Always raises.
void raise_unsupported(std::uint32_t from, std::uint32_t to) {
  INFERIUM_CHECK(false, failure_c_open, graph::color_format_name(from), failure_c_middle,
                 graph::color_format_name(to), failure_c_close);
}

// Computes gray as a weighted sum over the channels, using a convolution with a 1 x 1 filter.
// Channel-last data {1, 480, 640, 3} is moved to {1, 3, 480, 640}, convolved to {1, 1, 480, 640}
// and moved back to {1, 480, 640, 1}. The preparing steps are undone in reverse order: first the
// element type, then the axis order.
preprocess_action_result gray_conversion(const graph::output_port_list& nodes,
                                         const preprocess_context& context) {
  graph::output_port p = nodes[0];
  const core::element_type type = p.element_type();
  const core::partial_shape shape = p.partial_shape();
  const std::size_t rank = core::partial_shape_static_rank(shape);
  INFERIUM_CHECK(rank == 4, gray_rank_message, rank);
  const std::int64_t c = channel_dimension_index(context.current_layout, shape);
  const core::dimension& channels = core::partial_shape_at(shape, c);
  // The interval must be exactly 3 to 3, so a dynamic channel count fails here even if it could be
  // 3 at run time; the filter below has a fixed size.
  INFERIUM_CHECK(core::interval_equal(channels.interval, core::interval_make(3, 3)), gray_channel_message,
                 channels);

  const core::layout channel_first = core::layout_parse(gray_channel_first_layout);
  // With rank 4 this holds for channel index 3. The convolution takes its channels at index 1, so
  // such data has to be transposed first.
  const bool transposed = static_cast<std::size_t>(c) + 1 == rank;
  if (transposed) {
    p = transpose_by(p, core::layout_conversion_order(context.current_layout, shape, channel_first));
  }
  // The fractional weights need real arithmetic. The original integral type stays in type for the
  // conversion back.
  const bool converted = core::element_type_is_integral_number(type);
  if (converted) p = port_of(ops::make_element_type_conversion_op(p, preprocess_real_type));

  // The weights follow the channel order of the data, so BGR gets 0.114, 0.587, 0.299. They add up
  // to 1, which keeps the value range: an RGB pixel of 100, 50, 200 gives 29.9 + 29.35 + 22.8 =
  // 82.05.
  const std::vector<float> weights =
      context.color_format == color_format_code(color_format::bgr)
          ? std::vector<float>{gray_weight_third, gray_weight_second, gray_weight_first}
          : std::vector<float>{gray_weight_first, gray_weight_second, gray_weight_third};
  // The filter shape starts as {1, 1, 1, 1} and becomes {1, 3, 1, 1}: one output channel, three
  // input channels and a single pixel.
  core::static_shape weight_shape(rank, 1);
  weight_shape[1] = 3;
  auto filter = std::make_shared<graph::constant_node>(preprocess_real_type, weight_shape, weights);
  const std::size_t spatial = rank - 2;
  p = port_of(ops::make_convolution_op(p, filter->output_port(0), ops::stride_list(spatial, 1),
                                       ops::padding_list(spatial, 0), ops::padding_list(spatial, 0),
                                       ops::stride_list(spatial, 1), ops::padding_mode::explicit_pads));
  if (converted) {
    // Rounding comes before the conversion so that the integral type receives a whole number. A
    // tie goes to the even neighbour: 82.5 becomes 82 and 83.5 becomes 84.
    p = port_of(ops::make_rounding_op(p, ops::rounding_mode::ties_to_even));
    p = port_of(ops::make_element_type_conversion_op(p, type));
  }
  if (transposed) {
    p = transpose_by(p, core::layout_conversion_order(channel_first, shape, context.current_layout));
  }
  return {{p}, true};
}

}  // namespace

// Gathers along the channel axis with descending indices. If the channel count is known, the
// sequence starts from a constant; otherwise its start is computed in the graph from the shape of
// the data.
preprocess_action_result reverse_channels(const graph::output_port_list& nodes,
                                          const preprocess_context& context) {
  check_single_port(nodes, context);
  const graph::output_port& port = nodes[0];
  const core::partial_shape& shape = port.partial_shape();
  graph::output_port indices;
  graph::output_port axis;
  std::int64_t c = 0;
  bool static_channels = false;
  if (core::partial_shape_rank_is_static(shape)) {
    c = channel_dimension_index(context.current_layout, shape);
    static_channels = core::dimension_is_static(core::partial_shape_at(shape, c));
  }
  if (static_channels) {
    // For three channels the sequence starts at 2 and steps by -1 towards the excluded stop -1,
    // giving 2, 1, 0. A stop of 0 would lose the first channel.
    const std::int64_t w = core::dimension_length(core::partial_shape_at(shape, c));
    indices = port_of(ops::make_arithmetic_sequence_typed_op(index_scalar(w - 1), index_scalar(-1),
                                                             index_scalar(-1), preprocess_second_index_type));
    axis = second_constant({1}, {c});
  } else {
    const std::int64_t i = core::layout_index_of_dim_b(context.current_layout);
    // The scalar index makes the gathered count a scalar, which becomes the start of the sequence
    // once 1 is taken off. The layout's index is used as it stands, since the shape may have no
    // static rank to resolve it against.
    auto count = ops::make_gather_op_3(port_of(ops::make_shape_of_op(port)), second_constant({}, {i}),
                                       second_constant({}, {0}), 0);
    auto start = ops::make_element_wise_add_op(port_of(count), index_scalar(-1), numpy_broadcast);
    indices = port_of(ops::make_arithmetic_sequence_typed_op(port_of(start), index_scalar(-1),
                                                             index_scalar(-1), preprocess_second_index_type));
    axis = second_constant({1}, {i});
  }
  return {{port_of(ops::make_gather_op_3(port, indices, axis, 0))}, false};
}

preprocess_action_result drop_last_channel(const graph::output_port_list& nodes,
                                           const preprocess_context& context) {
  check_single_port(nodes, context);
  const std::int64_t i = core::layout_index_of_dim_b(context.current_layout);
  // The stop of -1 counts from the end, so four channels leave 0, 1 and 2, and the count need not
  // be known when the graph is built.
  auto slice = ops::make_slice_op(nodes[0], second_constant({1}, {0}), second_constant({1}, {-1}),
                                  second_constant({1}, {1}), second_constant({1}, {i}));
  return {{port_of(slice)}, false};
}

// Reverses the height rule of a packed plane: 720 rows times 2, divided by 3, give 480 luma rows.
// The count is computed in the graph, so a dynamic height works too.
std::shared_ptr<graph::node_base> luma_rows_of_single_plane(const graph::output_port_list& nodes) {
  const graph::output_port& q = nodes.at(0);
  // Serves twice, as the position of the row count in the shape and as the axis to slice. Its
  // shape {1} also keeps the gathered count a one-element vector, like the other slice bounds.
  const graph::output_port one = second_constant({1}, {1});
  auto shape = ops::make_shape_of_typed_op(q, preprocess_index_type);
  auto rows = ops::make_gather_op_3(port_of(shape), one, second_constant({}, {0}), 0);
  // Both constants below take the element type of the gathered count, so the operands of the
  // multiplication and the division agree.
  const core::element_type rows_type = rows->output_element_type(0);
  auto two =
      std::make_shared<graph::constant_node>(rows_type, core::static_shape{1}, std::vector<std::int64_t>{2});
  auto three =
      std::make_shared<graph::constant_node>(rows_type, core::static_shape{1}, std::vector<std::int64_t>{3});
  auto doubled = ops::make_multiply_op(port_of(rows), port_of(two), numpy_broadcast);
  auto luma_rows = ops::make_division_op(port_of(doubled), port_of(three), true, numpy_broadcast);
  return ops::make_slice_op(q, second_constant({1}, {0}), port_of(luma_rows), second_constant({1}, {1}), one);
}

preprocess_action_result convert_color_action::operator()(graph::output_port_list& nodes,
                                                          std::shared_ptr<graph::model>&,
                                                          preprocess_context& context) const {
  const std::uint32_t m = context.color_format;
  const std::uint32_t n = target_format;
  // Equal formats leave the ports and the context as they are and skip the port count check.
  if (m == n) return {nodes, false};
  // The range test also makes m - 1 a valid index into both tables: code 4 reads entry 3 and needs
  // three ports. The branches below rely on the check when they read nodes[1] and nodes[2].
  if (m >= 1 && m <= 4) {
    static constexpr std::size_t expected_ports[] = {1, 2, 1, 3};
    INFERIUM_CHECK(nodes.size() == expected_ports[m - 1], port_count_messages[m - 1]);
  }
  const auto to = static_cast<color_format>(n);
  const bool to_color = to == color_format::rgb || to == color_format::bgr;
  preprocess_action_result result;
  switch (static_cast<color_format>(m)) {
    case color_format::nv12_single_plane:
    case color_format::nv12_two_planes: {
      const bool one_plane = m == color_format_code(color_format::nv12_single_plane);
      std::shared_ptr<graph::node_base> node;
      if (to_color) {
        if (to == color_format::rgb) {
          node = one_plane ? std::make_shared<ops::two_plane_yuv_to_color_op_2>(nodes[0])
                           : std::make_shared<ops::two_plane_yuv_to_color_op_2>(nodes[0], nodes[1]);
        } else {
          node = one_plane ? std::make_shared<ops::two_plane_yuv_to_color_op_1>(nodes[0])
                           : std::make_shared<ops::two_plane_yuv_to_color_op_1>(nodes[0], nodes[1]);
        }
      } else if (to == color_format::gray) {
        // In the two-plane form the first plane is already the gray image, and the chroma port is
        // left out of the result.
        node = one_plane ? luma_rows_of_single_plane(nodes) : nodes[0].node_shared();
      } else {
        INFERIUM_CHECK(false, failure_a_open, graph::color_format_name(n), failure_ab_close);
      }
      // When the first plane is passed on, the original port is used rather than its node's
      // default output, which could be a different port.
      result = {{one_plane || to_color ? port_of(node) : nodes[0]}, true};
      break;
    }
    case color_format::i420_single_plane:
    case color_format::i420_three_planes: {
      const bool one_plane = m == color_format_code(color_format::i420_single_plane);
      std::shared_ptr<graph::node_base> node;
      if (to_color) {
        if (to == color_format::rgb) {
          node = one_plane ? std::make_shared<ops::planar_yuv_to_color_op_2>(nodes[0])
                           : std::make_shared<ops::planar_yuv_to_color_op_2>(nodes[0], nodes[1], nodes[2]);
        } else {
          node = one_plane ? std::make_shared<ops::planar_yuv_to_color_op_1>(nodes[0])
                           : std::make_shared<ops::planar_yuv_to_color_op_1>(nodes[0], nodes[1], nodes[2]);
        }
      } else if (to == color_format::gray) {
        // A packed I420 plane also holds its luma in the first two thirds of the rows, so the
        // helper used for NV12 applies here.
        node = one_plane ? luma_rows_of_single_plane(nodes) : nodes[0].node_shared();
      } else {
        INFERIUM_CHECK(false, failure_b_open, failure_a_open, graph::color_format_name(n), failure_ab_close);
      }
      result = {{one_plane || to_color ? port_of(node) : nodes[0]}, true};
      break;
    }
    case color_format::rgb:
    case color_format::bgr:
      if (to_color) {
        // Equal formats have returned above, so source and target are opposite orders here and one
        // reversal is the whole conversion.
        result = reverse_channels(nodes, context);
      } else if (to == color_format::gray) {
        INFERIUM_CHECK(!nodes.empty(), single_port_message);
        result = gray_conversion(nodes, context);
      } else {
        raise_unsupported(m, n);
      }
      break;
    case color_format::rgbx:
    case color_format::bgrx: {
      // Four-channel data reaches gray in two separate conversions, first to RGB or BGR and then
      // to gray.
      if (!to_color) raise_unsupported(m, n);
      result = drop_last_channel(nodes, context);
      // From RGBX to RGB both sides are true, so the order is kept. From BGRX to RGB the left side
      // is false and the right side true, so a reversal follows.
      const bool same_order = (m == color_format_code(color_format::rgbx)) == (to == color_format::rgb);
      if (!same_order) {
        // The fourth channel has to be gone before this: reversing R, G, B, X would give X, B, G,
        // R, and dropping the last channel would then remove R.
        const preprocess_action_result reversed = reverse_channels(result.nodes, context);
        result = {reversed.nodes, result.needs_revalidation || reversed.needs_revalidation};
      }
      break;
    }
    default:
      // Source codes 0 and 7 and unknown codes end here, so gray data has no conversion to another
      // format.
      raise_unsupported(m, n);
  }
  // Set last because gray_conversion reads the source format from the context to order its
  // weights. A failed check also leaves the recorded format unchanged.
  context.color_format = n;
  return result;
}

}  // namespace inferium::transformations
