/*
 * Turns each requested step into a callable action plus a readable text, and answers the layout
 * questions that the actions ask when they run. Appending touches no graph; the build later calls
 * the actions in list order. The layout step also leaves its layout in the list itself, where the
 * layout propagation reads it in place of the caller's. The axis lookups share one checked helper,
 * so a layout that does not fit the shape ends in a message and not in a bad index.
 */
#include "inferium/transformations/preprocess/preprocess_step_list.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/transformations/preprocess/color_step.hpp"
#include "inferium/transformations/preprocess/layout_steps.hpp"
#include "inferium/transformations/preprocess/resize_step.hpp"
#include "inferium/transformations/preprocess/value_steps.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* float_list_open = "(";
constexpr const char* float_list_separator = ", ";
constexpr const char* float_list_close = ")";
constexpr const char* description_close = ")";

// The layout's text goes between this opening and one of the three closings, which supply the
// matching quote.
constexpr const char* missing_axis_open = "The layout '";
constexpr const char* missing_channel_close = "' names no channel axis";
constexpr const char* missing_height_close = "' names no height axis";
constexpr const char* missing_width_close = "' names no width axis";
constexpr const char* dynamic_rank_message = "The axis index needs a shape of static rank";
constexpr const char* channel_range_message = "The channel axis index lies outside the shape: ";
constexpr const char* height_range_message = "The height axis index lies outside the shape: ";
constexpr const char* width_range_message = "The width axis index lies outside the shape: ";
constexpr const char* permutation_entry_open = "The shape permutation entry ";
constexpr const char* permutation_entry_close = " is not below the rank";
constexpr const char* permutation_length_open = "A shape permutation of length ";
constexpr const char* permutation_length_close = " does not match the rank ";

// Turns a layout's axis index into an index into the shape. A negative index counts from the back:
// with rank 4, -1 becomes 3, while -5 becomes -1 and fails the range check.
std::int64_t checked_index(const core::layout& layout, const core::partial_shape& shape, bool has,
                           std::int64_t index, const char* missing_close, const char* range_message) {
  // Tested first, because the callers pass 0 as a filler when the axis is absent, and 0 would
  // otherwise pass as the first axis.
  INFERIUM_CHECK(has, missing_axis_open, core::layout_to_text(layout), missing_close);
  const core::dimension rank = core::partial_shape_rank(shape);
  INFERIUM_CHECK(core::dimension_is_static(rank), dynamic_rank_message);
  const std::int64_t n = core::dimension_length(rank);
  std::int64_t i = index;
  if (i < 0) i += n;
  INFERIUM_CHECK(i >= 0 && i < n, range_message, i);
  return i;
}

}  // namespace

// The text is for reading, not for recovering the values: the stream keeps six significant digits,
// so 0.12345678 prints as 0.123457, while the action holds the full floats.
std::string format_float_list(const std::vector<float>& values) {
  if (values.empty()) return {};
  std::ostringstream out;
  out << float_list_open;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << float_list_separator;
    out << values[i];
  }
  out << float_list_close;
  return out.str();
}

// An undefined type is accepted: the action then takes the context's target type when it runs.
void add_convert_element_type_step(preprocess_step_list& steps, core::element_type type) {
  steps.actions.push_back(
      {convert_element_type_action{type},
       convert_element_type_description + core::element_type_name(type) + description_close});
}

void add_output_convert_element_type_step(postprocess_step_list& steps, core::element_type type) {
  steps.actions.push_back(
      {output_convert_element_type_action{type},
       convert_element_type_description + core::element_type_name(type) + description_close});
}

void add_mean_step(preprocess_step_list& steps, const std::vector<float>& values) {
  steps.actions.push_back({mean_action{values}, mean_description + format_float_list(values)});
}

void add_scale_step(preprocess_step_list& steps, const std::vector<float>& values) {
  steps.actions.push_back({scale_action{values}, scale_description + format_float_list(values)});
}

void add_convert_layout_step(preprocess_step_list& steps, const core::layout& layout) {
  // Permutations recorded before this step must go: propagate_layout_through_permutations starts
  // from the requested layout, and older entries would reorder a layout that already states the
  // order asked for.
  steps.layout_permutations.clear();
  // A later layout step overwrites this field, yet the actions of both steps stay in the list and
  // run in turn.
  steps.requested_layout = layout;
  steps.layout_requested = true;
  steps.actions.push_back(
      {convert_layout_action{layout}, convert_layout_description + core::layout_to_text(layout)});
}

