#include "inferium/ops/shape/broadcast_to_shape_shape_inference.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/joining_op_match.hpp"
#include "inferium/ops/framework/message_writers.hpp"

namespace inferium::ops {

namespace {

constexpr const char* shape_count_text = "a broadcast takes the shapes of 2 or 3 inputs, not ";
constexpr const char* explicit_count_text = "an explicit-axes broadcast needs 3 input shapes, not ";
constexpr const char* other_count_text = "a broadcast in this mode needs 2 input shapes, not ";
constexpr const char* target_rank_text = "the target shape input must be one-dimensional, its rank is ";
constexpr const char* mapping_rank_text = "the axes mapping input must be one-dimensional, its rank is ";
constexpr const char* two_way_merge_text =
    "the data shape does not broadcast with the target shape both ways";
constexpr const char* mapping_length_text = "the axes mapping of shape ";
constexpr const char* mapping_length_middle = " must have as many entries as the data rank ";
constexpr const char* ranks_text = "target rank ";
constexpr const char* ranks_middle = " is below the data rank ";
constexpr const char* trailing_text = "data dimension ";
constexpr const char* trailing_middle = " does not broadcast to target dimension ";
constexpr const char* trailing_note_open = ": ";
constexpr const char* trailing_note_one = "only a data length of 1 repeats";
constexpr const char* trailing_note_length = "the data length must be 1 or ";
constexpr const char* start_axis_negative_text = "the start axis of a broadcast is negative";
constexpr const char* start_axis_fit_text = "the data of rank ";
constexpr const char* start_axis_fit_middle = " does not fit behind start axis ";
constexpr const char* start_axis_fit_end = " of a target of rank ";
constexpr const char* start_merge_text = "data dimension ";
constexpr const char* start_merge_middle = " does not match target dimension ";
constexpr const char* two_way_text = "dimension ";
constexpr const char* two_way_middle = " does not broadcast with dimension ";
constexpr const char* mapping_sorted_text = "the axes mapping must be strictly ascending: ";
constexpr const char* scalar_mapping_text = "scalar data maps to a target dimension that is not 1: ";
constexpr const char* mapping_index_text = "axes mapping entry ";
constexpr const char* mapping_value_text = " is ";
constexpr const char* mapping_rank_middle = ", outside a target of rank ";
constexpr const char* mapping_mismatch_text = " maps data dimension ";
constexpr const char* mapping_target_text = " to target dimension ";
constexpr const char* null_data_text = "no data to read values from";
constexpr const char* unsupported_type_text = "values cannot be read from elements of type ";
constexpr const char* negative_target_text = "broadcast target length is negative: ";

std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t l : shape) n *= l;
  return n;
}

// The largest unsigned 64-bit value for floats at or above 2^64, 0 below 0 and for NaN, else the
// value truncated toward zero.
std::uint64_t float_to_uint64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

template <typename T>
T read_at(const void* data, std::uint64_t i) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(data) + i * sizeof(T), sizeof(T));
  return value;
}

std::vector<std::int64_t> constant_values(const graph::constant_node& constant) {
  return graph::values_as_int64(constant.element_type(), constant.data(), element_count(constant.shape()));
}

