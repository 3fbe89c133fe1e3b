/*
 * Implements the node that writes updates into a strided region, with nearly all its logic in the
 * shape rule. Both constructors run validate_node, which checks the index types and then calls
 * infer_strided_region_update_shape without tensor values of its own. That function rejects bad
 * ranks, list shapes, steps and axes, then builds the shape of the region and compares it with the
 * updates. The region serves the check alone: the returned shape is that of the data, with its
 * rank merged with that of the updates.
 */
#include "inferium/ops/slicing/strided_region_update_op.hpp"

#include <map>
#include <sstream>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/shape/slice_op.hpp"

namespace inferium::ops {

namespace {

// Gives the length range of a region along an axis whose slice is unknown: a length of 10 becomes
// 0 to 10, since a slice may be empty but cannot be longer than its axis. Nothing but the upper
// bound of d is carried over.
core::dimension zero_to_upper(const core::dimension& d) {
  return core::dimension{core::interval_make(0, d.interval.max), nullptr};
}

}  // namespace

// Goes from cheap checks to costly ones: input count, ranks, list shapes, then list values.
// Unknown ranks, lengths or values never fail by themselves; they widen the region or skip a
// check, so a node that passes here may fail once more is known.
std::vector<core::partial_shape> infer_strided_region_update_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  const std::size_t count = input_shapes.size();
  INFERIUM_NODE_CHECK(node, count == 5 || count == 6,
                      "a strided region update takes five or six inputs, not ", count);
  auto fail = [&](int line, const char* condition, const std::string& message) {
    graph::check_failure_with_input(__FILE__, line, condition, node, input_shapes, message);
  };
  // Taken before the merge below, so it stays unknown when just the updates have a known rank. The
  // axes input is then not resolved, although the region is still built with the merged rank.
  const core::dimension data_rank = core::partial_shape_rank(input_shapes[0]);
  core::partial_shape result = input_shapes[0];
  if (!core::partial_shape_merge_rank(result, core::partial_shape_rank(input_shapes[1]))) {
    fail(__LINE__, "data rank == updates rank", "the updates must have the rank of the data");
  }
  if (core::partial_shape_is_static(result) && core::partial_shape_static_rank(result) == 0) {
    fail(__LINE__, "data rank >= 1", "the updated data must have at least one dimension");
  }
  const bool rank_known = core::partial_shape_rank_is_static(result);
  for (std::size_t i = 2; i < count; ++i) {
    const core::dimension r = core::partial_shape_rank(input_shapes[i]);
    if (!core::dimension_compatible(r, core::dimension_from_length(1))) {
      std::ostringstream message;
      message << "the " << strided_region_update_input_names[i - 2]
              << " input must be one-dimensional, not of rank " << r;
      fail(__LINE__, "index input rank == 1", message.str());
    }
    if (rank_known && core::partial_shape_rank_is_static(input_shapes[i])) {
      // The smallest possible length is compared, so the check fails only when no length could
      // fit. With data of rank 3, a list of 2 to 5 entries passes and one of at least 4 fails.
      const std::int64_t entries = core::partial_shape_at(input_shapes[i], 0).interval.min;
      if (static_cast<std::int64_t>(core::partial_shape_static_rank(result)) < entries) {
        std::ostringstream message;
        message << "the " << strided_region_update_input_names[i - 2]
                << " input has more entries than the data has dimensions";
        fail(__LINE__, "entries <= data rank", message.str());
      }
    }
  }
  // All three pairs are needed because compatibility does not carry over: with lengths 2, unknown
  // and 3, start fits stop and stop fits step, yet start and step contradict each other.
  if (!core::partial_shape_compatible(input_shapes[2], input_shapes[3]) ||
      !core::partial_shape_compatible(input_shapes[2], input_shapes[4]) ||
      !core::partial_shape_compatible(input_shapes[3], input_shapes[4])) {
    fail(__LINE__, "start, stop and step shapes compatible", "start, stop and step must have one shape");
  }
  // Starts and stops are read as bounds, so they can be useful without being exact, while steps
  // and axes are read as constant values.
  const optional_bound_list starts = input_bounds_as_partial_shape(node, 2, accessor);
  const optional_bound_list stops = input_bounds_as_partial_shape(node, 3, accessor);
  const optional_value_list<std::int64_t> steps = input_constant_values(node, 4, accessor);
  // Checked here as well as in the region loop, because that loop never looks at the steps when
  // the rank, the axes, the starts or the stops are unknown.
  if (steps.found && core::partial_shape_is_static(input_shapes[4])) {
    const std::uint64_t n = core::partial_shape_to_lengths(input_shapes[4])[0];
    for (std::size_t k = 0; k < steps.values.size() && k < n; ++k) {
      if (steps.values[k] == 0) fail(__LINE__, "step != 0", "a step must not be 0");
    }
  }
  // Maps a data axis to its position in the start, stop and step lists.
  std::map<std::int64_t, std::size_t> axis_map;
  bool axes_known = false;
  if (count == 6) {
    if (!core::partial_shape_compatible(input_shapes[5], input_shapes[2])) {
      fail(__LINE__, "axes shape compatible with start shape",
           "the axes input must have the shape of the start input");
    }
    optional_value_list<std::int64_t> axes = input_constant_values(node, 5, accessor);
    if (axes.found && core::dimension_is_static(data_rank)) {
      // Runs before the map is filled, because the map is later searched with plain axis numbers 0
      // to rank - 1.
      graph::normalize_axes_checked(axes.values, data_rank, &node);
      for (std::size_t k = 0; k < axes.values.size(); ++k) axis_map.emplace(axes.values[k], k);
      // emplace ignores a key that is already there, so a repeated axis leaves the map smaller
      // than the list: axes {1, 1} give one entry for two values and fail.
      if (axis_map.size() < axes.values.size())
        fail(__LINE__, "axes unique", "the updated axes must be distinct");
      axes_known = true;
    }
  } else if (starts.found) {
    // Without an axes input, list entry k belongs to axis k. The number of entries comes from the
    // starts, so with unknown starts it is not known which axes are sliced.
    for (std::size_t k = 0; k < starts.values.size(); ++k) axis_map.emplace(static_cast<std::int64_t>(k), k);
    axes_known = true;
  }
  // Without a rank there are no axes to build a region from, so the updates are not compared.
  if (!rank_known) return {result};
  const std::vector<core::dimension>& dims = core::partial_shape_dimensions(result);
  std::vector<core::dimension> region;
  region.reserve(dims.size());
  // For data {10, 4} with start {2}, stop {8} and step {3}, axis 0 selects indices 2 and 5 and
  // gets length 2. Axis 1 has no entry and keeps 4, so the updates must be compatible with {2, 4}.
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const core::dimension& d = dims[i];
    // Any axis could be the sliced one, so each may shrink down to 0.
    if (!axes_known) {
      region.push_back(zero_to_upper(d));
      continue;
    }
    const auto it = axis_map.find(static_cast<std::int64_t>(i));
    if (it == axis_map.end()) {
      region.push_back(d);
      continue;
    }
    // p is a position in the lists, not an axis: with axes {2, 0}, axis 0 reads entry 1. The size
    // tests below keep p inside lists that turn out shorter than the map suggests.
    const std::size_t p = it->second;
    if (starts.found && stops.found && steps.found && p < starts.values.size() && p < stops.values.size() &&
        p < steps.values.size()) {
      // Steps from a caller's tensor are not covered by the shape check above.
      if (steps.values[p] == 0) fail(__LINE__, "step != 0", "a step must not be 0");
      region.push_back(slice_output_dimension(d, starts.values[p], stops.values[p], steps.values[p]));
    } else {
      region.push_back(zero_to_upper(d));
    }
  }
  const core::partial_shape region_shape = core::partial_shape_from_dimensions(std::move(region));
  if (!core::partial_shape_compatible(region_shape, input_shapes[1])) {
    fail(
        __LINE__, "updates shape compatible with the region",
        "the updates must have the shape of the updated region " + core::partial_shape_to_text(region_shape));
  }
  return {result};
}

