/*
 * Reverses the order of a tensor's elements along the axes chosen by a second input, given as
 * indices or as a boolean mask. Validation checks the selection's type and, as far as ranks and
 * constants are known, that it fits the data; the output keeps the data's type and shape.
 * Evaluation turns either form into one set of axes, checks it against the real rank and hands it
 * to a bytewise reversing copy. The mode is fixed before validation and decides which path each
 * step takes.
 */
#include "inferium/ops/shape/axis_mirror_op.hpp"

#include <set>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/constant_index_set_reader.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/slice_reverse_copy.hpp"

namespace inferium::ops {

namespace {

constexpr const char* mode_type_name = "axis_mirror_mode_kind";
// Texts that end in a space are continued by a value at the place of the check. The two mask
// length parts enclose one, as in "The axis mask length 2 does not fit the data's rank 3".
constexpr const char* mask_type_message = "The axis mask of a mirror must be boolean, not ";
constexpr const char* index_type_message = "The axis indices of a mirror must be integers, not ";
constexpr const char* shape_count_message = "Mirroring takes two input shapes, not ";
constexpr const char* axes_rank_message = "The axis selection of a mirror must be 1-D, its rank is ";
constexpr const char* mask_length_message = "The axis mask length ";
constexpr const char* mask_length_middle = " does not fit the data's rank ";
constexpr const char* index_message = "An axis index of a mirror lies outside the data's rank: ";
constexpr const char* tensor_count_message = "Mirroring evaluates two input tensors into one output tensor";
constexpr const char* mask_entry_message = "The axis mask selects an axis beyond the data's rank: ";
constexpr const char* evaluated_axis_message = "A mirrored axis lies outside the data's rank: ";
constexpr const char* output_type_message = "The mirror output must have the data's element type";

// A 4-bit type fails because 4 % 8 is not 0, while a 16-bit type passes. Text and undefined types
// are ruled out by name, whatever width they report.
bool whole_byte_elements(core::element_type t) {
  return core::element_type_bit_width(t) % 8 == 0 && t != core::element_type_string &&
         t != core::element_type_undefined;
}

std::string index_set_text(const index_set& set) {
  std::string text = "{";
  // The opening brace already makes the size 1, so the comma starts with the second value: 0 and 2
  // give "{0, 2}", and an empty set gives "{}".
  for (std::uint64_t v : set) text += (text.size() > 1 ? ", " : "") + std::to_string(v);
  return text + "}";
}

}  // namespace

const core::enum_text_table& axis_mirror_mode_names() {
  // The numbers must equal the enumerator values of axis_mirror_mode, because the conversions
  // below cast between the two directly.
  static const core::enum_text_table table(mode_type_name, {{"index", 0}, {"mask", 1}});
  return table;
}

axis_mirror_mode axis_mirror_mode_from_text(std::string_view text) {
  return static_cast<axis_mirror_mode>(core::enum_value_from_name(axis_mirror_mode_names(), text));
}

const std::string& axis_mirror_mode_to_text(axis_mirror_mode mode) {
  return core::enum_value_to_name(axis_mirror_mode_names(), static_cast<std::int32_t>(mode));
}

// The text adapter of enumerations: reads and writes the name, accepts a held text or a held mode.
void visit_axis_mirror_mode(core::attribute_visitor& visitor, const std::string& name,
                            axis_mirror_mode& field) {
  visit_enum_text_attribute(visitor, name, field, axis_mirror_mode_names());
}

axis_mirror_op::axis_mirror_op(const graph::output_port& data, const graph::output_port& axes,
                               axis_mirror_mode mode)
    : op_base({data, axes}), mode_(mode) {
  // The mode is already stored at this point, as validation needs it to choose the type rule for
  // the axes input.
  run_validation();
}

std::vector<core::partial_shape> axis_mirror_shape_infer(const axis_mirror_op& node,
                                                         const std::vector<core::partial_shape>& shapes,
                                                         const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, shape_count_message, shapes.size());
  const core::dimension r0 = core::partial_shape_rank(shapes[0]);
  const core::dimension r1 = core::partial_shape_rank(shapes[1]);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(r1, core::dimension_from_length(1)), axes_rank_message,
                      r1);
  if (node.mask_mode()) {
    // Both ranks must be known: the data's rank is the expected length, and the mask needs a known
    // rank before its dimension 0 can be read. That length may itself still be unknown. For data
    // of rank 3, a mask of shape [3] passes and one of shape [2] fails.
    if (core::dimension_is_static(r0) && core::dimension_is_static(r1)) {
      const core::dimension& length = core::partial_shape_at(shapes[1], 0);
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(length, r0), mask_length_message, length,
                          mask_length_middle, r0);
    }
  } else if (core::dimension_is_static(r0)) {
    // Indices that are not constant yet skip this check and are tested during evaluation instead.
    if (const std::optional<index_set> axes = read_constant_index_set(node, 1, accessor)) {
      const auto rank = static_cast<std::uint64_t>(core::dimension_length(r0));
      for (std::uint64_t a : *axes) {
        // The indices are unsigned here, so one comparison covers the range. With rank 0 no index
        // passes.
        INFERIUM_NODE_CHECK(node, a < rank, index_message, index_set_text(*axes), " and rank ", rank);
      }
    }
  }
  // Reversing only moves elements, so the shape is returned as it came in, including unknown
  // parts.
  return {shapes[0]};
}

