/*
 * Infers types and shapes for convolutions whose filter has a leading group axis, forward and
 * transposed, and runs them on the host by folding that axis away and calling the shared kernel.
 * Each validate_node merges the element types, settles the spatial axis count n, fills default
 * strides, and calls the same shape inference function that evaluate_on_host uses. Validation
 * passes the node's own padding lists, so the paddings that inference works out stay in the node;
 * evaluation passes copies. An n of -1 means the count is still unknown, and the output then has
 * dynamic rank.
 */
#include "inferium/ops/convolution/grouped_convolution_op.hpp"

#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/port_bounds_shape.hpp"
#include "inferium/ops/convolution/convolution_evaluation.hpp"
#include "inferium/ops/convolution/transposed_convolution_op.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/dimension_multiply_assign.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

// These texts are fragments that the checks join with values, so the spaces at their edges are
// part of the message: "Data element type " + type + " and filter element type " + type + " do not
// match".
constexpr const char* merge_first_text = "Data element type ";
constexpr const char* merge_second_text = " and filter element type ";
constexpr const char* merge_third_text = " do not match";
constexpr const char* numeric_type_text = "Grouped convolution needs a real or integer element type; got ";
constexpr const char* shape_type_text =
    "The output spatial shape input must have an integer element type; got ";
constexpr const char* input_count_text = "Grouped convolution needs a data and a filter input";
constexpr const char* short_data_text = "Grouped convolution data must have rank 3 or more; got ";
constexpr const char* short_filter_text = "Grouped convolution filter must have rank 4 or more; got ";
constexpr const char* ranks_text = "Grouped convolution data rank must be the filter rank minus 1; data ";
constexpr const char* ranks_second_text = ", filter ";
constexpr const char* axes_text = "Grouped convolution inputs do not have ";
constexpr const char* axes_second_text = " spatial axes: data ";
constexpr const char* groups_text = "Grouped convolution group count ";
constexpr const char* groups_second_text = " does not match data channels ";
constexpr const char* groups_third_text = " over channels per group ";
constexpr const char* third_rank_text = "The output spatial shape input must be one-dimensional";
constexpr const char* requested_rank_text = "The output spatial shape must have one entry per spatial axis";
constexpr const char* extra_padding_text = "The output padding must have one entry per spatial axis";
constexpr const char* one_input_text =
    "The output spatial shape can only be set on a node with no inputs, or with data and filter inputs";

bool rank_static(const core::partial_shape& s) { return core::partial_shape_rank_is_static(s); }
std::int64_t rank_of(const core::partial_shape& s) {
  // Here -1 stands for an unknown rank. A lower-bound test such as rank >= 2 rejects it without
  // further care, but an equality or a "must be at least" check has to ask rank_static first.
  return rank_static(s) ? static_cast<std::int64_t>(core::partial_shape_static_rank(s)) : -1;
}

// With a static rank, axis i must exist, so callers run minimum_ranks_check first. With an unknown
// rank the result is a default dimension, which this code uses as "size not known".
core::dimension dim_or_dynamic(const core::partial_shape& s, std::int64_t i) {
  return rank_static(s) ? core::partial_shape_at(s, i) : core::dimension{};
}

// Leaves the common type of data and filter in `merged`, which the validate_node methods then set
// as the output type. The input count is checked first because inputs 0 and 1 are read right
// after.
void element_types_check(const windowed_op_base& node, core::element_type& merged) {
  INFERIUM_NODE_CHECK(node, node.input_count() >= 2, input_count_text);
  const core::element_type data_type = node.input_element_type(0);
  const core::element_type filter_type = node.input_element_type(1);
  INFERIUM_NODE_CHECK(node, core::element_type_merge(merged, data_type, filter_type), merge_first_text,
                      data_type, merge_second_text, filter_type, merge_third_text);
  // A type that is still dynamic after the merge passes, so a node can be validated before its
  // element types are known.
  INFERIUM_NODE_CHECK(node,
                      !core::element_type_is_static(merged) || core::element_type_is_real(merged) ||
                          core::element_type_is_integral_number(merged),
                      numeric_type_text, merged);
}