// Target assembled from a joining node: a constant input gives its first value, any other input
// a fully dynamic dimension.
std::optional<core::partial_shape> target_from_joining(const graph::node_base& node) {
  const graph::node_ptr joining = cast_to_joining_op(node.input_source_node(1));
  if (joining == nullptr || joining->output_count() == 0) return std::nullopt;
  const core::partial_shape& out = joining->output_partial_shape(0);
  if (!core::partial_shape_is_static(out) || core::partial_shape_static_rank(out) != 1) return std::nullopt;
  if (element_count(joining->output_static_shape(0)) != joining->input_count()) return std::nullopt;
  std::vector<core::dimension> dims;
  for (std::uint64_t i = 0; i < joining->input_count(); ++i) {
    const auto constant = graph::cast_to_constant(joining->input_source_node(i));
    if (constant != nullptr && element_count(constant->shape()) >= 1) {
      const std::int64_t v = constant_values(*constant)[0];
      INFERIUM_NODE_CHECK(node, v >= 0, negative_target_text, v);
      dims.push_back(core::dimension_from_length(v));
    } else {
      dims.push_back(core::dimension());
    }
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

bool is_unit(const core::dimension& d) {
  return core::interval_equal(d.interval, core::interval_from_value(1));
}

}  // namespace

std::optional<core::partial_shape> broadcast_target_from_input(const graph::node_base& node,
                                                               const tensor_accessor& accessor) {
  if (node.input_count() < 2) return std::nullopt;
  // The accessor, a constant and the value bounds, with lengths checked to be non-negative.
  if (auto known = input_constant_as_partial_shape(node, 1, accessor)) return known;
  return target_from_joining(node);
}

void partial_shape_copy_assign(core::partial_shape& destination, const core::partial_shape& source) {
  destination = source;
}

std::vector<std::uint64_t> raw_values_as_uint64(core::element_type type, const void* data,
                                                std::uint64_t count) {
  INFERIUM_CHECK(data != nullptr, null_data_text);
  std::vector<std::uint64_t> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    switch (type.id()) {
      case core::element_code::bf16:
        out.push_back(float_to_uint64(core::bf16_to_f32(read_at<std::uint16_t>(data, i))));
        break;
      case core::element_code::f16:
        out.push_back(float_to_uint64(core::f16_to_f32(read_at<std::uint16_t>(data, i))));
        break;
      case core::element_code::f32:
        out.push_back(float_to_uint64(read_at<float>(data, i)));
        break;
      case core::element_code::f64:
        out.push_back(float_to_uint64(read_at<double>(data, i)));
        break;
      case core::element_code::i4:
      case core::element_code::u4:
      case core::element_code::nf4: {
        // Two elements per byte, the even element in the low nibble.
        const std::uint8_t byte = read_at<std::uint8_t>(data, i / 2);
        const std::uint8_t nibble = static_cast<std::uint8_t>(i % 2 == 0 ? byte & 0x0F : byte >> 4);
        if (type.id() == core::element_code::i4 && (nibble & 0x08) != 0) {
          out.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(nibble) - 16));
        } else {
          out.push_back(nibble);
        }
        break;
      }
      case core::element_code::i8:
        out.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(read_at<std::int8_t>(data, i))));
        break;
      case core::element_code::i16:
        out.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(read_at<std::int16_t>(data, i))));
        break;
      case core::element_code::i32:
        out.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(read_at<std::int32_t>(data, i))));
        break;
      case core::element_code::i64:
        out.push_back(static_cast<std::uint64_t>(read_at<std::int64_t>(data, i)));
        break;
      case core::element_code::u8:
        out.push_back(read_at<std::uint8_t>(data, i));
        break;
      case core::element_code::u16:
        out.push_back(read_at<std::uint16_t>(data, i));
        break;
      case core::element_code::u32:
        out.push_back(read_at<std::uint32_t>(data, i));
        break;
      case core::element_code::u64:
        out.push_back(read_at<std::uint64_t>(data, i));
        break;
      default:
        INFERIUM_THROW(unsupported_type_text, core::element_type_name(type));
    }
  }
  return out;
}

std::optional<std::vector<std::uint64_t>> input_values_as_uint64(const graph::node_base& node,
                                                                 std::uint64_t i,
                                                                 const tensor_accessor& accessor) {
  const core::tensor_handle tensor = accessor(i);
  if (core::handle_is_set(tensor)) {
    const core::element_type type = core::tensor_handle_element_type(tensor);
    return raw_values_as_uint64(type, core::tensor_handle_data(tensor, type),
                                core::tensor_handle_element_count(tensor));
  }
  if (i < node.input_count()) {
    if (const auto constant = graph::cast_to_constant(node.input_source_node(i)); constant != nullptr) {
      return raw_values_as_uint64(constant->single_output_element_type(), constant->data(),
                                  element_count(constant->shape()));
    }
  }
  return std::nullopt;
}

void trailing_broadcast_infer_check(const graph::node_base& node, const core::partial_shape& data,
                                    const core::partial_shape& target) {
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(target)) return;
  const std::uint64_t d = core::partial_shape_static_rank(data);
  const std::uint64_t r = core::partial_shape_static_rank(target);
  if (r < d) {
    std::ostringstream out;
    stream_text_count_text_count_text_count(out, ranks_text, r, ranks_middle, d, "", 0);
    INFERIUM_NODE_CHECK(node, r >= d, ranks_text, r, ranks_middle, d);
  }
  const auto& pd = core::partial_shape_dimensions(data);
  const auto& td = core::partial_shape_dimensions(target);
  for (std::uint64_t i = 0; i < d; ++i) {
    const core::dimension& p = pd[i];
    const core::dimension& t = td[r - d + i];
    if (!core::dimension_is_static(p) || !core::dimension_is_static(t)) continue;
    if (core::dimension_compatible(p, core::dimension_from_length(1)) || core::dimension_compatible(p, t))
      continue;
    const std::string note = is_unit(t) ? std::string(trailing_note_one)
                                        : trailing_note_length + std::to_string(core::dimension_length(t));
    std::ostringstream out;
    stream_dimension_pair_with_note_texts(out, trailing_text, p, trailing_middle, t, "", trailing_note_open,
                                          note);
    INFERIUM_NODE_CHECK(node, false, out.str());
  }
}

