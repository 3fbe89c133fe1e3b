#include "inferium/ops/resize/resize_shape_inference.hpp"

#include <cmath>

#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/resize/resize_op_base.hpp"

namespace inferium::ops {

namespace {

core::dimension dynamic_dimension() { return core::dimension_from_length(-1); }

// trunc(length x m) in 32-bit float, or -1 (unknown) when the product is negative, NaN or does
// not fit a signed 64-bit length.
std::int64_t scaled_length(std::int64_t length, float m) {
  const float p = static_cast<float>(length) * m;
  if (!(p >= 0.0f) || p >= 9.2e18f) return -1;
  return static_cast<std::int64_t>(p);
}

void check_axes_below_rank(const graph::node_base& node, const std::vector<std::int64_t>& axes,
                           std::size_t r) {
  for (std::int64_t a : axes) {
    INFERIUM_NODE_CHECK(node, static_cast<std::uint64_t>(a) < r,
                        "Every resize axis must be below the data rank ", static_cast<std::uint64_t>(r),
                        ", not ", a);
  }
}

}  // namespace

void resize_check_rank1_input(const graph::node_base& node,
                              const std::vector<core::partial_shape>& input_shapes, std::size_t k) {
  if (k >= input_shapes.size()) return;
  INFERIUM_NODE_CHECK(
      node,
      core::dimension_compatible(core::partial_shape_rank(input_shapes[k]), core::dimension_from_length(1)),
      "The resize input ", k, " must have rank ", 1, ", not ", core::partial_shape_to_text(input_shapes[k]));
}

void resize_check_rank1_inputs(const graph::node_base& node,
                               const std::vector<core::partial_shape>& input_shapes) {
  for (std::size_t i = 1; i < input_shapes.size(); ++i) resize_check_rank1_input(node, input_shapes, i);
}

void resize_paddings_for_rank(const resize_op_base& node, std::size_t r, std::vector<std::int64_t>& begin,
                              std::vector<std::int64_t>& end) {
  if (&begin != &node.attributes().padding_begin) begin = node.attributes().padding_begin;
  if (&end != &node.attributes().padding_end) end = node.attributes().padding_end;
  begin.resize(r, 0);
  end.resize(r, 0);
}

optional_value_list<std::int64_t> resize_axes(const graph::node_base& node, std::uint64_t k, bool has_axes,
                                              std::size_t r, const tensor_accessor& accessor) {
  optional_value_list<std::int64_t> result;
  if (has_axes) {
    result = input_constant_values(node, k, accessor);
    if (result.found) check_axes_below_rank(node, result.values, r);
    return result;
  }
  result.found = true;
  for (std::size_t i = 0; i < r; ++i) result.values.push_back(static_cast<std::int64_t>(i));
  return result;
}

core::partial_shape padded_partial_shape(const core::partial_shape& shape,
                                         const std::vector<std::int64_t>& begin,
                                         const std::vector<std::int64_t>& end) {
  std::vector<core::dimension> dims;
  const std::size_t rank = core::partial_shape_static_rank(shape);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::int64_t b = i < begin.size() ? begin[i] : 0;
    const std::int64_t e = i < end.size() ? end[i] : 0;
    const core::dimension& d = core::partial_shape_at(shape, static_cast<std::int64_t>(i));
    // Paddings come from attributes: a sum beyond the 64-bit range makes the length unknown.
    std::int64_t offset = 0;
    if (__builtin_add_overflow(b, e, &offset)) {
      dims.push_back(dynamic_dimension());
      continue;
    }
    dims.push_back(dimension_add_padding(d, offset));
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

void set_axes_dynamic(core::partial_shape& shape, const std::vector<std::int64_t>& axes) {
  for (std::int64_t a : axes) core::partial_shape_at_mutable(shape, a) = dynamic_dimension();
}

void resize_dims_from_scales(core::partial_shape& shape, const std::vector<std::int64_t>& axes,
                             const graph::node_base& node, std::uint64_t k, const tensor_accessor& accessor) {
  const optional_value_list<float> scales = input_constant_float_values(node, k, accessor);
  if (!scales.found) {
    set_axes_dynamic(shape, axes);
    return;
  }
  INFERIUM_NODE_CHECK(node, scales.values.size() >= axes.size(), "The resize input ",
                      resize_scales_input_name(), " must hold at least ", axes.size(),
                      " values, one per axis");
  for (std::size_t j = 0; j < axes.size(); ++j) {
    const float f = scales.values[j];
    if (f == 1.0f) continue;
    const float m = f + resize_scale_epsilon;
    core::dimension& d = core::partial_shape_at_mutable(shape, axes[j]);
    std::int64_t hi = core::dimension_max_length(d);
    if (hi != -1) hi = scaled_length(hi, m);
    if (core::dimension_is_static(d)) {
      d = core::dimension_from_length(hi);
    } else {
      const std::int64_t lo = core::dimension_min_length(d);
      d = core::dimension_from_bounds(lo < 0 ? -1 : scaled_length(lo, m), hi);
    }
  }
}

void resize_dims_from_sizes(core::partial_shape& shape, const std::vector<std::int64_t>& axes,
                            const graph::node_base& node, std::uint64_t k, const tensor_accessor& accessor) {
  const std::optional<core::partial_shape> sizes = input_constant_as_partial_shape(node, k, accessor);
  if (!sizes.has_value() || !core::partial_shape_rank_is_static(*sizes)) {
    set_axes_dynamic(shape, axes);
    return;
  }
  INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(*sizes) >= axes.size(), "The resize input ",
                      resize_sizes_input_name(), " must hold at least ", axes.size(),
                      " values, one per axis");
  for (std::size_t j = 0; j < axes.size(); ++j) {
    core::partial_shape_at_mutable(shape, axes[j]) =
        core::partial_shape_at(*sizes, static_cast<std::int64_t>(j));
  }
}

std::vector<core::partial_shape> resize_op_1_shape_infer(const graph::node_base& node,
                                                         const std::set<std::int64_t>& axes,
                                                         const std::vector<core::partial_shape>& input_shapes,
                                                         const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "The resize takes data and a target shape, not ",
                      input_shapes.size(), " inputs");
  core::partial_shape result = input_shapes[0];
  if (!core::partial_shape_rank_is_static(result)) return {result};
  const std::size_t r = core::partial_shape_static_rank(result);
  const std::vector<std::int64_t> axis_list(axes.begin(), axes.end());
  check_axes_below_rank(node, axis_list, r);
  const std::optional<core::partial_shape> target = input_constant_as_partial_shape(node, 1, accessor);
  if (target.has_value() && core::partial_shape_rank_is_static(*target)) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(*target) >= axis_list.size(),
                        "The resize input ", resize_sizes_input_name(), " must hold at least ",
                        axis_list.size(), " values, one per axis");
    for (std::size_t j = 0; j < axis_list.size(); ++j) {
      core::partial_shape_at_mutable(result, axis_list[j]) =
          core::partial_shape_at(*target, static_cast<std::int64_t>(j));
    }
  } else {
    set_axes_dynamic(result, axis_list);
  }
  return {result};
}

