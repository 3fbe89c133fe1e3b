/*
 * Implements validation, shape inference and host evaluation for padding by per-axis amounts,
 * which may be negative. validate_node settles the element type and takes the output shape from
 * padding_shape_infer, which works with lower and upper bounds of the amounts and falls back to
 * the bare rank when they are not known. evaluate_on_host works with exact amounts instead: it
 * computes each output length, sets the output's shape and leaves the copying to pad_copy. The
 * fill mode steers all three, and the fill value matters only in constant mode.
 */
#include "inferium/ops/padding/padding_op_base.hpp"

#include <limits>
#include <optional>

#include "inferium/core/enum_names.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/reference/pad_copy.hpp"

namespace inferium::ops {

namespace {

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();

// The file and line handed on are those of this helper, so the condition and message texts are
// what tell its callers' failures apart.
[[noreturn]] void input_failure(const char* condition, const graph::node_base& node,
                                const std::vector<core::partial_shape>& shapes, const std::string& message) {
  graph::check_failure_with_input(__FILE__, __LINE__, condition, node, shapes, message);
}

// Both -1 and the largest 64-bit value stand for an open upper end. Since -1 is also a real amount
// (cut one element), callers must look at the lower bound too before trusting this.
bool unbounded(std::int64_t v) { return v == -1 || v == max64; }

// a + b + c, or nothing when the sum leaves the signed 64-bit range.
std::optional<std::int64_t> sum3(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::int64_t s = 0;
  // The sum runs from left to right, so an overflow in a + b gives nothing even where c would
  // bring the total back into range.
  if (__builtin_add_overflow(a, b, &s) || __builtin_add_overflow(s, c, &s)) return std::nullopt;
  return s;
}

void check_amount_count(const padding_op_base& node, std::size_t rank, std::size_t count, const char* which) {
  INFERIUM_NODE_CHECK(node, count == rank, "The data rank is ", rank, " but the ", which, " paddings hold ",
                      count, " values");
}

// An empty result has several causes: the input is absent, it is not a constant, or the constant
// holds no elements. Callers cannot tell these apart.
std::vector<std::int64_t> constant_values_of(const graph::node_base& node, std::uint64_t i) {
  if (i >= node.input_count()) return {};
  const std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(node.input_source_node(i));
  if (constant == nullptr) return {};
  return graph::values_as_int64(constant->element_type(), constant->data(), constant->element_count());
}

}  // namespace

padding_op_base::padding_op_base(const graph::output_port& data, const graph::output_port& begin,
                                 const graph::output_port& end, const graph::output_port& fill_value,
                                 pad_fill_mode mode)
    : op_base({data, begin, end, fill_value}), mode_(mode) {
  // Only the amounts are marked, as their values, and not just their shapes, decide the output
  // shape. The data and the fill value get no marker.
  graph::add_input_marker_attribute(input_port(1));
  graph::add_input_marker_attribute(input_port(2));
}

bool padding_op_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_enum_text_attribute(visitor, pad_fill_mode_attribute_name, mode_, core::enum_names_s21());
  return true;
}

std::vector<std::int64_t> padding_op_base::padding_begin_values() const {
  return constant_values_of(*this, 1);
}
std::vector<std::int64_t> padding_op_base::padding_end_values() const { return constant_values_of(*this, 2); }

void padding_op_base::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 3 || input_count() == 4,
                      "The padding takes three or four inputs, not ", input_count());
  core::element_type type = input_element_type(0);
  // In the other modes a fourth input is allowed but its type is ignored. In constant mode the
  // merge can also settle the output type: dynamic data with an f32 fill value gives f32.
  if (mode_ == pad_fill_mode::constant && input_count() == 4) {
    core::element_type merged = type;
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, type, input_element_type(3)),
                        "The fill value type ", input_element_type(3), " does not match the data type ",
                        type);
    type = merged;
  }
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "The begin paddings must be of an integer type, not ", input_element_type(1));
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(2)),
                      "The end paddings must be of an integer type, not ", input_element_type(2));
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  set_output_type(0, type, padding_shape_infer(*this, shapes, empty_tensor_accessor()).at(0));
}

