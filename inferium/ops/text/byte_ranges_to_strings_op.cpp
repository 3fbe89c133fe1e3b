#include "inferium/ops/text/byte_ranges_to_strings_op.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

#define INFERIUM_BYTE_RANGES_CHECK(node, shapes, cond, ...)                                      \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      ::inferium::graph::check_failure_with_input(__FILE__, __LINE__, #cond, (node), (shapes),   \
                                                  ::inferium::core::message_parts(__VA_ARGS__)); \
    }                                                                                            \
  } while (false)

}  // namespace

byte_ranges_to_strings_op::byte_ranges_to_strings_op(const graph::output_port& begins,
                                                     const graph::output_port& ends,
                                                     const graph::output_port& bytes)
    : op_base({begins, ends, bytes}) {
  run_validation();
}

void check_offsets_input(std::uint64_t k, const tensor_accessor& accessor, const graph::node_base& node,
                         const std::vector<core::partial_shape>& shapes) {
  if (!core::partial_shape_is_static(shapes[k])) return;
  const optional_value_list<std::int64_t> offsets = input_constant_values(node, k, accessor);
  if (!offsets.found || offsets.values.empty()) return;
  const std::vector<std::int64_t>& v = offsets.values;
  INFERIUM_BYTE_RANGES_CHECK(node, shapes, v.front() >= 0, "Offsets of input ", k,
                             " must not be negative, not ", v.front());
  if (core::partial_shape_is_static(shapes[2]) && core::partial_shape_static_rank(shapes[2]) == 1) {
    const std::int64_t length = core::dimension_length(core::partial_shape_at(shapes[2], 0));
    INFERIUM_BYTE_RANGES_CHECK(node, shapes, v.back() <= length, "Offsets of input ", k, " end at ", v.back(),
                               ", beyond the byte buffer of length ", length);
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    INFERIUM_BYTE_RANGES_CHECK(node, shapes, v[i] >= v[i - 1], "Offsets of input ", k,
                               " must not decrease: ", v[i], " follows ", v[i - 1]);
  }
}

std::vector<core::partial_shape> infer_byte_ranges_to_strings_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  INFERIUM_BYTE_RANGES_CHECK(node, shapes, shapes.size() == 3, "");
  check_offsets_input(0, accessor, node, shapes);
  check_offsets_input(1, accessor, node, shapes);
  INFERIUM_BYTE_RANGES_CHECK(
      node, shapes,
      core::dimension_compatible(core::partial_shape_rank(shapes[2]), core::dimension_from_length(1)),
      "The byte buffer must be one-dimensional");
  core::partial_shape result = shapes[0];
  INFERIUM_BYTE_RANGES_CHECK(node, shapes, core::partial_shape_merge_into(result, shapes[1]),
                             "The begin and end offsets must have equal shapes");
  return {result};
}

void byte_ranges_to_strings_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 3, "The operation takes three inputs, not ", input_count());
  const core::element_type begins = input_element_type(0);
  INFERIUM_NODE_CHECK(*this,
                      (begins.id() == core::element_code::i32 || begins.id() == core::element_code::i64) &&
                          input_element_type(1) == begins,
                      "Offsets must both be of one 32- or 64-bit signed integer type; begins are ", begins,
                      ", ends ", input_element_type(1));
  INFERIUM_NODE_CHECK(*this, input_element_type(2).id() == core::element_code::u8,
                      "The byte buffer must be of type u8, not ", input_element_type(2));
  const std::vector<core::partial_shape> shapes = infer_byte_ranges_to_strings_shape(
      *this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, core::element_type_string, shapes[0]);
}

graph::node_ptr byte_ranges_to_strings_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_byte_ranges_to_strings_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

std::shared_ptr<byte_ranges_to_strings_op> make_byte_ranges_to_strings_op(const graph::output_port& begins,
                                                                          const graph::output_port& ends,
                                                                          const graph::output_port& bytes) {
  return std::make_shared<byte_ranges_to_strings_op>(begins, ends, bytes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(byte_ranges_to_strings_op, inferium::ops::byte_ranges_to_strings_op)