// Static ranks that leave room for batch and channels (data) and for the group and two channel
// axes (filter) are required before a spatial-axis count is taken from them.
void minimum_ranks_check(const windowed_op_base& node, const core::partial_shape& data,
                         const core::partial_shape& filter) {
  // Rank 3 is batch, channels and one spatial axis; rank 4 is the group axis, two channel axes and
  // one window axis. An unknown rank passes and is left to later validation.
  INFERIUM_NODE_CHECK(node, !rank_static(data) || rank_of(data) >= 3, short_data_text, data);
  INFERIUM_NODE_CHECK(node, !rank_static(filter) || rank_of(filter) >= 4, short_filter_text, filter);
}

// The data rank among 3..5, compatible with the filter rank less one, both fitting n spatial axes,
// and the attribute lists of n entries.
void grouped_ranks_check(const windowed_op_base& node, std::int64_t n, const core::partial_shape& data,
                         const core::partial_shape& filter, const padding_list& begin,
                         const padding_list& end) {
  windowed_data_rank_check(node, data);
  const core::dimension filter_rank = core::partial_shape_rank(filter);
  // A filter of rank 5 gives 4 here, which matches data of rank 4. An unknown filter rank gives a
  // dynamic dimension, which does not constrain the data rank.
  const core::dimension filter_rank_less_one =
      rank_static(filter) ? core::dimension_from_length(rank_of(filter) - 1) : core::dimension{};
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(data), filter_rank_less_one),
                      ranks_text, data, ranks_second_text, filter);
  (void)filter_rank;
  // The check above compares the two ranks only with each other; this one ties them to n. With n =
  // 2, data must have rank 4 and filter rank 5, so ranks 5 and 6 agree with each other but are
  // refused here when n is a cached 2.
  INFERIUM_NODE_CHECK(
      node,
      (!rank_static(data) || rank_of(data) == n + 2) && (!rank_static(filter) || rank_of(filter) == n + 3),
      axes_text, n, axes_second_text, data, ranks_second_text, filter);
  windowed_attribute_sizes_check(node, n, begin, end);
}

// Groups x channels per group: the group count is filter dimension 0, refined by the data channels
// over the per-group input channels (filter dimension `per_group_axis`).
core::dimension grouped_channels(const windowed_op_base& node, const core::partial_shape& data,
                                 const core::partial_shape& filter, std::int64_t per_group_axis,
                                 std::int64_t out_axis) {
  // Without a filter rank, neither the group count nor the output channels per group can be read,
  // so the channel size stays dynamic.
  if (!rank_static(filter)) return core::dimension{};
  // g is a copy, so refining it below leaves the filter shape as it was.
  core::dimension g = core::partial_shape_at(filter, 0);
  const core::dimension& per_group = core::partial_shape_at(filter, per_group_axis);
  // The division needs a known, non-zero divisor. When it is skipped, the group count is whatever
  // filter axis 0 says, possibly dynamic.
  if (rank_static(data) && core::dimension_is_static(per_group) && core::dimension_length(per_group) > 0) {
    const core::dimension& channels = core::partial_shape_at(data, 1);
    const core::dimension quotient = core::dimension_divide(channels, core::dimension_length(per_group));
    core::dimension merged;
    // Data with 12 channels and 3 channels per group gives a quotient of 4. If filter axis 0 is
    // dynamic, the merge fixes the group count at 4; if it is 4, the two agree; if it is 3, the
    // check fails.
    INFERIUM_NODE_CHECK(node, core::dimension_merge(merged, g, quotient), groups_text, g, groups_second_text,
                        channels, groups_third_text, per_group);
    g = merged;
  }
  // Completes the example: 4 groups with 5 output channels each give 20 output channels. If either
  // factor is dynamic, the product cannot be a plain known count unless the other settles it.
  return dimension_multiply_assign(g, core::partial_shape_at(filter, out_axis));
}

std::vector<core::dimension> dynamic_dimensions(std::int64_t count) {
  // A negative count becomes an empty list; cast to size_t unclamped, it would ask for an enormous
  // vector.
  return std::vector<core::dimension>(static_cast<std::size_t>(count < 0 ? 0 : count));
}

