/*
 * Replaces the incoming port by the output of a resize node over two axes. The axes are looked up
 * in the current layout of the data, whereas a size that the step lacks is looked up in the
 * model's shape through the target layout, since the two layouts may place height and width
 * differently. Two constants carry sizes and axes to the node, and an attribute record carries the
 * mode. The context is read and not changed.
 */
#include "inferium/transformations/preprocess/resize_step.hpp"

#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/ops/resize/resize_op_2.hpp"
#include "inferium/transformations/preprocess/layout_steps.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* no_input_message = "The resize step received no input";
constexpr const char* several_inputs_message = "The resize step takes exactly one input";
constexpr const char* spatial_layout_message =
    "The resize step needs a current layout that names height and width";
constexpr const char* dynamic_rank_message = "The resize step needs an input of static rank";
constexpr const char* model_rank_message =
    "The resize step takes its sizes from the model, whose input shape has a dynamic rank";
constexpr const char* model_height_message =
    "The resize step takes its height from the model, where it is dynamic";
constexpr const char* model_width_message =
    "The resize step takes its width from the model, where it is dynamic";
constexpr const char* model_length_open = "The model's spatial length ";
constexpr const char* model_length_close = " does not fit a 32-bit size";

// The caller passes the message, so that a dynamic height and a dynamic width are told apart.
std::int32_t model_length(const core::dimension& d, const char* dynamic_message) {
  INFERIUM_CHECK(core::dimension_is_static(d), dynamic_message);
  const std::int64_t length = core::dimension_length(d);
  // A longer axis must not wrap into a wrong (possibly negative) size.
  INFERIUM_CHECK(length <= std::numeric_limits<std::int32_t>::max(), model_length_open, length,
                 model_length_close);
  return static_cast<std::int32_t>(length);
}

}  // namespace

// The enumeration has a fixed underlying type, so casting an unknown code such as 9 is well
// defined and reaches the default branch.
ops::resize_mode resize_mode_of_algorithm(std::int32_t algorithm) {
  switch (static_cast<resize_algorithm>(algorithm)) {
    case resize_algorithm::cubic:
      return ops::resize_mode::cubic;
    case resize_algorithm::nearest:
      return ops::resize_mode::nearest;
    case resize_algorithm::separable_linear:
      return ops::resize_mode::separable_triangle;
    case resize_algorithm::separable_cubic:
      return ops::resize_mode::separable_cubic;
    case resize_algorithm::linear:
    default:
      return ops::resize_mode::linear_window;
  }
}

ops::resize_attributes resize_step_attributes(std::int32_t algorithm) {
  ops::resize_attributes a;
  a.mode = resize_mode_of_algorithm(algorithm);
  a.shape_calculation = ops::resize_shape_calculation::sizes;
  a.padding_begin = {0, 0};
  a.padding_end = {0, 0};
  // Pixel centres are aligned: when an axis is halved, output position 0 maps to (0 + 0.5) * 2 -
  // 0.5 = 0.5 in the input.
  a.coordinate_transform = ops::resize_coordinate_transform::half_pixel;
  a.nearest_rounding = ops::resize_nearest_rounding::round_prefer_floor;
  a.antialias = false;
  a.cubic_coefficient = ops::resize_default_cubic_coefficient;
  return a;
}

preprocess_action_result resize_action::operator()(graph::output_port_list& nodes,
                                                   std::shared_ptr<graph::model>&,
                                                   preprocess_context& context) const {
  INFERIUM_CHECK(!nodes.empty(), no_input_message);
  INFERIUM_CHECK(nodes.size() == 1, several_inputs_message);
  INFERIUM_CHECK(
      core::layout_has_dim_d(context.current_layout) && core::layout_has_dim_c(context.current_layout),
      spatial_layout_message);
  const graph::output_port& port = nodes[0];
  // Only the rank has to be static; the height and width of the data may be dynamic.
  INFERIUM_CHECK(core::partial_shape_rank_is_static(port.partial_shape()), dynamic_rank_message);
  const std::int64_t a = first_spatial_dimension_index(context.current_layout, port.partial_shape());
  const std::int64_t b = second_spatial_dimension_index(context.current_layout, port.partial_shape());
  std::int32_t s1 = first_size;
  std::int32_t s2 = second_size;
  // Each size is filled on its own: with 300 and -1 the height stays 300 and the width comes from
  // the model. A model of dynamic rank is refused only when a size is missing.
  if (s1 < 0 || s2 < 0) {
    INFERIUM_CHECK(core::partial_shape_rank_is_static(context.model_shape), model_rank_message);
    if (s2 < 0) {
      const std::int64_t i = second_spatial_dimension_index(context.target_layout, context.model_shape);
      s2 = model_length(core::partial_shape_at(context.model_shape, i), model_width_message);
    }
    if (s1 < 0) {
      const std::int64_t i = first_spatial_dimension_index(context.target_layout, context.model_shape);
      s1 = model_length(core::partial_shape_at(context.model_shape, i), model_height_message);
    }
  }
  // Sizes and axes pair up by position, height first. NHWC data {1, 480, 640, 3} for an NCHW model
  // {1, 3, 224, 224}, with no sizes given, yields sizes {224, 224} and axes {1, 2}, so the data
  // becomes {1, 224, 224, 3}.
  auto sizes = make_index_constant({s1, s2});
  auto axes = make_index_constant({a, b});
  auto resize = std::make_shared<ops::resize_op_2>(port, sizes->output_port(0), axes->output_port(0),
                                                   resize_step_attributes(algorithm));
  return {{resize->default_output_port()}, true};
}

}  // namespace inferium::transformations
