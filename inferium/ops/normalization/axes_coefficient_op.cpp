/*
 * Validates, visits, copies and registers a graph node that carries three coefficients and a size
 * beside a data and an axes input. Construction ends in a validation pass, which gives output 0
 * the data's type and shape and reads axis values through read_constant_axes once the data rank is
 * known. Copying goes back through the factory function and the constructor, so a copy is
 * validated against its new inputs.
 */
#include "inferium/ops/normalization/axes_coefficient_op.hpp"

#include <limits>
#include <sstream>
#include <type_traits>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

constexpr const char* input_count_text = "Cross-channel normalisation needs a data and an axes input";
constexpr const char* axes_rank_text = "The axes input must be one-dimensional; its rank is ";
constexpr const char* axes_count_text = "There are more axes than data axes: ";
// The range message is joined from three pieces around the axis, the data shape and the whole axis
// set, the last printed like {1,4}.
constexpr const char* axis_range_text = "Axis ";
constexpr const char* axis_range_second_text = " is outside the data shape ";
constexpr const char* axis_range_third_text = "; axes ";
constexpr const char* axes_type_text = "The axes input must have an integer element type; got ";

using axis_types =
    core::element_code_list<core::element_code::i8, core::element_code::i16, core::element_code::i32,
                            core::element_code::i64, core::element_code::u8, core::element_code::u16,
                            core::element_code::u32, core::element_code::u64>;

// Members come out in ascending order because std::set is ordered: 3, 1 and 2 give {1,2,3}, and an
// empty set gives {}.
std::string set_text(const std::set<std::int64_t>& values) {
  std::ostringstream out;
  out << '{';
  bool first = true;
  for (std::int64_t v : values) {
    out << (first ? "" : ",") << v;
    first = false;
  }
  out << '}';
  return out.str();
}

}  // namespace

axes_coefficient_op::axes_coefficient_op(const graph::output_port& data, const graph::output_port& axes,
                                         double coefficient_1, double coefficient_2, double coefficient_3,
                                         std::int64_t size_value)
    : op_base(graph::output_port_list{data, axes}),
      coefficient_1_(coefficient_1),
      coefficient_2_(coefficient_2),
      coefficient_3_(coefficient_3),
      size_value_(size_value) {
  run_validation();
}

bool axes_coefficient_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// Negative values are returned as stored: a constant holding 1, -1, 1 yields {-1, 1}. An empty
// result can mean that the values are unknown as well as that the list is empty, so a caller
// cannot take it as proof that there are no axes.
std::set<std::int64_t> read_constant_axes(const graph::node_base& node) {
  std::set<std::int64_t> axes;
  if (node.input_count() < 2) return axes;
  const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(1));
  if (constant == nullptr) return axes;
  const core::element_type type = constant->element_type();
  // The lambda is instantiated for the integer types in axis_types, so the buffer is read with the
  // constant's own element width and signedness.
  core::dispatch_element_type<axis_types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    const T* values = constant->typed_data<const T>(type);
    for (std::uint64_t i = 0; i < constant->element_count(); ++i) {
      // Unsigned values beyond the signed range can name no axis; they are kept as the largest
      // signed value so that the range check rejects them.
      if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
        // The comparison is made unsigned, before the cast. A plain cast would turn 2^64 - 1 into
        // -1, which the range check would accept as the last axis.
        axes.insert(values[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                        ? std::numeric_limits<std::int64_t>::max()
                        : static_cast<std::int64_t>(values[i]));
      } else {
        axes.insert(static_cast<std::int64_t>(values[i]));
      }
    }
  });
  return axes;
}

void axes_coefficient_op::validate_node() {
  // This check has to come first because the steps below read inputs 0 and 1, and a
  // default-constructed node has neither.
  INFERIUM_NODE_CHECK(*this, input_count() >= 2, input_count_text);
  const core::partial_shape& data_shape = input_partial_shape(0);
  set_output_type(0, input_element_type(0), data_shape);
  const core::dimension data_rank = core::partial_shape_rank(data_shape);
  // An axes shape that is not fully static is replaced by a dynamic one, so the rank and count
  // checks below bite only when the whole axes shape is known.
  const core::partial_shape axes_shape = core::partial_shape_is_static(input_partial_shape(1))
                                             ? input_partial_shape(1)
                                             : core::partial_shape_make_dynamic();
  INFERIUM_NODE_CHECK(
      *this, core::dimension_compatible(core::partial_shape_rank(axes_shape), core::dimension_from_length(1)),
      axes_rank_text, core::partial_shape_rank(axes_shape));
  // The count is the declared length of the list, duplicates included: a list of length 5 fails on
  // rank-4 data even if its values repeat. Index 0 exists because the rank check above has passed.
  if (core::partial_shape_is_static(axes_shape) && core::dimension_is_static(data_rank)) {
    const std::int64_t count = core::dimension_length(core::partial_shape_at(axes_shape, 0));
    INFERIUM_NODE_CHECK(*this, count <= core::dimension_length(data_rank), axes_count_text, count);
  }
  // For rank 4 the accepted values run from -4 to 3. With an unknown rank there is no bound to
  // test against, so the values are not read.
  if (core::dimension_is_static(data_rank)) {
    const std::int64_t rank = core::dimension_length(data_rank);
    const std::set<std::int64_t> axes = read_constant_axes(*this);
    for (std::int64_t v : axes) {
      // A negative axis counts from the end, so it must not reach before the first axis.
      INFERIUM_NODE_CHECK(*this, v < rank && v >= -rank, axis_range_text, v, axis_range_second_text,
                          data_shape, axis_range_third_text, set_text(axes));
    }
  }
  // A constant of a non-integer type gets this far because read_constant_axes returns an empty set
  // for it, which leaves the loop above nothing to reject.
  const core::element_type axes_type = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(axes_type), axes_type_text, axes_type);
}

graph::node_ptr axes_coefficient_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_axes_coefficient_op(inputs.at(0), inputs.at(1), coefficient_1_, coefficient_2_, coefficient_3_,
                                  size_value_);
}

std::shared_ptr<axes_coefficient_op> make_axes_coefficient_op(const graph::output_port& data,
                                                              const graph::output_port& axes,
                                                              double coefficient_1, double coefficient_2,
                                                              double coefficient_3, std::int64_t size_value) {
  return std::make_shared<axes_coefficient_op>(data, axes, coefficient_1, coefficient_2, coefficient_3,
                                               size_value);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(axes_coefficient_op, inferium::ops::axes_coefficient_op)