strided_region_update_op::strided_region_update_op(const graph::output_port& data,
                                                   const graph::output_port& updates,
                                                   const graph::output_port& start,
                                                   const graph::output_port& stop,
                                                   const graph::output_port& step)
    : op_base({data, updates, start, stop, step}) {
  run_validation();
}

strided_region_update_op::strided_region_update_op(
    const graph::output_port& data, const graph::output_port& updates, const graph::output_port& start,
    const graph::output_port& stop, const graph::output_port& step, const graph::output_port& axes)
    : op_base({data, updates, start, stop, step, axes}) {
  run_validation();
}

void strided_region_update_op::validate_node() {
  // The bound of 6 keeps i - 2 within the four input names, since a wrong input count is rejected
  // only later, by the shape rule.
  for (std::uint64_t i = 2; i < input_count() && i < 6; ++i) {
    const core::element_type t = input_element_type(i);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(t), "the ",
                        strided_region_update_input_names[i - 2], " input must hold integers, not ", t);
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, input_element_type(0),
                  infer_strided_region_update_shape(*this, shapes, empty_tensor_accessor())[0]);
}

graph::node_ptr strided_region_update_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The two forms are kept apart because losing the axes input would change the meaning: list
  // entry k would then apply to axis k.
  if (inputs.size() == 5)
    return make_strided_region_update_op(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4]);
  INFERIUM_CHECK(inputs.size() >= 6, "a strided region update is copied onto five or six inputs, not ",
                 inputs.size());
  return make_strided_region_update_op(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5]);
}

std::shared_ptr<strided_region_update_op> make_strided_region_update_op(const graph::output_port& data,
                                                                        const graph::output_port& updates,
                                                                        const graph::output_port& start,
                                                                        const graph::output_port& stop,
                                                                        const graph::output_port& step) {
  return std::make_shared<strided_region_update_op>(data, updates, start, stop, step);
}

std::shared_ptr<strided_region_update_op> make_strided_region_update_op(
    const graph::output_port& data, const graph::output_port& updates, const graph::output_port& start,
    const graph::output_port& stop, const graph::output_port& step, const graph::output_port& axes) {
  return std::make_shared<strided_region_update_op>(data, updates, start, stop, step, axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(strided_region_update_op, inferium::ops::strided_region_update_op)