// The kernels' geometry for a static grouped call: the group axis folded into the output (forward)
// or input (transposed) channel axis of the filter.
convolution_geometry grouped_geometry(const windowed_op_base& node, const core::static_shape& data,
                                      const core::static_shape& filter, const core::static_shape& output,
                                      const padding_list& begin, bool transposed) {
  // Expects a filter with at least two axes, which both callers have ensured by running shape
  // inference, and with it minimum_ranks_check, first. `begin` must be the list that inference has
  // already rewritten for the padding mode, not the node's stored one.
  convolution_geometry g;
  g.data_shape = data;
  // Forward, filter [2, 8, 3, 5, 5] becomes [16, 3, 5, 5] with 2 groups: all output channels lie
  // on axis 0. Transposed, [2, 3, 8, 5, 5] becomes [6, 8, 5, 5]: axis 0 now holds all input
  // channels. The same product serves both because the group axis is next to the folded axis in
  // either layout.
  g.filter_shape.push_back(filter[0] * filter[1]);
  for (std::size_t i = 2; i < filter.size(); ++i) g.filter_shape.push_back(filter[i]);
  // The output shape was computed from both padding lists, so only the begin padding is handed on
  // separately, to place the first window.
  g.output_shape = output;
  g.strides = node.strides();
  g.dilations = node.dilations();
  g.padding_begin = begin;
  g.groups = filter[0];
  (void)transposed;
  return g;
}

// Runs the kernel on the data and on a view of the filter with the group axis folded in (the same
// memory, one axis fewer).
bool run_grouped_kernel(const graph::tensor_list& inputs, const core::tensor_handle& output,
                        const convolution_geometry& g, bool transposed) {
  const core::element_type type = core::tensor_handle_element_type(inputs[1]);
  // Folding two neighbouring leading axes keeps the element count and order, so no data is copied.
  // The view points into inputs[1], which therefore has to stay alive until the kernel returns.
  const core::tensor_handle folded =
      core::tensor_handle_wrap_memory(type, g.filter_shape, core::tensor_handle_data(inputs[1]));
  return run_convolution_kernel({inputs[0], folded}, output, g, transposed);
}

// An empty list counts as set, so callers test the number of tensors separately.
bool tensors_set(const graph::tensor_list& tensors) {
  for (const core::tensor_handle& t : tensors)
    if (!core::handle_is_set(t)) return false;
  return true;
}

}  // namespace

// ---- forward

grouped_convolution_op::grouped_convolution_op(const graph::output_port& data,
                                               const graph::output_port& filter, const stride_list& strides,
                                               const padding_list& padding_begin,
                                               const padding_list& padding_end, const stride_list& dilations,
                                               padding_mode mode)
    : windowed_forward_base(graph::output_port_list{data, filter}, strides, padding_begin, padding_end,
                            dilations, mode) {
  // Called from this constructor rather than the base one: while a base constructor runs, virtual
  // calls do not yet reach this class's overrides.
  run_validation();
}

// The padding lists are both input and output. A caller that must not change the node passes
// copies, as evaluate_on_host does; validate_node passes the members to keep the result.
std::vector<core::partial_shape> grouped_convolution_shape_infer(
    const grouped_convolution_op& node, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2, input_count_text);
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& filter = shapes[1];
  minimum_ranks_check(node, data, filter);
  std::int64_t n = node.spatial_axis_count();
  // The 3 is the number of filter axes that are not spatial: group and two channel axes. A filter
  // of rank 5 thus means 2 spatial axes. The attribute lists are asked last, when neither shape
  // has a known rank.
  if (n == -1) n = spatial_axis_count_from_shapes(data, filter, 3);
  if (n == -1) n = spatial_axis_count_from_attributes(node);
  // Returns before the padding lists are touched, so they are not given a length while the axis
  // count is unknown.
  if (n == -1) return {core::partial_shape_make_dynamic()};
  // Must come before the rank and list checks, which expect n entries even when the caller left
  // the paddings empty.
  default_zero_paddings(n, padding_begin, padding_end);
  // The rank and list checks run on every inference: a cached count is trusted only while the
  // inputs and attributes still have that many spatial axes.
  grouped_ranks_check(node, n, data, filter, padding_begin, padding_end);
  // Has to precede the output sizes below, which are computed from the paddings it settles.
  windowed_auto_padding_compute(node, data, filter, padding_begin, padding_end);
  // Starts the result with batch and channels; the spatial sizes are added by the next call. Data
  // [1, 6, 32, 32] with filter [2, 8, 3, 5, 5] gives 6 / 3 = 2 groups, matching axis 0, and 2 x 8
  // = 16 channels, so the result begins [1, 16]. Axis 2 is the per-group input axis here and axis
  // 1 the output axis.
  core::partial_shape result = core::partial_shape_from_dimensions(
      std::vector<core::dimension>{dim_or_dynamic(data, 0), grouped_channels(node, data, filter, 2, 1)});
  windowed_output_dimension_infer(node, data, filter, padding_begin, padding_end, result);
  return {result};
}

