/*
 * Infers the shape of a slice and copies its elements, with negative positions counted from the
 * end of an axis. slice_shape_infer turns the bounds of start and stop and the exact steps into
 * one output interval per axis; validation runs it without tensors, and evaluation runs it again
 * over the real inputs. The stop values reach the kernel only through that output shape, so
 * slice_axis_first must place a start where slice_axis_length placed it. Validation also adds
 * default axes when the start list's length is known, so a node built with four inputs can end up
 * with five.
 */
#include "inferium/ops/shape/slice_op.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

core::dimension up_to_upper(const core::dimension& d) {
  // A slice is at most as long as its axis and may be empty; the symbol is dropped because the
  // length may change.
  return core::dimension{core::interval_make(0, d.interval.max), nullptr};
}

// A pair that straddles zero stands for both ends of the axis: its candidates are replaced by the
// extreme positions they can reach.
value_bounds settle_pair(value_bounds p, std::int64_t m) {
  // On an axis of at most 10, (-3, 4) becomes (0, -1), the first and the last position, while
  // (-12, 15) stays because both ends already lie outside the axis. Without a known maximum, m is
  // -1 and the result is (0, -1).
  if (!(p.lower < 0 && p.upper >= 0)) return p;
  const bool finite = m != -1;
  value_bounds r;
  r.lower = (finite && m + p.lower < 0) ? p.lower : 0;
  r.upper = (finite && p.upper >= m) ? p.upper : -1;
  return r;
}

bool slice_index_type(core::element_type t) { return core::integer_element_codes::contains(t); }

}  // namespace

std::int64_t slice_axis_length(std::int64_t length, std::int64_t start, std::int64_t stop,
                               std::int64_t step) {
  // A length of -1 stands for an unbounded axis, and a result of -1 for a count without a known
  // limit.
  const bool open = length == -1;
  const std::int64_t u = open ? max64 : length;
  // Positions counted from different ends, or an open end, have no fixed distance on an unbounded
  // axis, so this branch looks for an upper limit instead. With equal signs the arithmetic further
  // down works: 2 and 5 lie 3 apart, and so do -5 and -2.
  if (open && ((start < 0) != (stop < 0) || start == max64 || stop == max64 || start == min64)) {
    if (step < 0) {
      if (start < 0 || start == max64 || stop == max64) return -1;
      if (start == 0) return -1;
      // Walking down from start ends at position 0 at the latest: from 5 with step -2 the
      // positions are 5, 3 and 1, and (-5) / -2 + 1 = 3.
      return step == -1 ? start + 1 : (-start) / step + 1;
    }
    if (start >= 0 || start == max64 || start == min64) return -1;
    // From start -3 to the open end at most 3 elements remain; with step 2 that gives (3 - 1) / 2
    // + 1 = 2.
    const std::int64_t e = stop == max64 ? -start : stop;
    if (e == -1) return -1;
    if (e <= 0) return 0;
    if (step == 1) return e;
    return (e - 1) / step + 1;
  }
  // This also keeps the clamp below defined, whose limits 0 and u - 1 would otherwise cross.
  if (u == 0) return 0;
  std::int64_t s = start < 0 ? start + u : start;
  // Going down, the walk starts on an element, so u - 1 is the highest start; going up, u itself
  // means that nothing is left.
  s = step < 0 ? std::clamp<std::int64_t>(s, 0, u - 1) : std::clamp<std::int64_t>(s, 0, u);
  std::int64_t t = stop < 0 ? stop + u : stop;
  // Going down, -1 is the place before element 0, which lets element 0 be included. It arises only
  // from a stop below -u, since a plain -1 was turned into u - 1 above.
  t = step < 0 ? std::clamp<std::int64_t>(t, -1, u) : std::clamp<std::int64_t>(t, 0, u);
  if (open && s == 0 && t == -1) return -1;
  const std::int64_t distance =
      step > 0 ? std::max<std::int64_t>(t - s, 0) : std::min<std::int64_t>(t - s, 0);
  if (step == -1) return -distance;
  // An empty range must return before the rounding, which would count one element: (0 - 1) / 3 + 1
  // = 1.
  if (distance == 0) return 0;
  if (step == 1) return distance;
  // Rounds up in both directions: a distance of 7 with step 3 gives 6 / 3 + 1 = 3, and -7 with
  // step -3 gives -6 / -3 + 1 = 3.
  return step > 0 ? (distance - 1) / step + 1 : (distance + 1) / step + 1;
}