core::partial_shape start_axis_broadcast_output_shapes(const graph::node_base& node,
                                                       const core::partial_shape& data,
                                                       const core::partial_shape& target,
                                                       const broadcast_mode_spec& spec) {
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(target)) {
    return core::partial_shape_dynamic_of_rank(core::partial_shape_rank(target));
  }
  const std::uint64_t d = core::partial_shape_static_rank(data);
  const std::uint64_t r = core::partial_shape_static_rank(target);
  const std::int64_t start = spec.kind == broadcast_mode_start_axis && spec.axis == -1
                                 ? static_cast<std::int64_t>(r) - static_cast<std::int64_t>(d)
                                 : spec.axis;
  INFERIUM_NODE_CHECK(node, start >= 0, start_axis_negative_text);
  // Every data axis must land on a target axis (otherwise the rule would read dimensions that do
  // not exist); target axes after the data's repeat it.
  INFERIUM_NODE_CHECK(node, static_cast<std::uint64_t>(start) + d <= r, start_axis_fit_text, d,
                      start_axis_fit_middle, start, start_axis_fit_end, r);
  std::vector<core::dimension> dims = core::partial_shape_dimensions(target);
  const auto& pd = core::partial_shape_dimensions(data);
  for (std::uint64_t i = static_cast<std::uint64_t>(start); i < static_cast<std::uint64_t>(start) + d; ++i) {
    const core::dimension& p = pd[i - static_cast<std::uint64_t>(start)];
    if (is_unit(p)) continue;
    if (is_unit(dims[i])) {
      dims[i] = p;
      continue;
    }
    core::dimension merged;
    if (!core::dimension_merge(merged, p, dims[i])) {
      std::ostringstream out;
      stream_text_dimension_text_dimension(out, start_merge_text, p, start_merge_middle, dims[i]);
      INFERIUM_NODE_CHECK(node, false, out.str());
    }
    dims[i] = merged;
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

core::partial_shape two_way_broadcast_output_shapes(const graph::node_base& node,
                                                    const core::partial_shape& data,
                                                    core::partial_shape& target) {
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(target)) {
    return core::partial_shape_make_dynamic();
  }
  std::vector<core::dimension> p = core::partial_shape_dimensions(data);
  std::vector<core::dimension> t = core::partial_shape_dimensions(target);
  const std::size_t rank = std::max(p.size(), t.size());
  p.insert(p.begin(), rank - p.size(), core::dimension_from_length(1));
  if (t.size() < rank) {
    t.insert(t.begin(), rank - t.size(), core::dimension_from_length(1));
    target = core::partial_shape_from_dimensions(std::vector<core::dimension>(t));
  }
  std::vector<core::dimension> out(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    if (!core::dimension_broadcast_merge(out[i], p[i], t[i])) {
      std::ostringstream message;
      stream_text_dimension_text_dimension(message, two_way_text, p[i], two_way_middle, t[i]);
      INFERIUM_NODE_CHECK(node, false, message.str());
    }
  }
  return core::partial_shape_from_dimensions(std::move(out));
}

void explicit_axes_infer_check(const graph::node_base& node, const core::partial_shape& data,
                               const std::vector<std::uint64_t>& mapping, const core::partial_shape& target) {
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(target)) return;
  for (std::size_t i = 1; i < mapping.size(); ++i) {
    if (mapping[i] <= mapping[i - 1]) {
      std::vector<std::int64_t> shown(mapping.begin(), mapping.end());
      std::ostringstream out;
      stream_text_int_list_text(out, mapping_sorted_text, shown, "");
      INFERIUM_NODE_CHECK(node, false, out.str());
    }
  }
  const std::uint64_t r = core::partial_shape_static_rank(target);
  const std::uint64_t d = core::partial_shape_static_rank(data);
  const auto& td = core::partial_shape_dimensions(target);
  // Every entry is range-checked before any target dimension is read through it.
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    if (mapping[i] >= r) {
      std::ostringstream out;
      stream_text_count_text_count_text_count(out, mapping_index_text, i, mapping_value_text, mapping[i],
                                              mapping_rank_middle, r);
      INFERIUM_NODE_CHECK(node, false, out.str());
    }
  }
  if (d == 0 && !mapping.empty() &&
      !core::dimension_compatible(td[mapping[0]], core::dimension_from_length(1))) {
    std::ostringstream out;
    stream_text_dimension_text(out, scalar_mapping_text, td[mapping[0]], "");
    INFERIUM_NODE_CHECK(node, false, out.str());
  }
  if (d == 0) return;
  const auto& pd = core::partial_shape_dimensions(data);
  for (std::size_t i = 0; i < mapping.size() && i < d; ++i) {
    const core::dimension& t = td[mapping[i]];
    if (core::dimension_compatible(t, pd[i]) ||
        core::dimension_compatible(pd[i], core::dimension_from_length(1))) {
      continue;
    }
    std::ostringstream out;
    stream_text_count_text_dimension_text_dimension(out, mapping_index_text, i, mapping_mismatch_text, pd[i],
                                                    mapping_target_text, t);
    INFERIUM_NODE_CHECK(node, false, out.str());
  }
}