void grouped_convolution_op::validate_node() {
  core::element_type merged;
  element_types_check(*this, merged);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  // Checked before an axis count is derived: data of rank 1 would give 1 - 2 = -1, which reads as
  // "unknown" instead of as an error.
  minimum_ranks_check(*this, shapes[0], shapes[1]);
  std::int64_t n = spatial_axis_count_;
  if (n == -1) n = spatial_axis_count_from_shapes(shapes[0], shapes[1], 3);
  if (n == -1) n = spatial_axis_count_from_attributes(*this);
  // Strides and dilations left empty need their n entries before inference, which checks the list
  // lengths but cannot change these lists through its const node.
  if (n != -1) windowed_default_unit_strides(*this, n);
  const std::vector<core::partial_shape> out =
      grouped_convolution_shape_infer(*this, shapes, padding_begin_, padding_end_);
  set_output_type(0, merged, out.at(0));
  // Stored last, once inference has accepted n against the ranks and attribute lists. Later
  // inferences start from this count, which is why they repeat the rank checks.
  cache_spatial_axis_count(*this, n, shapes);
}

graph::node_ptr grouped_convolution_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The copy goes through the validating constructor, so its types, shapes and axis count are
  // worked out from the new inputs. The paddings passed on are the stored ones, along with the
  // mode that may rewrite them.
  return make_grouped_convolution_op(inputs.at(0), inputs.at(1), strides_, padding_begin_, padding_end_,
                                     dilations_, padding_mode_);
}

bool grouped_convolution_op::has_evaluate() const {
  // Only the data type is looked at; validation has already required the filter type to merge with
  // it.
  const core::element_type type = input_element_type(0);
  return convolution_evaluated_types::contains(type) || convolution_promoted_types::contains(type);
}

bool grouped_convolution_op::evaluate_on_host(graph::tensor_list& outputs,
                                              const graph::tensor_list& inputs) const {
  // Returning false declines the evaluation, as opposed to the node checks, which report an error.
  if (inputs.size() != 2 || outputs.size() != 1 || !tensors_set(inputs)) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // Types in the promoted set are handed over before any shape work, as the kernel path below is
  // for the types it handles directly.
  if (convolution_promoted_types::contains(type)) return evaluate_with_promoted_types(*this, outputs, inputs);
  const core::static_shape data = core::tensor_handle_shape(inputs[0]);
  const core::static_shape filter = core::tensor_handle_shape(inputs[1]);
  // Inference rewrites the lists it gets, and this method is const, so it works on copies. The
  // real tensor shapes may also lead to other paddings than the ones found at validation.
  padding_list begin = padding_begin_;
  padding_list end = padding_end_;
  const std::vector<core::partial_shape> shapes = {core::partial_shape_from_static_shape(data),
                                                   core::partial_shape_from_static_shape(filter)};
  // Inference must finish before the geometry is built, because `begin` is only final after it.
  const core::partial_shape out = grouped_convolution_shape_infer(*this, shapes, begin, end).at(0);
  if (!core::partial_shape_is_static(out)) return false;
  return run_grouped_kernel(
      inputs, outputs[0],
      grouped_geometry(*this, data, filter, core::partial_shape_to_lengths(out), begin, false), false);
}