core::dimension slice_output_dimension(const core::dimension& d, value_bounds start, value_bounds stop,
                                       std::int64_t step) {
  const std::int64_t m = core::dimension_max_length(d);
  const std::int64_t l = core::dimension_min_length(d);
  const value_bounds s = settle_pair(start, m);
  const value_bounds e = settle_pair(stop, m);
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  // The shortest result takes the shortest axis with the latest start and the earliest stop, the
  // longest result the reverse; a negative step swaps the roles of the bounds. For an axis of 6 to
  // 10, start 1 to 2, stop 8 and step 1 this gives 6 - 2 = 4 and 8 - 1 = 7.
  if (step > 0) {
    lower = slice_axis_length(l, s.upper, e.lower, step);
    upper = slice_axis_length(m, s.lower, e.upper, step);
  } else {
    lower = slice_axis_length(l, s.lower, e.upper, step);
    upper = slice_axis_length(m, s.upper, e.lower, step);
  }
  return core::dimension_from_bounds(lower, upper);
}

std::vector<core::partial_shape> slice_shape_infer(const graph::node_base& node,
                                                   const std::vector<core::partial_shape>& input_shapes,
                                                   const tensor_accessor& accessor) {
  const std::size_t n = input_shapes.size();
  INFERIUM_NODE_CHECK(node, n == 4 || n == 5, "slice takes four or five inputs, not ", n);
  const core::partial_shape& data = input_shapes[0];
  if (!core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(data));
  if (rank < 1) {
    graph::check_failure_with_input(__FILE__, __LINE__, "data rank >= 1", node, input_shapes,
                                    "the sliced data must have at least one dimension");
  }
  for (std::size_t k = 1; k < n; ++k) {
    const core::dimension r = core::partial_shape_rank(input_shapes[k]);
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(r, core::dimension_from_length(1)), "the ",
                        slice_input_names[k - 1], " input must be one-dimensional, not of rank ", r);
    if (core::partial_shape_rank_is_static(input_shapes[k])) {
      INFERIUM_NODE_CHECK(node, core::partial_shape_at(input_shapes[k], 0).interval.min <= rank, "the ",
                          slice_input_names[k - 1], " input has more entries than the data has axes");
    }
  }
  // All three pairs are compared because compatibility does not carry over: a start list of
  // unknown length fits both [2] and [3], which do not fit each other.
  INFERIUM_NODE_CHECK(node,
                      core::partial_shape_compatible(input_shapes[1], input_shapes[2]) &&
                          core::partial_shape_compatible(input_shapes[1], input_shapes[3]) &&
                          core::partial_shape_compatible(input_shapes[2], input_shapes[3]),
                      "start, stop and step must have one shape");
  // Starts and stops are useful as bounds, but steps are read as exact values, since the sign of
  // the step decides which bound applies.
  const optional_bound_list starts = input_bounds_as_partial_shape(node, 1, accessor);
  const optional_bound_list stops = input_bounds_as_partial_shape(node, 2, accessor);
  const optional_value_list<std::int64_t> steps = input_constant_values(node, 3, accessor);
  // Lists of dynamic length pass the shape checks above: once their values are known they must
  // still agree in length, since they are indexed by one position.
  std::size_t list_length = 0;
  bool length_known = false;
  auto check_length = [&](bool found, std::size_t size, std::size_t input) {
    if (!found) return;
    if (length_known) {
      INFERIUM_NODE_CHECK(node, size == list_length, "the ", slice_input_names[input - 1], " input holds ",
                          size, " values where the other lists hold ", list_length);
    }
    list_length = size;
    length_known = true;
  };
  check_length(starts.found, starts.values.size(), 1);
  check_length(stops.found, stops.values.size(), 2);
  check_length(steps.found, steps.values.size(), 3);
  std::map<std::int64_t, std::size_t> axis_map;
  bool map_valid = false;
  if (n == 5) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(input_shapes[4], input_shapes[1]),
                        "the axes input must have the shape of the start input");
    optional_value_list<std::int64_t> axes = input_constant_values(node, 4, accessor);
    if (axes.found) {
      check_length(true, axes.values.size(), 4);
      // Negative axes are made non-negative before they become keys. emplace ignores a key it
      // already has, so a map smaller than the list reveals a repeated axis: with rank 2, {1, -1}
      // yields one key.
      graph::normalize_axes_checked(axes.values, core::partial_shape_rank(data), &node);
      for (std::size_t k = 0; k < axes.values.size(); ++k) axis_map.emplace(axes.values[k], k);
      INFERIUM_NODE_CHECK(node, axis_map.size() == axes.values.size(), "the sliced axes must be unique");
      map_valid = true;
    }
  } else if (starts.found) {
    INFERIUM_NODE_CHECK(node, static_cast<std::int64_t>(starts.values.size()) <= rank,
                        "the start input has more entries than the data has axes");
    for (std::size_t k = 0; k < starts.values.size(); ++k) axis_map.emplace(static_cast<std::int64_t>(k), k);
    map_valid = true;
  }
  std::vector<core::dimension> dims;
  dims.reserve(static_cast<std::size_t>(rank));
  for (std::int64_t a = 0; a < rank; ++a) {
    const core::dimension& d = core::partial_shape_at(data, a);
    if (!map_valid) {
      dims.push_back(up_to_upper(d));
      continue;
    }
    auto it = axis_map.find(a);
    if (it == axis_map.end()) {
      dims.push_back(d);
      continue;
    }
    const std::size_t k = it->second;
    core::dimension out;
    if (starts.found && stops.found && steps.found) {
      const std::int64_t step = steps.values[k];
      // Checked before the length is computed, which divides by the step.
      INFERIUM_NODE_CHECK(node, step != 0, "a slice step must not be 0");
      out = slice_output_dimension(d, starts.values[k], stops.values[k], step);
    } else {
      out = up_to_upper(d);
    }
    if (core::interval_equal(out.interval, d.interval) &&
        core::interval_not_equal(out.interval, core::dimension{}.interval)) {
      core::dimension merged;
      if (core::dimension_merge(merged, out, d)) out = merged;
    }
    dims.push_back(out);
  }
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

