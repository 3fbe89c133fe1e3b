/*
 * Works out the output shape of a transform from real data to pairs, as far as the axes and sizes
 * are known before execution. The shared checks run first and normalise the axes, then the pair
 * dimension is appended, known sizes replace lengths, and the last listed axis is cut to its half
 * spectrum at the end.
 */
#include "inferium/ops/spectral/half_spectrum_shape_infer.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/spectral/axis_transform_op_base.hpp"

namespace inferium::ops {

core::dimension half_spectrum_length(const core::dimension& d) {
  // The mapping never decreases, so converting the two ends is enough: [5, 8] becomes [3, 5].
  auto half = [](std::int64_t b) { return b > 0 ? b / 2 + 1 : b; };
  return core::dimension_from_bounds(half(core::dimension_min_length(d)),
                                     half(core::dimension_max_length(d)));
}

std::vector<core::partial_shape> half_spectrum_shape_infer(const graph::node_base& node,
                                                           const std::vector<core::partial_shape>& shapes,
                                                           const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3,
                      "The real-input transform takes two or three input shapes, not ", shapes.size());
  // Not const, because the common checks rewrite negative axes in place: with rank 3, -1 becomes
  // 2.
  optional_value_list<std::int64_t> axes = input_constant_values(node, 1, accessor);
  axis_transform_common_checks(node, shapes, axes.found ? &axes.values : nullptr, axis_transform_plain_kind);
  const core::partial_shape& data = shapes[0];
  if (!core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  std::vector<core::dimension> dims = core::partial_shape_dimensions(data);
  dims.push_back(core::dimension_from_length(2));
  // Unknown axes could name any data dimension, so only the appended 2 stays fixed.
  if (!core::partial_shape_rank_is_static(shapes[1]) || !axes.found) {
    for (std::size_t i = 0; i + 1 < dims.size(); ++i) dims[i] = core::dimension{};
    return {core::partial_shape_from_dimensions(std::move(dims))};
  }
  INFERIUM_NODE_CHECK(node, !axes.values.empty(), "The real-input transform needs at least one axis");
  // The last in list order, not the highest: axes [1, 0] shorten dimension 0.
  const auto last = static_cast<std::size_t>(axes.values.back());
  if (shapes.size() == 2) {
    dims[last] = half_spectrum_length(dims[last]);
    return {core::partial_shape_from_dimensions(std::move(dims))};
  }
  const optional_value_list<std::int64_t> sizes = input_constant_values(node, 2, accessor);
  if (!core::partial_shape_rank_is_static(shapes[2]) || !sizes.found) {
    dims[last] = core::dimension{};
    return {core::partial_shape_from_dimensions(std::move(dims))};
  }
  INFERIUM_NODE_CHECK(node, sizes.values.size() == axes.values.size(), "The real-input transform has ",
                      axes.values.size(), " axes but ", sizes.values.size(), " signal sizes");
  for (std::size_t i = 0; i < axes.values.size(); ++i) {
    const std::int64_t s = sizes.values[i];
    INFERIUM_NODE_CHECK(node, s >= -1, "Signal size ", i, " is ", s, "; a signal size is a length or -1");
    if (s != -1) dims[static_cast<std::size_t>(axes.values[i])] = core::dimension_from_length(s);
  }
  // This must follow the sizes, as a given size is the signal's length before the transform: data
  // [4, 8] with axes [0, 1] and sizes [-1, 6] gives [4, 4, 2].
  dims[last] = half_spectrum_length(dims[last]);
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

}  // namespace inferium::ops