// ---- transposed

grouped_transposed_convolution_op::grouped_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const graph::output_port& output_shape,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, const padding_list& output_padding)
    : windowed_transposed_base(graph::output_port_list{data, filter, output_shape}, strides, padding_begin,
                               padding_end, dilations, mode, output_padding) {
  // Input 2 exists only in this overload; the overload without it lets the output sizes follow
  // from the window attributes.
  graph::add_input_marker_attribute(input_port(2));
  run_validation();
}

grouped_transposed_convolution_op::grouped_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode, const padding_list& output_padding)
    : windowed_transposed_base(graph::output_port_list{data, filter}, strides, padding_begin, padding_end,
                               dilations, mode, output_padding) {
  run_validation();
}

// The sources are tried in order and the first known count wins; agreement between them is not
// tested here but by the rank checks in shape inference.
std::int64_t grouped_transposed_spatial_axis_count(const windowed_op_base& node,
                                                   const std::vector<core::partial_shape>& shapes,
                                                   const core::partial_shape& requested) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2, input_count_text);
  if (node.spatial_axis_count() != -1) return node.spatial_axis_count();
  const std::int64_t from_shapes = spatial_axis_count_from_shapes(shapes[0], shapes[1], 3);
  if (from_shapes != -1) return from_shapes;
  // Rank 0 is skipped because shape inference passes an empty shape when there is no third input,
  // and taking it as a count would mean zero spatial axes. A requested [56, 56] gives 2 even when
  // data and filter ranks are unknown.
  if (rank_static(requested) && rank_of(requested) != 0) return rank_of(requested);
  return spatial_axis_count_from_attributes(node);
}

std::vector<core::partial_shape> grouped_transposed_convolution_shape_infer(
    const grouped_transposed_convolution_op& node, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end, const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2, input_count_text);
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& filter = shapes[1];
  minimum_ranks_check(node, data, filter);
  const bool has_requested = shapes.size() >= 3;
  // Stands for "nothing requested" when there are only two inputs; has_requested tells this apart
  // from a real request further down.
  core::partial_shape requested = core::partial_shape_make_empty();
  if (has_requested) {
    const core::partial_shape& third = shapes[2];
    INFERIUM_NODE_CHECK(
        node, core::dimension_compatible(core::partial_shape_rank(third), core::dimension_from_length(1)),
        third_rank_text);
    // Knowledge of input 2 is used in falling order. Known values 28, 28 give [28, 28]; only a
    // known shape [2] gives two dynamic sizes; otherwise even the rank is unknown. Reading axis 0
    // of the static shape relies on the one-dimensional check above.
    if (auto value = input_constant_as_partial_shape(node, 2, accessor, requested_output_size_range)) {
      requested = std::move(*value);
    } else if (core::partial_shape_is_static(third)) {
      requested = core::partial_shape_dynamic_of_rank(core::partial_shape_at(third, 0));
    } else {
      requested = core::partial_shape_make_dynamic();
    }
  }
  const std::int64_t n = grouped_transposed_spatial_axis_count(node, shapes, requested);
  if (n == -1) return {core::partial_shape_make_dynamic()};
  // A request of unknown rank cannot be compared with n yet and passes.
  if (has_requested && rank_static(requested))
    INFERIUM_NODE_CHECK(node, rank_of(requested) == n, requested_rank_text);
  default_zero_paddings(n, padding_begin, padding_end);
  grouped_ranks_check(node, n, data, filter, padding_begin, padding_end);
  // Unlike the paddings, this list is not filled with defaults here: validate_node does that on
  // the node beforehand. Once n is known, an empty list fails this check unless n is 0.
  INFERIUM_NODE_CHECK(node, node.output_padding().size() == static_cast<std::size_t>(n), extra_padding_text);
  transposed_auto_padding_compute(node, shapes, requested, padding_begin, padding_end);
  // The channel axes are swapped compared with the forward form: axis 1 is the per-group input
  // axis and axis 2 the output axis. Data with 6 channels and filter [2, 3, 8, 5, 5] give 6 / 3 =
  // 2 groups and 2 x 8 = 16 output channels.
  core::partial_shape result = core::partial_shape_from_dimensions(
      std::vector<core::dimension>{dim_or_dynamic(data, 0), grouped_channels(node, data, filter, 1, 2)});
  // Requested sizes are copied as they stand, and the window formula applies only without a third
  // input. If the request has unknown rank, n dynamic sizes are added so that the output rank is
  // still known.
  if (!has_requested) {
    transposed_output_dimension_infer(node, data, filter, padding_begin, padding_end, result);
  } else if (rank_static(requested)) {
    for (const core::dimension& d : core::partial_shape_dimensions(requested))
      partial_shape_push_dimension(result, d);
  } else {
    for (std::int64_t i = 0; i < n; ++i) partial_shape_push_dimension(result, core::dimension{});
  }
  return {result};
}

