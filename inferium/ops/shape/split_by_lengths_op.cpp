/*
 * Works out the piece shapes of a split and copies the pieces out of host tensors. Validation and
 * evaluation share one inference function; validation accepts unknown values and settles for
 * dynamic dimensions, while evaluation supplies the tensors themselves through an accessor. The
 * number of outputs follows from the shape of the lengths input, not from its values, so it can be
 * known before the lengths are. Evaluation sizes the outputs from the inferred pieces and then
 * slides a window along the split axis, one piece after another.
 */
#include "inferium/ops/shape/split_by_lengths_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/slice_reverse_copy.hpp"

namespace inferium::ops {

namespace {

// Outputs are made one per length entry; a count beyond this is refused before any is made.
constexpr std::uint64_t piece_limit = std::uint64_t{1} << 16;

// The type identity tests come first, so the bit width is asked for only on a concrete numeric
// type.
bool whole_byte_type(core::element_type type) {
  return type != core::element_type_string && type.id() != core::element_code::undefined &&
         type.id() != core::element_code::dynamic && core::element_type_bit_width(type) % 8 == 0;
}

}  // namespace

split_by_lengths_op::split_by_lengths_op(const graph::output_port& data, const graph::output_port& axis,
                                         const graph::output_port& lengths)
    : op_base({data, axis, lengths}) {
  run_validation();
}

// Data [10, 4] split on axis 0 by [3, -1, 2] has a known sum of 5, so the -1 becomes 10 - 5 = 5
// and the pieces are [3, 4], [5, 4] and [2, 4]. Less knowledge gives weaker shapes, in the order
// of the early returns below.
std::vector<core::partial_shape> infer_split_by_lengths_shapes(
    const split_by_lengths_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3, "A split by lengths takes three input shapes, not ",
                      input_shapes.size());
  const core::partial_shape& data = input_shapes[0];
  const core::partial_shape& axis_shape = input_shapes[1];
  const core::partial_shape& lengths_shape = input_shapes[2];
  // Compatibility rather than equality is tested, so an axis input whose shape is still dynamic
  // passes here; the count of its values is checked once they can be read.
  INFERIUM_NODE_CHECK(
      node,
      core::dimension_compatible(core::partial_shape_rank(axis_shape), core::dimension_from_length(0)) ||
          core::partial_shape_compatible(axis_shape, core::partial_shape_from_lengths({1})),
      "The split axis must be a scalar or a one-element list, not of shape ", axis_shape);
  // The entry count is the output count. While it is unknown there is nothing to return, and
  // callers have to accept an empty list.
  if (!core::partial_shape_is_static(lengths_shape)) return {};
  INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(lengths_shape) == 1,
                      "The split lengths must be a one-dimensional list, not of rank ",
                      core::partial_shape_static_rank(lengths_shape));
  const auto n = static_cast<std::uint64_t>(core::dimension_length(core::partial_shape_at(lengths_shape, 0)));
  INFERIUM_NODE_CHECK(node, n <= piece_limit, "A split into ", n, " pieces exceeds the limit of ",
                      piece_limit);
  const optional_value_list<std::int64_t> axes = input_constant_values(node, 1, accessor);
  // With the axis unknown, any dimension might be the one that is cut, so the pieces keep the
  // data's rank but none of its lengths.
  if (!axes.found || !core::partial_shape_rank_is_static(data)) {
    return std::vector<core::partial_shape>(
        n, core::partial_shape_dynamic_of_rank(core::partial_shape_rank(data)));
  }
  INFERIUM_NODE_CHECK(node, axes.values.size() == 1, "The split axis holds ", axes.values.size(),
                      " values where one is needed");
  INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(data) > 0, "A scalar has no axis to split along");
  const std::int64_t axis =
      graph::normalize_axis_checked(axes.values[0], core::partial_shape_rank(data), &node);
  const optional_value_list<std::int64_t> given = input_constant_values(node, 2, accessor);
  // The axis is known but the lengths are not: just the cut dimension becomes dynamic and the
  // others keep what the data says.
  if (!given.found) {
    core::partial_shape piece = data;
    core::partial_shape_at_mutable(piece, axis) = core::dimension{};
    return std::vector<core::partial_shape>(n, piece);
  }
  // A copy, because the -1 entry is overwritten with its resolved length further down.
  std::vector<std::int64_t> lengths = given.values;
  // The number of pieces was taken from the shape, so the values have to agree with it or outputs
  // and lengths would not pair up.
  INFERIUM_NODE_CHECK(node, lengths.size() == n, "The split lengths hold ", lengths.size(),
                      " values where their shape says ", n);
  std::int64_t sum = 0;
  // Position of the -1 entry, with -1 meaning that none has been seen. That entry is left out of
  // the sum.
  std::int64_t rest_index = -1;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    const std::int64_t v = lengths[j];
    if (v == -1) {
      INFERIUM_NODE_CHECK(node, rest_index < 0, "Only one split length may be -1, not those at ", rest_index,
                          " and ", j);
      rest_index = static_cast<std::int64_t>(j);
      continue;
    }
    INFERIUM_NODE_CHECK(node, v >= 0, "A split length must be -1 or more, not ", v);
    INFERIUM_NODE_CHECK(node, !__builtin_add_overflow(sum, v, &sum),
                        "The split lengths add up beyond 64 bits");
  }
  const core::dimension& d = core::partial_shape_at(data, axis);
  // Totals can be compared only with a fixed axis length. On a dynamic axis the -1 stays in the
  // list and lengths [3, -1] give one piece of 3 and one of dynamic length.
  if (core::dimension_is_static(d)) {
    const std::int64_t length = core::dimension_length(d);
    if (rest_index >= 0) {
      // A rest of zero is accepted: [6, 4, -1] on an axis of 10 yields an empty last piece. A sum
      // of 11 fails here, before the subtraction could produce a negative length.
      INFERIUM_NODE_CHECK(node, sum <= length, "The split lengths add up to ", sum,
                          ", which leaves nothing of ", length, " for the -1 entry");
      lengths[static_cast<std::size_t>(rest_index)] = length - sum;
      // The resolved entry now completes the axis, so the equality check shared with lists without
      // -1 holds.
      sum = length;
    }
    INFERIUM_NODE_CHECK(node, sum == length, "The split lengths add up to ", sum,
                        " where the axis has length ", length);
  }
  std::vector<core::partial_shape> result;
  result.reserve(n);
  for (std::int64_t v : lengths) {
    core::partial_shape piece = data;
    core::partial_shape_at_mutable(piece, axis) =
        v == -1 ? core::dimension{} : core::dimension_from_length(v);
    result.push_back(piece);
  }
  return result;
}