void axis_mirror_op::validate_node() {
  const core::element_type selection = input_element_type(1);
  if (mask_mode()) {
    INFERIUM_NODE_CHECK(*this, selection == core::element_type_boolean, mask_type_message, selection);
  } else {
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(selection), index_type_message,
                        selection);
  }
  const std::vector<core::partial_shape> shapes =
      axis_mirror_shape_infer(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, input_element_type(0), shapes[0]);
}

bool axis_mirror_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr axis_mirror_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The count is checked first so that a wrong number of inputs is reported before the list is
  // accessed.
  check_input_count(inputs);
  return make_axis_mirror_op(inputs.at(0), inputs.at(1), mode_);
}

bool axis_mirror_op::has_evaluate() const {
  const core::element_type data = input_element_type(0);
  // A type that is not yet static is let through, since evaluate_on_host decides again from the
  // type of the actual tensor.
  if (!whole_byte_elements(data) && core::element_type_is_static(data)) return false;
  // Mask mode needs no look at the second input's type, because validation already requires it to
  // be boolean.
  return mask_mode() || core::integer_element_codes::contains(input_element_type(1));
}

bool axis_mirror_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1 && inputs.size() == 2, tensor_count_message);
  const core::element_type data_type = core::tensor_handle_element_type(inputs[0]);
  // String objects and packed elements cannot be moved as whole bytes.
  if (!whole_byte_elements(data_type)) return false;
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  const std::uint64_t rank = shape.size();
  axis_set axes;
  const core::element_type selection = core::tensor_handle_element_type(inputs[1]);
  if (mask_mode()) {
    INFERIUM_CHECK(selection == core::element_type_boolean, mask_type_message, selection);
    const std::uint64_t count = core::tensor_handle_element_count(inputs[1]);
    const auto* mask = static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[1], selection));
    for (std::uint64_t i = 0; i < count; ++i) {
      // Any non-zero byte selects its position as an axis, so a mask of 0, 1, 0 mirrors axis 1
      // only.
      if (mask[i] == 0) continue;
      // The rank or the mask length may have been unknown during validation, so each selected
      // position is tested against the real rank; otherwise the copy would be given an axis the
      // data does not have.
      INFERIUM_NODE_CHECK(*this, i < rank, mask_entry_message, i, " of ", rank);
      axes.insert(static_cast<std::int64_t>(i));
    }
  } else {
    if (!core::integer_element_codes::contains(selection)) return false;
    // Indices are normalized against the actual rank, so -1 on data of rank 3 becomes axis 2. The
    // result then has the same form as in mask mode, and both share the copy below.
    for (std::uint64_t a : graph::normalized_axis_set_from_tensor(
             inputs[1], core::dimension_from_length(static_cast<std::int64_t>(rank)), this)) {
      // Axis 0 passes the range rule at every rank, but a scalar has no axis to mirror.
      INFERIUM_NODE_CHECK(*this, a < rank, evaluated_axis_message, a, " of ", rank);
      axes.insert(static_cast<std::int64_t>(a));
    }
  }
  core::tensor_handle_set_shape(outputs[0], shape);
  // The copy is told only one element size, that of the data, so the output must have the same
  // type before any bytes are written.
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == data_type, output_type_message);
  // Input and output share one shape, hence the repeated argument. Rows 1, 2, 3 and 4, 5, 6
  // mirrored along axis 1 become 3, 2, 1 and 6, 5, 4. With no axis selected, the elements keep
  // their order.
  reverse_copy(core::tensor_handle_data(inputs[0]), core::tensor_handle_data(outputs[0]), shape, shape, axes,
               core::element_type_byte_size(data_type));
  return true;
}

std::shared_ptr<axis_mirror_op> make_axis_mirror_op(const graph::output_port& data,
                                                    const graph::output_port& axes, axis_mirror_mode mode) {
  return std::make_shared<axis_mirror_op>(data, axes, mode);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(axis_mirror_op, inferium::ops::axis_mirror_op)
