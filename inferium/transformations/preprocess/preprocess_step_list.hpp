#pragma once
// The step lists of the model preprocessing build. Each input of a model has an ordered list of
// input steps (element type, colour format, resize, layout, mean and scale values) and each output
// an ordered list of output steps (element type, layout). A step is stored as a callable action
// with a copy of its arguments and a description; the build later calls the actions in order,
// each receiving the ports the previous one produced.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/transformations/preprocess/color_format_handler.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::transformations {

// Element types of the integer constants that the steps make: permutations, axes, sizes, range
// bounds and steps use the index type; slice bounds, gather indices and range outputs the second.
inline constexpr core::element_type preprocess_index_type = core::element_type_i64;
inline constexpr core::element_type preprocess_second_index_type = core::element_type_i32;
// The element type in which the gray conversion weighs the channels.
inline constexpr core::element_type preprocess_real_type = core::element_type_f32;

// What the steps of one input build read and change.
struct preprocess_context {
  core::layout current_layout;  // layout of the data flowing through the steps
  core::layout target_layout;   // the model-side layout
  core::element_type target_element_type{0};
  std::uint32_t color_format = 0;
  core::partial_shape model_shape;  // shape of the graph input being rebuilt
};

struct postprocess_context {
  core::layout current_layout;
  core::layout target_layout;
  core::element_type target_element_type{0};  // 0 when not given
  std::uint32_t color_format = 0;             // 0 when not given
};

struct preprocess_action_result {
  graph::output_port_list nodes;  // the ports the next step receives
  bool needs_revalidation = false;
};

struct postprocess_action_result {
  graph::output_port port;
  bool node_inserted = false;
};

// The model argument is handed to every input action; none of the actions reads it.
using preprocess_action = std::function<preprocess_action_result(
    graph::output_port_list& nodes, std::shared_ptr<graph::model>& model, preprocess_context& context)>;
using postprocess_action =
    std::function<postprocess_action_result(const graph::output_port& port, postprocess_context& context)>;

template <typename Action>
struct step_entry {
  Action action;
  std::string description;
};

using dimension_permutation = std::vector<std::uint64_t>;

struct preprocess_step_list {
  std::list<step_entry<preprocess_action>> actions;
  // Nothing appends to the two permutation lists; the layout step empties the second.
  std::list<dimension_permutation> shape_permutations;
  std::list<dimension_permutation> layout_permutations;
  core::layout requested_layout;
  bool layout_requested = false;
};

struct postprocess_step_list {
  std::list<step_entry<postprocess_action>> actions;
};

// Resize algorithm codes of the resize step; any other code resizes linearly.
enum class resize_algorithm : std::int32_t {
  linear = 0,
  cubic = 1,
  nearest = 2,
  separable_linear = 3,
  separable_cubic = 4,
};

// Fixed parts of the step descriptions.
inline constexpr const char* convert_element_type_description = "convert type (";             // 14 characters
inline constexpr const char* mean_description = "mean ";                                      // 5
inline constexpr const char* scale_description = "scale ";                                    // 6
inline constexpr const char* convert_layout_description = "convert layout ";                  // 15
inline constexpr const char* convert_color_description = "convert color (";                   // 15
inline constexpr const char* resize_description = "resize to (";                              // 11
inline constexpr const char* resize_from_model_description = "resize to model spatial size";  // 28

// The appending operations: each copies its argument into a new action and appends it with its
// description; none checks its argument (the action does, when it runs).
void add_convert_element_type_step(preprocess_step_list& steps, core::element_type type);
void add_output_convert_element_type_step(postprocess_step_list& steps, core::element_type type);
void add_mean_step(preprocess_step_list& steps, const std::vector<float>& values);
void add_scale_step(preprocess_step_list& steps, const std::vector<float>& values);
// Also empties the layout permutations and records the layout as the requested one.
void add_convert_layout_step(preprocess_step_list& steps, const core::layout& layout);
void add_output_convert_layout_step(postprocess_step_list& steps, const core::layout& layout);
// A size below zero is not given: it comes from the model's input shape.
void add_resize_step(preprocess_step_list& steps, std::int32_t algorithm, std::int32_t first_size,
                     std::int32_t second_size);
void add_convert_color_step(preprocess_step_list& steps, std::uint32_t target_format);

// "(v0, v1, ...)" with the values in stream notation; the empty text for no values.
std::string format_float_list(const std::vector<float>& values);

// Checked indices of the channel axis and of the two spatial axes (height, then width) that the
// layout names, made non-negative against the shape's static rank. A layout without the axis, a
// dynamic rank or an index outside the rank is a check failure.
std::int64_t channel_dimension_index(const core::layout& layout, const core::partial_shape& shape);
std::int64_t first_spatial_dimension_index(const core::layout& layout, const core::partial_shape& shape);
std::int64_t second_spatial_dimension_index(const core::layout& layout, const core::partial_shape& shape);

// The layout and shape of the data before the list's shape permutations.
core::layout_with_shape calculate_tensor_layout_and_shape(const preprocess_step_list& steps,
                                                          const core::layout& model_layout,
                                                          const core::partial_shape& model_shape);
// The requested layout (or `layout` when none was requested) moved through every layout
// permutation of the list.
core::layout propagate_layout_through_permutations(const preprocess_step_list& steps,
                                                   const core::layout& layout);

}  // namespace inferium::transformations