std::shared_ptr<graph::constant_node> slice_default_axes(const graph::const_output_port& port) {
  if (port.empty()) return nullptr;
  const core::partial_shape& shape = port.partial_shape();
  // The axes can be listed only when the number of entries is fixed: a start of shape [3] gives
  // {0, 1, 2}. Otherwise the result is null and validation leaves the node with four inputs.
  if (!core::partial_shape_is_static(shape) || core::partial_shape_static_rank(shape) != 1) return nullptr;
  const std::uint64_t count = core::partial_shape_to_lengths(shape)[0];
  std::vector<std::int64_t> values(count);
  for (std::uint64_t i = 0; i < count; ++i) values[i] = static_cast<std::int64_t>(i);
  return make_constant_node_from_int64_values(slice_default_axes_type, {count}, values);
}

std::int64_t slice_axis_first(std::int64_t length, std::int64_t start, std::int64_t step) {
  // For length 5, start -2 gives 3. Start 9 gives 4 with a negative step and 5 with a positive
  // one, where 5 means that no element is left.
  if (start < 0) return std::clamp<std::int64_t>(start + length, 0, std::max<std::int64_t>(length - 1, 0));
  return step < 0 ? std::min<std::int64_t>(start, length - 1) : std::min<std::int64_t>(start, length);
}