std::vector<core::partial_shape> broadcast_to_shape_output_shapes(
    const broadcast_to_shape_op_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  const bool explicit_mode = node.mode() == broadcast_mode_explicit_axes;
  INFERIUM_NODE_CHECK(node, shapes.size() >= (explicit_mode ? 3u : 2u) && shapes.size() <= 3,
                      shape_count_text, shapes.size());
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& target_input = shapes[1];
  const core::dimension target_rank = core::partial_shape_rank(target_input);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(target_rank, core::dimension_from_length(1)),
                      target_rank_text, core::dimension_to_text(target_rank));
  if (explicit_mode) {
    const core::dimension mapping_rank = core::partial_shape_rank(shapes[2]);
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(mapping_rank, core::dimension_from_length(1)),
                        mapping_rank_text, core::dimension_to_text(mapping_rank));
  }
  std::vector<core::partial_shape> result(1, core::partial_shape_make_empty());
  core::partial_shape& out = result[0];
  std::optional<core::partial_shape> target = broadcast_target_from_input(node, accessor);

  const bool target_input_static = core::partial_shape_is_static(target_input);
  auto length_or_rank_fallback = [&]() {
    if (target_input_static) {
      return core::partial_shape_dynamic_of_rank(core::partial_shape_dimensions(target_input)[0]);
    }
    return core::partial_shape_make_dynamic();
  };

  switch (node.mode()) {
    case broadcast_mode_trailing:
      if (target) {
        partial_shape_copy_assign(out, *target);
        trailing_broadcast_infer_check(node, data, *target);
      } else {
        out = length_or_rank_fallback();
      }
      break;
    case broadcast_mode_start_axis:
      out = target ? start_axis_broadcast_output_shapes(node, data, *target, node.mode_spec())
                   : length_or_rank_fallback();
      break;
    case broadcast_mode_two_way:
      if (target) {
        out = two_way_broadcast_output_shapes(node, data, *target);
      } else if (core::dimension_is_static(core::partial_shape_rank(data)) && target_input_static) {
        out = length_or_rank_fallback();
        const bool merged = core::partial_shape_broadcast_merge(
            out, data, core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
        INFERIUM_NODE_CHECK(node, merged, two_way_merge_text);
      } else {
        out = core::partial_shape_make_dynamic();
      }
      break;
    case broadcast_mode_explicit_axes: {
      out = target ? *target : length_or_rank_fallback();
      const core::partial_shape& mapping_shape = shapes[2];
      if (core::partial_shape_rank_is_static(data) && core::partial_shape_rank_is_static(target_input) &&
          core::partial_shape_is_static(mapping_shape) &&
          core::partial_shape_static_rank(mapping_shape) == 1) {
        const std::int64_t mapping_length =
            core::dimension_length(core::partial_shape_dimensions(mapping_shape)[0]);
        std::int64_t expected = static_cast<std::int64_t>(core::partial_shape_static_rank(data));
        if (expected == 0 && mapping_length >= 1) expected = 1;
        if (expected != mapping_length) {
          std::ostringstream message;
          stream_text_shape_text_int(message, mapping_length_text, mapping_shape, mapping_length_middle,
                                     expected);
          INFERIUM_NODE_CHECK(node, expected == mapping_length, message.str());
        }
        if (target) {
          const auto mapping = input_values_as_uint64(node, 2, accessor);
          if (mapping) explicit_axes_infer_check(node, data, *mapping, *target);
        }
      }
      break;
    }
  }
  return result;
}

std::vector<core::partial_shape> broadcast_to_shape_output_shapes_checked(
    const broadcast_to_shape_op_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  if (node.mode() == broadcast_mode_explicit_axes) {
    INFERIUM_NODE_CHECK(node, shapes.size() == 3, explicit_count_text, shapes.size());
  } else {
    INFERIUM_NODE_CHECK(node, shapes.size() == 2, other_count_text, shapes.size());
  }
  return broadcast_to_shape_output_shapes(node, shapes, accessor);
}

}  // namespace inferium::ops