void add_output_convert_layout_step(postprocess_step_list& steps, const core::layout& layout) {
  steps.actions.push_back(
      {output_convert_layout_action{layout}, convert_layout_description + core::layout_to_text(layout)});
}

void add_resize_step(preprocess_step_list& steps, std::int32_t algorithm, std::int32_t first_size,
                     std::int32_t second_size) {
  std::string description;
  if (second_size < 1 || first_size < 1) {
    description = resize_from_model_description;
  } else {
    description = std::string(resize_description) + std::to_string(first_size) + ", " +
                  std::to_string(second_size) + description_close;
  }
  steps.actions.push_back({resize_action{algorithm, first_size, second_size}, std::move(description)});
}

void add_convert_color_step(preprocess_step_list& steps, std::uint32_t target_format) {
  steps.actions.push_back(
      {convert_color_action{target_format},
       convert_color_description + graph::color_format_name(target_format) + description_close});
}

std::int64_t channel_dimension_index(const core::layout& layout, const core::partial_shape& shape) {
  const bool has = core::layout_has_dim_b(layout);
  return checked_index(layout, shape, has, has ? core::layout_index_of_dim_b(layout) : 0,
                       missing_channel_close, channel_range_message);
}

std::int64_t first_spatial_dimension_index(const core::layout& layout, const core::partial_shape& shape) {
  const bool has = core::layout_has_dim_d(layout);
  return checked_index(layout, shape, has, has ? core::layout_index_of_dim_d(layout) : 0,
                       missing_height_close, height_range_message);
}

std::int64_t second_spatial_dimension_index(const core::layout& layout, const core::partial_shape& shape) {
  const bool has = core::layout_has_dim_c(layout);
  return checked_index(layout, shape, has, has ? core::layout_index_of_dim_c(layout) : 0, missing_width_close,
                       width_range_message);
}

// Each permutation p says that axis j of the permuted data came from axis p[j], so the length d[j]
// goes back to place p[j]. With p = {0, 3, 1, 2} and model lengths {1, 3, 480, 640} the result is
// {1, 480, 640, 3}. An empty list returns the model's layout and shape.
core::layout_with_shape calculate_tensor_layout_and_shape(const preprocess_step_list& steps,
                                                          const core::layout& model_layout,
                                                          const core::partial_shape& model_shape) {
  const core::dimension rank = core::partial_shape_rank(model_shape);
  // Without a static rank there are no dimensions to move, so the layout is returned unpermuted
  // too.
  if (!core::dimension_is_static(rank)) return {model_layout, model_shape};
  std::vector<core::dimension> d = core::partial_shape_dimensions(model_shape);
  core::layout l = model_layout;
  const std::size_t n = d.size();
  for (const dimension_permutation& p : steps.shape_permutations) {
    // A permutation shorter than the rank would leave the inverse order half written.
    INFERIUM_CHECK(p.size() == n, permutation_length_open, p.size(), permutation_length_close, n);
    std::vector<core::dimension> e(n);
    // The copy gives q its size; the loop then fills it with the inverse of p, so that e[k] =
    // d[q[k]]. For p = {0, 3, 1, 2}, q becomes {0, 2, 3, 1}.
    dimension_permutation q = p;
    for (std::size_t j = 0; j < p.size(); ++j) {
      // Tested before use as an index, since both writes below go to position p[j].
      INFERIUM_CHECK(p[j] < n, permutation_entry_open, p[j], permutation_entry_close);
      e[p[j]] = d[j];
      q[p[j]] = j;
    }
    l = core::layout_apply_order(l, q);
    d = std::move(e);
  }
  return {l, core::partial_shape_from_dimensions(std::move(d))};
}

core::layout propagate_layout_through_permutations(const preprocess_step_list& steps,
                                                   const core::layout& layout) {
  // The requested layout replaces the argument entirely; the argument counts only while no layout
  // step has been added.
  core::layout result = steps.layout_requested ? steps.requested_layout : layout;
  for (const dimension_permutation& p : steps.layout_permutations)
    result = core::layout_apply_order(result, p);
  return result;
}

}  // namespace inferium::transformations