void slice_reference_kernel(const void* data, const core::static_shape& data_shape, void* output,
                            const core::static_shape& output_shape, core::element_type type,
                            const std::vector<std::int64_t>& starts, const std::vector<std::int64_t>& steps,
                            const std::vector<std::int64_t>& axes) {
  INFERIUM_CHECK(starts.size() == steps.size() && starts.size() == axes.size(),
                 "slice starts, steps and axes differ in length");
  INFERIUM_CHECK(data_shape.size() == output_shape.size(), "slice data and output differ in rank");
  const std::size_t rank = data_shape.size();
  std::vector<std::int64_t> first(rank, 0);
  std::vector<std::int64_t> stride(rank, 1);
  for (std::size_t k = 0; k < axes.size(); ++k) {
    INFERIUM_CHECK(axes[k] >= 0 && static_cast<std::size_t>(axes[k]) < rank, "slice axis ", axes[k],
                   " is outside the data rank ", rank);
    const auto a = static_cast<std::size_t>(axes[k]);
    const auto len = static_cast<std::int64_t>(data_shape[a]);
    first[a] = slice_axis_first(len, starts[k], steps[k]);
    stride[a] = steps[k];
  }
  std::uint64_t total = 1;
  for (std::uint64_t len : output_shape) total *= len;
  // This must precede the range check: a length of 0 would wrap in output_shape[a] - 1, and the
  // first position may be one past the end.
  if (total == 0) return;
  // Every source coordinate the walk can reach is checked once per axis, at both ends of its run.
  for (std::size_t a = 0; a < rank; ++a) {
    const std::int64_t last = first[a] + stride[a] * static_cast<std::int64_t>(output_shape[a] - 1);
    INFERIUM_CHECK(first[a] >= 0 && first[a] < static_cast<std::int64_t>(data_shape[a]) && last >= 0 &&
                       last < static_cast<std::int64_t>(data_shape[a]),
                   "the slice reads outside the data on axis ", a);
  }
  std::vector<std::uint64_t> in_strides(rank, 1);
  // Row-major order: a data shape of [2, 3, 4] gives the strides {12, 4, 1}.
  for (std::size_t i = rank; i-- > 1;) in_strides[i - 1] = in_strides[i] * data_shape[i];
  const std::uint64_t width = core::element_type_bit_width(type);
  const bool strings = type == core::element_type_string;
  const bool nibbles = width == 4;
  INFERIUM_CHECK(strings || nibbles || width % 8 == 0, "slice cannot copy elements of type ", type);
  const std::uint64_t bytes = width / 8;
  if (!strings && !nibbles) {
    // Whole runs at a time: the trailing axes copied whole, and the axis before them if its step
    // is 1, are one contiguous run in both the data and the output.
    std::size_t inner = rank;
    std::uint64_t run = 1;
    // Data [4, 5, 6] with axis 1 cut to positions 1 to 3 has the output [4, 3, 6]. Axis 2 is taken
    // whole, then axis 1 joins and ends the loop, because its gaps keep axis 0 out of the run. So
    // inner is 1, run is 3 * 6 = 18 and base is 1 * 6 = 6.
    while (inner > 0 && stride[inner - 1] == 1) {
      --inner;
      run *= output_shape[inner];
      if (first[inner] != 0 || output_shape[inner] != data_shape[inner]) break;
    }
    std::uint64_t base = 0;
    for (std::size_t a = inner; a < rank; ++a) base += static_cast<std::uint64_t>(first[a]) * in_strides[a];
    auto* out = static_cast<std::uint8_t*>(output);
    const auto* in = static_cast<const std::uint8_t*>(data);
    // Runs [begin, end), from the output coordinates of run `begin` on; large copies are cut into
    // parts of at least 64 KiB over the run's threads.
    auto copy_runs = [&](std::int64_t begin, std::int64_t end) {
      // Each part works out its own starting coordinates, so parts share no counter and write
      // separate output ranges. With outer lengths [2, 3], run 4 starts at (1, 1): 4 % 3 = 1, then
      // 4 / 3 % 2 = 1.
      std::vector<std::uint64_t> outer(inner, 0);
      std::uint64_t rest = static_cast<std::uint64_t>(begin);
      for (std::size_t a = inner; a-- > 0;) {
        outer[a] = rest % output_shape[a];
        rest /= output_shape[a];
      }
      for (std::int64_t r = begin; r < end; ++r) {
        std::uint64_t from = base;
        for (std::size_t a = 0; a < inner; ++a) {
          from += static_cast<std::uint64_t>(first[a] + stride[a] * static_cast<std::int64_t>(outer[a])) *
                  in_strides[a];
        }
        std::memcpy(out + static_cast<std::uint64_t>(r) * run * bytes, in + from * bytes, run * bytes);
        for (std::size_t a = inner; a-- > 0;) {
          if (++outer[a] < output_shape[a]) break;
          outer[a] = 0;
        }
      }
    };
    const auto runs = static_cast<std::int64_t>(total / run);
    // Runs of 18 four-byte elements are 72 bytes, so least is 65536 / 72 = 910; for runs above 64
    // KiB the max makes it 1 instead of 0.
    const auto least =
        static_cast<std::int64_t>(std::max<std::uint64_t>(1, (std::uint64_t{1} << 16) / (run * bytes)));
    host::parallel_parts(runs, least, copy_runs);
    return;
  }
  // Strings need assignment and 4-bit elements share bytes, so these are copied one element at a
  // time on the calling thread.
  std::vector<std::uint64_t> coord(rank, 0);
  for (std::uint64_t e = 0; e < total; ++e) {
    std::uint64_t from = 0;
    for (std::size_t a = 0; a < rank; ++a) {
      from += static_cast<std::uint64_t>(first[a] + stride[a] * static_cast<std::int64_t>(coord[a])) *
              in_strides[a];
    }
    if (strings) {
      static_cast<std::string*>(output)[e] = static_cast<const std::string*>(data)[from];
    } else if (nibbles) {
      // Even elements sit in the low half of a byte, odd ones in the high half: element 5 is the
      // high half of byte 2. The write below keeps the other half, which belongs to a neighbouring
      // element.
      const std::uint8_t byte = static_cast<const std::uint8_t*>(data)[from / 2];
      const std::uint8_t v = from % 2 == 0 ? (byte & 0x0f) : (byte >> 4);
      std::uint8_t& o = static_cast<std::uint8_t*>(output)[e / 2];
      o = e % 2 == 0 ? static_cast<std::uint8_t>((o & 0xf0) | v)
                     : static_cast<std::uint8_t>((o & 0x0f) | (v << 4));
    } else {
      std::memcpy(static_cast<std::uint8_t*>(output) + e * bytes,
                  static_cast<const std::uint8_t*>(data) + from * bytes, bytes);
    }
    for (std::size_t a = rank; a-- > 0;) {
      if (++coord[a] < output_shape[a]) break;
      coord[a] = 0;
    }
  }
}