namespace {

std::vector<core::partial_shape> resize_infer_common(const resize_op_base& node,
                                                     const std::vector<core::partial_shape>& input_shapes,
                                                     std::vector<std::int64_t>& padding_begin,
                                                     std::vector<std::int64_t>& padding_end,
                                                     const tensor_accessor& accessor,
                                                     std::uint64_t axes_input, bool has_axes,
                                                     std::uint64_t sizes_input, std::uint64_t scales_input) {
  const core::partial_shape& data = input_shapes[0];
  if (!core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  const std::size_t r = core::partial_shape_static_rank(data);
  resize_paddings_for_rank(node, r, padding_begin, padding_end);
  const optional_value_list<std::int64_t> axes = resize_axes(node, axes_input, has_axes, r, accessor);
  if (!axes.found)
    return {core::partial_shape_dynamic_of_rank(core::dimension_from_length(static_cast<std::int64_t>(r)))};
  core::partial_shape result = padded_partial_shape(data, padding_begin, padding_end);
  if (node.attributes().shape_calculation == resize_shape_calculation::scales) {
    resize_dims_from_scales(result, axes.values, node, scales_input, accessor);
  } else {
    resize_dims_from_sizes(result, axes.values, node, sizes_input, accessor);
  }
  return {result};
}

}  // namespace

std::vector<core::partial_shape> resize_shape_infer_3(const resize_op_base& node,
                                                      const std::vector<core::partial_shape>& input_shapes,
                                                      std::vector<std::int64_t>& padding_begin,
                                                      std::vector<std::int64_t>& padding_end,
                                                      const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2 || input_shapes.size() == 3,
                      "The resize takes two or three inputs, not ", input_shapes.size());
  resize_check_rank1_inputs(node, input_shapes);
  return resize_infer_common(node, input_shapes, padding_begin, padding_end, accessor, 2,
                             input_shapes.size() == 3, 1, 1);
}

std::vector<core::partial_shape> resize_shape_infer_4(const resize_op_base& node,
                                                      const std::vector<core::partial_shape>& input_shapes,
                                                      std::vector<std::int64_t>& padding_begin,
                                                      std::vector<std::int64_t>& padding_end,
                                                      const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3 || input_shapes.size() == 4,
                      "The resize takes three or four inputs, not ", input_shapes.size());
  const bool scales = node.attributes().shape_calculation == resize_shape_calculation::scales;
  resize_check_rank1_input(node, input_shapes, scales ? 2 : 1);
  if (input_shapes.size() == 4) resize_check_rank1_input(node, input_shapes, 3);
  return resize_infer_common(node, input_shapes, padding_begin, padding_end, accessor, 3,
                             input_shapes.size() == 4, 1, 2);
}

}  // namespace inferium::ops