// The checks on the ranks of the fill value and the amounts come first and apply even when the
// data rank is unknown. With a known rank, the output is computed axis by axis if the bounds of
// both amount lists were found; otherwise only the rank is returned.
std::vector<core::partial_shape> padding_shape_infer(const padding_op_base& node,
                                                     const std::vector<core::partial_shape>& input_shapes,
                                                     const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3 || input_shapes.size() == 4,
                      "The padding takes three or four inputs, not ", input_shapes.size());
  const pad_fill_mode mode = node.mode();
  // Compatible means that an unknown rank passes; only a rank known to differ from 0 fails.
  if (mode == pad_fill_mode::constant && input_shapes.size() == 4 &&
      !core::dimension_compatible(core::partial_shape_rank(input_shapes[3]),
                                  core::dimension_from_length(0))) {
    input_failure("fill value rank compatible with 0", node, input_shapes, "The fill value must be a scalar");
  }
  for (std::size_t i : {1u, 2u}) {
    if (!core::dimension_compatible(core::partial_shape_rank(input_shapes[i]),
                                    core::dimension_from_length(1))) {
      input_failure("paddings rank compatible with 1", node, input_shapes,
                    i == 1 ? "The begin paddings must be a list" : "The end paddings must be a list");
    }
  }
  const optional_bound_list begin = input_bounds_as_partial_shape(node, 1, accessor);
  const optional_bound_list end = input_bounds_as_partial_shape(node, 2, accessor);
  const core::partial_shape& data = input_shapes[0];
  // Without a data rank the amounts cannot be matched to axes, so their count is not checked
  // either.
  if (!core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  const std::size_t rank = core::partial_shape_static_rank(data);

  if (begin.found && end.found) {
    // Both counts must equal the rank before the loop below indexes the lists by axis.
    check_amount_count(node, rank, begin.values.size(), "begin");
    check_amount_count(node, rank, end.values.size(), "end");
    std::vector<core::dimension> dims;
    for (std::size_t i = 0; i < rank; ++i) {
      const core::dimension& d = core::partial_shape_at(data, static_cast<std::int64_t>(i));
      const std::int64_t length = core::dimension_min_length(d);
      // b and e are the lowest possible amounts before and after the axis, bb and ee the highest.
      // When an amount is known exactly, the two are equal.
      const std::int64_t b = begin.values[i].lower, bb = begin.values[i].upper;
      const std::int64_t e = end.values[i].lower, ee = end.values[i].upper;
      // The mode limits need an exact axis length, so a dynamic axis skips them. They test the
      // lowest amounts: if those already break a limit, larger ones do too.
      if (core::dimension_is_static(d)) {
        bool reflection_limit = false;
        if (b > 0 || e > 0) {
          if (mode == pad_fill_mode::edge) {
            INFERIUM_NODE_CHECK(node, length >= 1, "Edge padding needs a non-empty axis; axis ", i,
                                " is empty");
          }
          if (mode == pad_fill_mode::reflect) {
            // Reflection leaves out the border element, so an axis of length 1 has nothing to
            // repeat.
            INFERIUM_NODE_CHECK(node, length >= 2, "Reflect padding needs an axis of length 2 or more; axis ",
                                i, " has length ", length);
            reflection_limit = true;
          }
        } else if (mode == pad_fill_mode::reflect) {
          reflection_limit = true;
        }
        // With the border left out, a length of 4 offers 3 elements to reflect: an amount of 3
        // passes and 4 fails.
        if (reflection_limit && (b >= length || e >= length)) {
          input_failure("reflect paddings below the axis length", node, input_shapes,
                        "Reflect paddings must be shorter than the axis they reflect");
        }
        // Mirroring includes the border element, so the amount may equal the length: with length
        // 4, an amount of 4 passes and 5 fails.
        if (mode == pad_fill_mode::symmetric && (length < b || length < e)) {
          input_failure("symmetric paddings not above the axis length", node, input_shapes,
                        "Symmetric paddings must not exceed the axis they mirror");
        }
      }
      std::int64_t lo_sum = 0, hi_sum = 0;
      const bool lo_fits = !__builtin_add_overflow(b, e, &lo_sum);
      const bool hi_fits = !__builtin_add_overflow(bb, ee, &hi_sum);
      // Amounts that cancel out, such as 2 before and -2 after, leave the length unchanged, so the
      // input dimension itself is kept instead of one rebuilt from bounds. A sum that overflows
      // never counts as zero.
      if (lo_fits && hi_fits && lo_sum == 0 && hi_sum == 0) {
        dims.push_back(d);
        continue;
      }
      // The lower bound stays -1 when the axis has none, or when the sum overflows or is negative.
      // Such a sum is not a failure here, unlike in evaluate_on_host.
      std::int64_t lower = -1;
      if (length != -1) {
        const std::optional<std::int64_t> s = sum3(length, b, e);
        if (s.has_value() && *s >= 0) lower = *s;
      }
      std::int64_t upper = -1;
      const std::int64_t d_upper = core::dimension_max_length(d);
      // An amount counts as open only if its lower bound is 0 as well, which keeps an exact -1
      // (cut one element) from being read as unbounded.
      const bool open = (b == 0 && unbounded(bb)) || (e == 0 && unbounded(ee)) || d_upper == -1;
      if (!open) {
        const std::optional<std::int64_t> s = sum3(d_upper, bb, ee);
        // A sum equal to the largest 64-bit value is treated as open, in line with unbounded.
        if (s.has_value() && *s >= 0 && *s != max64) upper = *s;
      }
      // For an axis of 3 to 7 with 1 to 2 elements before and none after, the bounds are 3 + 1 + 0
      // = 4 and 7 + 2 + 0 = 9.
      dims.push_back(core::dimension_from_bounds(lower, upper));
    }
    return {core::partial_shape_from_dimensions(std::move(dims))};
  }
  // Amounts not known: the rank is; a padding list longer than the rank cannot be right.
  for (std::size_t i : {1u, 2u}) {
    const core::partial_shape& amounts = input_shapes[i];
    if (!core::partial_shape_rank_is_static(amounts) || core::partial_shape_static_rank(amounts) != 1)
      continue;
    const core::dimension& n = core::partial_shape_at(amounts, 0);
    // A list of unknown length is no evidence either way.
    if (!core::dimension_is_static(n)) continue;
    // For data of rank 4, a list of 5 amounts fails and one of 4 or fewer passes. The exact match
    // is demanded only where the bounds are found.
    if (static_cast<std::int64_t>(rank) < core::dimension_length(n)) {
      input_failure("paddings not longer than the data rank", node, input_shapes,
                    i == 1 ? "The begin paddings hold more values than the data has axes"
                           : "The end paddings hold more values than the data has axes");
    }
  }
  return {core::partial_shape_dynamic_of_rank(core::dimension_from_length(static_cast<std::int64_t>(rank)))};
}