slice_op::slice_op(const graph::output_port& data, const graph::output_port& start,
                   const graph::output_port& stop, const graph::output_port& step)
    : op_base({data, start, stop, step}) {
  run_validation();
}

slice_op::slice_op(const graph::output_port& data, const graph::output_port& start,
                   const graph::output_port& stop, const graph::output_port& step,
                   const graph::output_port& axes)
    : op_base({data, start, stop, step, axes}) {
  run_validation();
}

void slice_op::validate_node() {
  if (input_count() < 5 && input_count() > 1) {
    // Done before the input shapes are collected, so that inference sees the new input. Once the
    // node has five inputs this is skipped; with a start list of unknown length it is tried again
    // at the next validation.
    if (std::shared_ptr<graph::constant_node> axes = slice_default_axes(input_source(1))) {
      set_input_source(4, axes->default_output_port());
    }
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const core::partial_shape shape = slice_shape_infer(*this, shapes, empty_tensor_accessor())[0];
  set_input_flag_a(0, true);
  for (std::uint64_t k = 1; k < input_count(); ++k) {
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(k)), "the ",
                        slice_input_names[k - 1], " input must be of an integer type, not ",
                        input_element_type(k));
    set_input_flag_a(k, true);
  }
  set_output_type(0, input_element_type(0), shape);
}

