#include "inferium/ops/slicing/strided_slice_shape.hpp"

#include <algorithm>

#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/shape/slice_op.hpp"

namespace inferium::ops {

namespace {

core::dimension zero_to_upper(const core::dimension& d) {
  return core::dimension{core::interval_make(0, d.interval.max), nullptr};
}

// Stops a walk whose positions consume more data dimensions than there are (mask positions
// beyond the slice count, or an ellipsis that covers a negative number of dimensions).
void check_dimension_left(const graph::node_base& node, std::size_t i, std::size_t rank, std::int64_t j) {
  INFERIUM_NODE_CHECK(node, i < rank, "slice position ", j, " has no data dimension left: the data rank is ",
                      rank);
}

}  // namespace

position_set mask_to_axis_set(const std::vector<std::int64_t>& mask) {
  position_set set;
  for (std::size_t p = 0; p < mask.size(); ++p) {
    if (mask[p] == 1) set.insert(static_cast<std::int64_t>(p));
  }
  return set;
}

std::int64_t index_input_length(const graph::node_base& node, const core::partial_shape& shape) {
  if (!core::partial_shape_rank_is_static(shape)) return -1;
  INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(shape) == 1,
                      "a begin, end or strides input must be a one-dimensional list");
  const core::dimension& d = core::partial_shape_at(shape, 0);
  if (!core::dimension_is_static(d)) return -1;
  return core::dimension_length(d);
}

std::vector<core::partial_shape> infer_strided_slice_shape(
    const graph::node_base& node, const strided_slice_masks& masks,
    const std::vector<core::partial_shape>& input_shapes, const tensor_accessor& accessor) {
  const std::size_t inputs = input_shapes.size();
  INFERIUM_NODE_CHECK(node, inputs == 3 || inputs == 4, "a strided slice takes three or four inputs, not ",
                      inputs);
  for (std::size_t k = 1; k < inputs; ++k) {
    const core::dimension r = core::partial_shape_rank(input_shapes[k]);
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(r, core::dimension_from_length(1)), "the ",
                        strided_slice_input_names[k - 1], " input must be one-dimensional, not of rank ", r,
                        " as given");
  }
  const core::partial_shape& data = input_shapes[0];
  if (!core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  const std::size_t rank = core::partial_shape_static_rank(data);

  const optional_bound_list begins = input_bounds_as_partial_shape(node, 1, accessor);
  const optional_bound_list ends = input_bounds_as_partial_shape(node, 2, accessor);
  optional_value_list<std::int64_t> strides;
  if (inputs == 4) {
    strides = input_constant_values(node, 3, accessor);
  } else if (begins.found) {
    strides.found = true;
    strides.values.assign(begins.values.size(), 1);
  }

  std::int64_t n = index_input_length(node, input_shapes[1]);
  const std::int64_t ne = index_input_length(node, input_shapes[2]);
  if (ne != -1) {
    if (n == -1) n = ne;
    INFERIUM_NODE_CHECK(node, n == ne, "the begin and end inputs hold different numbers of values (", n,
                        " and ", ne, ")");
  }
  const std::int64_t ns = strides.found ? static_cast<std::int64_t>(strides.values.size()) : -1;
  if (ns != -1) {
    if (n == -1) n = ns;
    INFERIUM_NODE_CHECK(node, n == ns, "the strides input holds ", ns, " values where begin and end hold ",
                        n);
  }
  if (n == -1) return {core::partial_shape_make_dynamic()};

  const position_set begin_set = mask_to_axis_set(masks.begin);
  const position_set end_set = mask_to_axis_set(masks.end);
  const position_set new_axis_set = mask_to_axis_set(masks.new_axis);
  const position_set shrink_set = mask_to_axis_set(masks.shrink_axis);
  const position_set ellipsis_set = mask_to_axis_set(masks.ellipsis);
  INFERIUM_NODE_CHECK(node, ellipsis_set.size() <= 1, "a strided slice may have one ellipsis position, not ",
                      ellipsis_set.size());
  INFERIUM_NODE_CHECK(node,
                      !ellipsis_set.empty() || static_cast<std::int64_t>(rank + new_axis_set.size()) >= n,
                      "a strided slice of ", n, " positions without an ellipsis does not fit data of rank ",
                      rank, " with ", new_axis_set.size(), " new axes");

  const auto begin_count = static_cast<std::int64_t>(begins.values.size());
  const auto end_count = static_cast<std::int64_t>(ends.values.size());
  const bool values_known = begins.found && ends.found && strides.found;
  std::vector<core::dimension> dims;
  std::size_t i = 0;
  for (std::int64_t j = 0; j < n; ++j) {
    if (ellipsis_set.count(j) != 0) {
      std::int64_t before = 0;
      for (std::int64_t k = 0; k < j; ++k) before += new_axis_set.count(k) == 0 ? 1 : 0;
      std::int64_t after = 0;
      if (begins.found) {
        for (std::int64_t k = j + 1; k < begin_count; ++k) after += new_axis_set.count(k) != 0 ? 1 : 0;
      }
      const std::int64_t covered = static_cast<std::int64_t>(rank) - before - (n - j - 1 - after);
      for (std::int64_t c = 0; c < covered && i < rank; ++c)
        dims.push_back(core::partial_shape_at(data, i++));
      continue;
    }
    if (new_axis_set.count(j) != 0) {
      dims.push_back(core::dimension_from_length(1));
      continue;
    }
    check_dimension_left(node, i, rank, j);
    const core::dimension& d = core::partial_shape_at(data, static_cast<std::int64_t>(i));
    ++i;
    if (shrink_set.count(j) != 0) continue;
    if (!values_known || j >= begin_count || j >= end_count) {
      dims.push_back(zero_to_upper(d));
      continue;
    }
    const std::int64_t s = j < ns ? strides.values[j] : 1;
    INFERIUM_NODE_CHECK(node, s != 0, "the stride at position ", j, " of a strided slice is 0");
    const std::int64_t m = d.interval.max;
    value_bounds b = begins.values[j];
    if (begin_set.count(j) != 0) b = s > 0 ? value_bounds{0, 0} : value_bounds{m, m};
    value_bounds e = ends.values[j];
    if (end_set.count(j) != 0) {
      e = s > 0 ? value_bounds{m, m} : value_bounds{-m - 1, -m - 1};
    }
    core::dimension out = slice_output_dimension(d, b, e, s);
    if (core::interval_equal(out.interval, d.interval) &&
        core::interval_not_equal(out.interval, core::dimension{}.interval)) {
      core::dimension merged;
      if (core::dimension_merge(merged, out, d)) out = merged;
    }
    dims.push_back(out);
  }
  for (; i < rank; ++i) dims.push_back(core::partial_shape_at(data, static_cast<std::int64_t>(i)));
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

}  // namespace inferium::ops