core::partial_shape grouped_transposed_convolution_op::transposed_output_spatial_shape() const {
  if (input_count() >= 3) {
    core::partial_shape from_bounds;
    if (graph::port_bounds_as_partial_shape(input_source(2), from_bounds)) return from_bounds;
  }
  // A missing input and an input of unknown rank both give -1, so the comparisons below skip
  // either and the method also works on a node with no inputs.
  const auto input_rank = [&](std::uint64_t i) -> std::int64_t {
    return input_count() <= i ? -1 : rank_of(input_partial_shape(i));
  };
  // Data of rank 4 gives two dynamic sizes, and so does a filter of rank 5 on the next line. The
  // lower bounds keep the differences from going negative.
  if (input_rank(0) >= 2) return core::partial_shape_from_dimensions(dynamic_dimensions(input_rank(0) - 2));
  if (input_rank(1) >= 3) return core::partial_shape_from_dimensions(dynamic_dimensions(input_rank(1) - 3));
  if (input_count() >= 3) {
    const core::partial_shape& third = input_partial_shape(2);
    // The rank must be known to be 1 before axis 0 is read, since this method can run before any
    // check of input 2.
    if (core::partial_shape_is_static(third) && core::partial_shape_static_rank(third) == 1)
      return core::partial_shape_dynamic_of_rank(core::partial_shape_at(third, 0));
  }
  return core::partial_shape_make_dynamic();
}