graph::node_ptr slice_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 4) return make_slice_op(inputs[0], inputs[1], inputs[2], inputs[3]);
  return make_slice_op(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3), inputs.at(4));
}

bool slice_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "slice writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 4 || inputs.size() == 5, "slice reads four or five input tensors");
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  const vector_tensor_accessor accessor(inputs);
  const core::static_shape out_shape =
      core::partial_shape_to_lengths(slice_shape_infer(*this, shapes, accessor)[0]);
  core::tensor_handle_set_shape(outputs[0], out_shape);
  const std::vector<std::int64_t> starts = tensor_int64_values(inputs[1]);
  const std::vector<std::int64_t> steps = tensor_int64_values(inputs[3]);
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  std::vector<std::int64_t> axes;
  if (inputs.size() == 5) {
    axes = tensor_int64_values(inputs[4]);
    // The kernel accepts only non-negative axes, so negative ones are converted here.
    graph::normalize_axes_checked(
        axes, core::dimension_from_length(static_cast<std::int64_t>(data_shape.size())), this);
  } else {
    for (std::size_t k = 0; k < starts.size(); ++k) axes.push_back(static_cast<std::int64_t>(k));
  }
  slice_reference_kernel(core::tensor_handle_data(inputs[0]), data_shape,
                         core::tensor_handle_data(outputs[0]), out_shape,
                         core::tensor_handle_element_type(inputs[0]), starts, steps, axes);
  return true;
}

bool slice_op::has_evaluate() const {
  if (!slice_index_type(input_element_type(1))) return false;
  return input_count() <= 4 || slice_index_type(input_element_type(4));
}

bool slice_op::compute_lower_values(graph::tensor_list& outputs) const {
  // With start, stop, step and axes fixed, slicing only picks elements, so running it on the lower
  // bounds of the data gives the lower bounds of the output. If they are not exact, nothing is
  // evaluated.
  return graph::inputs_have_exact_values(*this, 1, input_count() - 1) &&
         graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool slice_op::compute_upper_values(graph::tensor_list& outputs) const {
  return graph::inputs_have_exact_values(*this, 1, input_count() - 1) &&
         graph::evaluate_node_on_upper_bounds(*this, outputs);
}

bool slice_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  // As with the bounds, symbols can follow their elements only if it is certain which elements are
  // picked.
  return graph::inputs_have_exact_values(*this, 1, input_count() - 1) &&
         graph::propagate_value_symbols(*this, {0}, symbols);
}

std::shared_ptr<slice_op> make_slice_op(const graph::output_port& data, const graph::output_port& start,
                                        const graph::output_port& stop, const graph::output_port& step) {
  return std::make_shared<slice_op>(data, start, stop, step);
}

std::shared_ptr<slice_op> make_slice_op(const graph::output_port& data, const graph::output_port& start,
                                        const graph::output_port& stop, const graph::output_port& step,
                                        const graph::output_port& axes) {
  return std::make_shared<slice_op>(data, start, stop, step, axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(slice_op, inferium::ops::slice_op)
