/*
 * Computes the output shape, host values and value symbols of an operation that repeats a data
 * tensor along its axes. Construction marks input 1 and validates, which calls
 * replication_shape_infer with no tensors at hand; evaluate_on_host calls the same function with
 * the real input tensors, so both follow one shape rule. The evaluation then clamps and pads the
 * counts in step with that rule and hands the byte copying to tile_copy. Element types that do not
 * fill whole bytes are turned away before the shape work starts.
 */
#include "inferium/ops/shape/axis_replication_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/input_values_as_shape.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/block_copy.hpp"

namespace inferium::ops {

namespace {

// A width of 0 would pass the modulo test, so the undefined and dynamic types are excluded by
// code. Strings are excluded because their elements cannot be repeated as raw bytes. A 16-bit type
// passes; a 4-bit type leaves remainder 4 and fails.
bool whole_byte_type(core::element_type type) {
  return type != core::element_type_string && type.id() != core::element_code::undefined &&
         type.id() != core::element_code::dynamic && core::element_type_bit_width(type) % 8 == 0;
}

}  // namespace

axis_replication_op::axis_replication_op(const graph::output_port& data, const graph::output_port& repeats)
    : op_base({data, repeats}) {
  graph::add_input_marker_attribute(input_port(1));
  run_validation();
}

// Gives the most exact shape the inputs allow: full dimensions when the data rank and the counts
// can be read, just the rank when only the number of counts is known, and otherwise a dynamic
// shape.
std::vector<core::partial_shape> replication_shape_infer(const axis_replication_op& node,
                                                         const std::vector<core::partial_shape>& shapes,
                                                         const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "Replication takes two input shapes, not ", shapes.size());
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& counts_shape = shapes[1];
  // A counts input of unknown rank is compatible with rank 1 and passes; a known rank other than 1
  // fails.
  INFERIUM_NODE_CHECK(
      node,
      core::dimension_compatible(core::partial_shape_rank(counts_shape), core::dimension_from_length(1)),
      "The repeat counts must be a one-dimensional list, not of shape ", counts_shape);
  const std::optional<core::partial_shape> counts =
      input_values_as_shape_by_rule(node, 1, accessor, clamped_length_rule{});
  if (core::partial_shape_rank_is_static(data) && counts.has_value()) {
    const std::uint64_t r = core::partial_shape_static_rank(data);
    const std::uint64_t m = core::partial_shape_static_rank(*counts);
    // Data {2, 3} with counts {4, 1, 5} has r = 2, m = 3, n = 3 and gives {4, 2, 15}. With the
    // single count {5}, padded becomes {1, 5} and the result is {2, 15}.
    const std::uint64_t n = std::max(r, m);
    std::vector<core::dimension> padded(n - m, core::dimension_from_length(1));
    for (std::uint64_t i = 0; i < m; ++i) padded.push_back(core::partial_shape_at(*counts, i));
    std::vector<core::dimension> out;
    out.reserve(n);
    // Axes in front of the data have data length 1, so the count itself is the output length
    // there.
    for (std::uint64_t i = 0; i < n - r; ++i) out.push_back(padded[i]);
    for (std::uint64_t j = 0; j < r; ++j) {
      out.push_back(core::dimension_multiply(core::partial_shape_at(data, j), padded[n - r + j]));
    }
    return {core::partial_shape_from_dimensions(std::move(out))};
  }
  if (core::partial_shape_rank_is_static(data) && core::partial_shape_rank_is_static(counts_shape) &&
      core::partial_shape_static_rank(counts_shape) == 1 &&
      core::dimension_is_static(core::partial_shape_at(counts_shape, 0))) {
    // The length of the counts list is enough for the rank: three counts on data of rank 2 give an
    // output of rank 3 with unknown lengths.
    const auto k =
        static_cast<std::uint64_t>(core::dimension_length(core::partial_shape_at(counts_shape, 0)));
    return {core::partial_shape_dynamic_of_rank(core::dimension_from_length(
        static_cast<std::int64_t>(std::max(core::partial_shape_static_rank(data), k))))};
  }
  return {core::partial_shape_make_dynamic()};
}

void axis_replication_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_real(input_element_type(1)),
                      "Repeat counts must not be of a floating type, not ", input_element_type(1));
  const std::vector<core::partial_shape> shapes =
      replication_shape_infer(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, input_element_type(0), shapes[0]);
  set_input_flag_a(0, true);
  set_input_flag_a(1, true);
}

// Goes through the constructor, so the clone is validated against its new inputs.
graph::node_ptr axis_replication_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_axis_replication_op(inputs.at(0), inputs.at(1));
}

// Shares whole_byte_type with evaluate_on_host, so the two agree on the types that can be
// evaluated.
bool axis_replication_op::has_evaluate() const { return whole_byte_type(input_element_type(0)); }

bool axis_replication_op::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1 && inputs.size() == 2,
                 "Replication evaluates two input tensors into one output tensor");
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (!whole_byte_type(type)) return false;
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == type, "The replication output is of type ",
                 core::tensor_handle_element_type(outputs[0]), " where the data is of type ", type);
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  const vector_tensor_accessor accessor(inputs);
  const std::vector<core::partial_shape> result = replication_shape_infer(*this, shapes, accessor);
  const core::static_shape output_shape = core::partial_shape_to_lengths(result[0]);
  // The byte size is checked before the output is allocated: a wrapped size would be allocated
  // small and then written in full.
  const std::uint64_t element_size = core::element_type_byte_size(type);
  std::uint64_t bytes = element_size;
  for (std::uint64_t length : output_shape) {
    INFERIUM_NODE_CHECK(*this, !__builtin_mul_overflow(bytes, length, &bytes),
                        "The replicated output of shape ", result[0], " does not fit in memory");
  }
  std::vector<std::uint64_t> repeats;
  // Negative counts become 0 as in the shape rule; a different treatment here would make the
  // counts disagree with the output shape.
  for (std::int64_t v : tensor_int64_values(inputs[1]))
    repeats.push_back(v < 0 ? 0 : static_cast<std::uint64_t>(v));
  // The output rank is the larger of data rank and count number, so this subtraction cannot wrap.
  // Counts {5} for an output of rank 2 become {1, 5}.
  repeats.insert(repeats.begin(), output_shape.size() - repeats.size(), 1);
  core::tensor_handle_set_shape(outputs[0], output_shape);
  // A zero count makes the output empty. Its shape is already set, so the evaluation succeeds
  // without a copy.
  for (std::uint64_t r : repeats) {
    if (r == 0) return true;
  }
  tile_copy(core::tensor_handle_data(inputs[0]), core::tensor_handle_data(outputs[0]),
            core::tensor_handle_byte_size(outputs[0]), core::tensor_handle_shape(inputs[0]), output_shape,
            element_size, repeats);
  return true;
}

// Symbols are moved through the evaluation only when the counts, input 1, have exact values;
// otherwise it is not known which output element comes from which data element.
bool axis_replication_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  INFERIUM_CHECK(symbols.size() == 1, "Replication has one symbol list, not ", symbols.size());
  return graph::inputs_have_exact_values(*this, 1, 1) && graph::propagate_value_symbols(*this, {0}, symbols);
}

std::shared_ptr<axis_replication_op> make_axis_replication_op(const graph::output_port& data,
                                                              const graph::output_port& repeats) {
  return std::make_shared<axis_replication_op>(data, repeats);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(axis_replication_op, inferium::ops::axis_replication_op)