// Returns false for element types it does not handle, before any output is changed. The output's
// shape is set only after all checks here have passed.
bool padding_op_base::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "The padding evaluation needs one output tensor, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 3 || inputs.size() == 4,
                 "The padding evaluation needs three or four inputs, not ", inputs.size());
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (type == core::element_type_string || core::element_type_bit_width(type) < 8) return false;
  const std::uint64_t s = core::element_type_byte_size(type);
  // One zero element of the data type, used unless constant mode has a fourth input. fill points
  // into this buffer, so it must live until pad_copy returns.
  std::vector<char> zero(s, 0);
  const void* fill = zero.data();
  if (inputs.size() == 4 && mode_ == pad_fill_mode::constant) {
    INFERIUM_CHECK(core::tensor_handle_element_type(inputs[3]) == type &&
                       core::tensor_handle_element_count(inputs[3]) == 1,
                   "The fill value must be one element of the data type ", type);
    fill = core::tensor_handle_data(inputs[3]);
  }
  const std::vector<std::int64_t> begin = tensor_int64_values(inputs[1]);
  const std::vector<std::int64_t> end = tensor_int64_values(inputs[2]);
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  const std::size_t rank = data_shape.size();
  // Both lists are indexed by axis below, so their lengths are checked first.
  INFERIUM_NODE_CHECK(*this, begin.size() == rank && end.size() == rank, "The data rank is ", rank,
                      " but the paddings hold ", begin.size(), " and ", end.size(), " values");
  core::static_shape output_shape(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    // An axis of length 4 with amounts -1 and 2 becomes 4 - 1 + 2 = 5. A length of 0 is allowed; a
    // negative or overflowing one fails.
    const std::optional<std::int64_t> length =
        sum3(static_cast<std::int64_t>(data_shape[i]), begin[i], end[i]);
    INFERIUM_NODE_CHECK(*this, length.has_value() && *length >= 0, "The paddings ", begin[i], " and ", end[i],
                        " leave axis ", i, " of length ", data_shape[i], " with a negative length");
    output_shape[i] = static_cast<std::uint64_t>(*length);
  }
  // Must come before the copy, whose output pointer and byte size are read from the handle and
  // have to belong to the new shape.
  core::tensor_handle_set_shape(outputs[0], output_shape);
  pad_copy(core::tensor_handle_data(inputs[0]), fill, core::tensor_handle_data(outputs[0]),
           core::tensor_handle_byte_size(outputs[0]), s, data_shape, output_shape, begin, end, mode_);
  return true;
}

bool padding_op_base::compute_value_symbols(graph::symbol_lists& symbols) const {
  // Names input 0 alone as the source, so the amounts and the fill value are not offered for
  // symbol propagation.
  return graph::propagate_value_symbols(*this, {0}, symbols);
}

}  // namespace inferium::ops