void grouped_transposed_convolution_op::validate_node() {
  core::element_type merged;
  element_types_check(*this, merged);
  if (input_count() >= 3) {
    const core::element_type shape_type = input_element_type(2);
    INFERIUM_NODE_CHECK(
        *this, !core::element_type_is_static(shape_type) || core::element_type_is_integral_number(shape_type),
        shape_type_text, shape_type);
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  minimum_ranks_check(*this, shapes[0], shapes[1]);
  // Used only to find the axis count; shape inference reads input 2 again for the sizes
  // themselves.
  const core::partial_shape requested = transposed_output_spatial_shape();
  const std::int64_t n = grouped_transposed_spatial_axis_count(*this, shapes, requested);
  if (n != -1) {
    windowed_default_unit_strides(*this, n);
    // Has to happen before the inference call, which requires one output padding entry per spatial
    // axis.
    if (output_padding_.empty()) output_padding_.assign(static_cast<std::size_t>(n), 0);
  }
  // No tensor values are at hand during validation, hence the empty accessor; evaluate_on_host
  // passes one over the real inputs.
  const std::vector<core::partial_shape> out = grouped_transposed_convolution_shape_infer(
      *this, shapes, padding_begin_, padding_end_, empty_tensor_accessor());
  set_output_type(0, merged, out.at(0));
  cache_spatial_axis_count(*this, n, shapes);
  set_input_flag_a(0, true);
  set_input_flag_a(1, true);
}

graph::node_ptr grouped_transposed_convolution_op::clone_on_inputs(
    const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The overload is chosen by input count so that a node without a requested output shape is
  // copied as one.
  if (inputs.size() == 3) {
    return make_grouped_transposed_convolution_op(inputs[0], inputs[1], inputs[2], strides_, padding_begin_,
                                                  padding_end_, dilations_, padding_mode_, output_padding_);
  }
  return make_grouped_transposed_convolution_op(inputs.at(0), inputs.at(1), strides_, padding_begin_,
                                                padding_end_, dilations_, padding_mode_, output_padding_);
}

void grouped_transposed_convolution_op::set_output_spatial_shape(const std::vector<std::uint64_t>& sizes) {
  // With a single input, setting input 2 would leave input 1 unconnected.
  INFERIUM_NODE_CHECK(*this, input_count() != 1, one_input_text);
  // An existing third input keeps its element type when its value is replaced.
  const core::element_type type =
      input_count() >= 3 ? input_element_type(2) : default_output_shape_element_type;
  // Fills slots 0 and 1 so that input 2 can follow them. The placeholder has shape [0], thus rank
  // 1, which minimum_ranks_check refuses, so real data and filter must be connected before the
  // node is validated.
  if (input_count() == 0) {
    const auto empty = std::make_shared<graph::constant_node>(true, type, core::static_shape{0});
    set_input_source(0, empty->output_port(0));
    set_input_source(1, empty->output_port(0));
  }
  // Sizes {56, 56} become a constant of shape [2], the one-dimensional form that shape inference
  // demands.
  const auto constant = make_constant_node_from_uint64_values(type, core::static_shape{sizes.size()}, sizes);
  set_input_source(2, constant->output_port(0));
}

bool grouped_transposed_convolution_op::has_evaluate() const {
  const core::element_type type = input_element_type(0);
  return convolution_evaluated_types::contains(type) || convolution_promoted_types::contains(type);
}

bool grouped_transposed_convolution_op::evaluate_on_host(graph::tensor_list& outputs,
                                                         const graph::tensor_list& inputs) const {
  // The tensor count must equal the node's input count: given two tensors for a three-input node,
  // inference would silently use the window formula instead of the requested sizes.
  if ((inputs.size() != 2 && inputs.size() != 3) || inputs.size() != input_count() || outputs.size() != 1 ||
      !tensors_set(inputs))
    return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (convolution_promoted_types::contains(type)) return evaluate_with_promoted_types(*this, outputs, inputs);
  const core::static_shape data = core::tensor_handle_shape(inputs[0]);
  const core::static_shape filter = core::tensor_handle_shape(inputs[1]);
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs)
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  padding_list begin = padding_begin_;
  padding_list end = padding_end_;
  // Lets inference read the values of input 2, so the output shape can become static here even if
  // the request was not a constant in the graph.
  const vector_tensor_accessor accessor(inputs);
  const core::partial_shape out =
      grouped_transposed_convolution_shape_infer(*this, shapes, begin, end, accessor).at(0);
  if (!core::partial_shape_is_static(out)) return false;
  return run_grouped_kernel(
      inputs, outputs[0],
      grouped_geometry(*this, data, filter, core::partial_shape_to_lengths(out), begin, true), true);
}

std::shared_ptr<grouped_convolution_op> make_grouped_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode) {
  return std::make_shared<grouped_convolution_op>(data, filter, strides, padding_begin, padding_end,
                                                  dilations, mode);
}

std::shared_ptr<grouped_transposed_convolution_op> make_grouped_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const graph::output_port& output_shape,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, const padding_list& output_padding) {
  return std::make_shared<grouped_transposed_convolution_op>(
      data, filter, output_shape, strides, padding_begin, padding_end, dilations, mode, output_padding);
}

std::shared_ptr<grouped_transposed_convolution_op> make_grouped_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode, const padding_list& output_padding) {
  return std::make_shared<grouped_transposed_convolution_op>(data, filter, strides, padding_begin,
                                                             padding_end, dilations, mode, output_padding);
}

}  // namespace inferium::ops

// Placed outside the namespace, so the classes are named with their full path.
INFERIUM_OP_DEFAULT_FACTORY(grouped_convolution_op, inferium::ops::grouped_convolution_op)
INFERIUM_OP_DEFAULT_FACTORY(grouped_transposed_convolution_op,
                            inferium::ops::grouped_transposed_convolution_op)