void split_by_lengths_op::validate_node() {
  for (std::uint64_t i = 0; i < input_count(); ++i) set_input_flag_b(i, true);
  const std::vector<core::partial_shape> shapes =
      infer_split_by_lengths_shapes(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  // An empty list, from a lengths shape that is not static or from zero entries, leaves the
  // present outputs as they are.
  if (output_count() != shapes.size() && !shapes.empty()) set_output_count(shapes.size());
  for (std::uint64_t j = 0; j < shapes.size(); ++j) set_output_type(j, input_element_type(0), shapes[j]);
}

graph::node_ptr split_by_lengths_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_split_by_lengths_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

bool split_by_lengths_op::has_evaluate() const {
  return core::element_type_is_integral_number(input_element_type(1)) &&
         core::element_type_is_integral_number(input_element_type(2)) &&
         whole_byte_type(input_element_type(0));
}

bool split_by_lengths_op::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 3, "A split by lengths reads three input tensors, not ", inputs.size());
  // Looks at the tensors' own types, not at those declared on the node's inputs as has_evaluate
  // does.
  if (!core::element_type_is_integral_number(core::tensor_handle_element_type(inputs[1])) ||
      !core::element_type_is_integral_number(core::tensor_handle_element_type(inputs[2]))) {
    return false;
  }
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // Packed elements share bytes, so a whole-byte box copy cannot cut them.
  if (!whole_byte_type(type)) return false;
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  const vector_tensor_accessor accessor(inputs);
  // Shapes and values both come from the tensors here, so the checks on axis, signs and sum cover
  // the data about to be copied. The window arithmetic below relies on the pieces adding up to the
  // axis length.
  const std::vector<core::partial_shape> pieces = infer_split_by_lengths_shapes(*this, shapes, accessor);
  INFERIUM_CHECK(outputs.size() == pieces.size(), "A split into ", pieces.size(), " pieces writes ",
                 pieces.size(), " tensors, not ", outputs.size());
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    INFERIUM_CHECK(core::tensor_handle_element_type(outputs[j]) == type, "Split output ", j, " is of type ",
                   core::tensor_handle_element_type(outputs[j]), " where the data is of type ", type);
    core::tensor_handle_set_shape(outputs[j], core::partial_shape_to_lengths(pieces[j]));
  }
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  // With no entries the sum is 0, which passes the check only for an axis of length 0, so there is
  // nothing to copy.
  if (pieces.empty()) return true;
  // Inference returns shapes alone, so the axis is read again; its range was already checked
  // there.
  const std::int64_t axis = graph::normalize_axis_value(tensor_int64_values(inputs[1]).at(0),
                                                        static_cast<std::int64_t>(data_shape.size()));
  const auto a = static_cast<std::size_t>(axis);
  std::vector<std::uint64_t> lower(data_shape.size(), 0);
  std::vector<std::uint64_t> upper(data_shape.begin(), data_shape.end());
  const std::vector<std::uint64_t> steps(data_shape.size(), 1);
  // The window spans the full extent of the other axes and starts empty on the split axis. Lengths
  // 3, 5 and 2 then move it over [0, 3), [3, 8) and [8, 10).
  upper[a] = 0;
  const std::uint64_t element_size = core::element_type_byte_size(type);
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    const core::static_shape& piece = core::tensor_handle_shape(outputs[j]);
    upper[a] += piece[a];
    // A zero in any dimension leaves no elements, so the copy is skipped, but the window still
    // advances for the next piece.
    bool empty = false;
    for (std::uint64_t length : piece) empty = empty || length == 0;
    if (!empty) {
      copy_strided_box(core::tensor_handle_data(inputs[0]), core::tensor_handle_data(outputs[j]), data_shape,
                       lower, upper, steps, piece, element_size);
    }
    lower[a] = upper[a];
  }
  return true;
}

std::shared_ptr<split_by_lengths_op> make_split_by_lengths_op(const graph::output_port& data,
                                                              const graph::output_port& axis,
                                                              const graph::output_port& lengths) {
  return std::make_shared<split_by_lengths_op>(data, axis, lengths);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(split_by_lengths_op, inferium::ops::split_by_lengths_op)
