#include "inferium/ops/shape/equal_split_op.hpp"

#include <cmath>
#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/packed_elements.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/block_copy.hpp"

namespace inferium::ops {

namespace {

// One interval bound divided by the part count, truncated. Exact integer division: a single
// precision product would move bounds above 2^24 off their quotient.
std::int64_t divided_bound(std::int64_t bound, std::uint64_t n) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(bound) / n);
}

void check_part_count(const equal_split_op& node) {
  INFERIUM_NODE_CHECK(node, node.part_count() != 0, "A split needs at least one part, not ",
                      node.part_count());
  INFERIUM_NODE_CHECK(node, node.part_count() <= equal_split_part_limit, "A split into ", node.part_count(),
                      " parts exceeds the limit of ", equal_split_part_limit, " parts");
}

// Element types whose values move as whole bytes.
bool whole_byte_type(core::element_type type) {
  return type != core::element_type_string && type.id() != core::element_code::undefined &&
         type.id() != core::element_code::dynamic && core::element_type_bit_width(type) % 8 == 0;
}

bool splittable_type(core::element_type type) {
  return whole_byte_type(type) || graph::element_type_is_packed(type);
}

// Several elements share a byte in the packed types, so their parts are cut element by element in
// the type's own bit layout. Each destination is cleared first, so that the unused bits of its last
// byte are zero.
template <int Width>
void split_packed_parts(const void* source, const core::static_shape& shape, std::uint64_t axis,
                        std::uint64_t part_count, const graph::tensor_list& outputs) {
  std::uint64_t outer = 1;
  std::uint64_t inner = 1;
  for (std::uint64_t a = 0; a < axis; ++a) outer *= shape[a];
  for (std::uint64_t a = axis + 1; a < shape.size(); ++a) inner *= shape[a];
  const std::uint64_t length = shape[axis];
  const std::uint64_t part = length / part_count;
  const auto* from = static_cast<const std::uint8_t*>(source);
  for (std::uint64_t p = 0; p < part_count; ++p) {
    auto* to = static_cast<std::uint8_t*>(core::tensor_handle_data(outputs[p]));
    std::memset(to, 0, core::tensor_handle_byte_size(outputs[p]));
    std::uint64_t written = 0;
    for (std::uint64_t o = 0; o < outer; ++o) {
      const std::uint64_t first = (o * length + p * part) * inner;
      for (std::uint64_t k = 0; k < part * inner; ++k) {
        graph::packed_field_set<Width>(to, written++, graph::packed_field_get<Width>(from, first + k));
      }
    }
  }
}

void split_packed(core::element_type type, const void* source, const core::static_shape& shape,
                  std::uint64_t axis, std::uint64_t part_count, const graph::tensor_list& outputs) {
  switch (core::element_type_bit_width(type)) {
    case 1:
      return split_packed_parts<1>(source, shape, axis, part_count, outputs);
    case 2:
      return split_packed_parts<2>(source, shape, axis, part_count, outputs);
    case 3:
      return split_packed_parts<3>(source, shape, axis, part_count, outputs);
    case 4:
      return split_packed_parts<4>(source, shape, axis, part_count, outputs);
    case 6:
      return split_packed_parts<6>(source, shape, axis, part_count, outputs);
    default:
      INFERIUM_THROW("A split cannot cut elements of type ", type);
  }
}

}  // namespace

equal_split_op::equal_split_op(const graph::output_port& data, const graph::output_port& axis,
                               std::uint64_t part_count)
    : op_base({data, axis}), part_count_(part_count) {
  run_validation();
}

std::vector<core::partial_shape> infer_equal_split_shapes(
    const equal_split_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "A split takes two input shapes, not ",
                      input_shapes.size());
  check_part_count(node);
  const std::uint64_t n = node.part_count();
  INFERIUM_NODE_CHECK(
      node,
      core::dimension_compatible(core::partial_shape_rank(input_shapes[1]), core::dimension_from_length(0)),
      "The split axis must be a scalar, not of shape ", input_shapes[1]);
  const core::partial_shape& data = input_shapes[0];
  const optional_value_list<std::int64_t> axes = input_constant_values(node, 1, accessor);
  core::partial_shape part = data;
  if (axes.found && core::partial_shape_rank_is_static(data)) {
    INFERIUM_NODE_CHECK(node, axes.values.size() == 1, "The split axis holds ", axes.values.size(),
                        " values where one is needed");
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(data) > 0,
                        "A scalar has no axis to split along");
    const std::int64_t axis =
        graph::normalize_axis_checked(axes.values[0], core::partial_shape_rank(data), &node);
    core::dimension& d = core::partial_shape_at_mutable(part, axis);
    if (core::dimension_is_static(d)) {
      const auto length = static_cast<std::uint64_t>(core::dimension_length(d));
      INFERIUM_NODE_CHECK(node, length % n == 0, "The split axis has length ", length,
                          ", which is not a multiple of the part count ", n);
      d = core::dimension_from_length(static_cast<std::int64_t>(length / n));
    } else {
      const std::int64_t lo = d.interval.min;
      const std::int64_t hi = d.interval.max;
      INFERIUM_NODE_CHECK(node, hi >= 0 && static_cast<std::uint64_t>(hi) >= n,
                          "The split axis has the interval ", d.interval, ", which cannot hold ", n,
                          " parts");
      const std::int64_t upper =
          hi == core::interval_unbounded ? core::interval_unbounded : divided_bound(hi, n);
      d = core::dimension_from_bounds(divided_bound(lo, n), upper);
    }
  } else {
    part = core::partial_shape_dynamic_of_rank(core::partial_shape_rank(data));
  }
  return std::vector<core::partial_shape>(n, part);
}

void equal_split_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "The split axis must be of an integral type, not ", input_element_type(1));
  check_part_count(*this);
  const std::vector<core::partial_shape> shapes =
      infer_equal_split_shapes(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  if (output_count() != part_count_) set_output_count(part_count_);
  for (std::uint64_t i = 0; i < part_count_; ++i) set_output_type(i, input_element_type(0), shapes[i]);
  set_input_flag_a(0, true);
}

bool equal_split_op::visit_attributes(core::attribute_visitor& visitor) {
  // Visited as a signed value; a negative one read back becomes a count far beyond the limit,
  // which validation refuses.
  auto value = static_cast<std::int64_t>(part_count_);
  visit_int64_attribute(visitor, equal_split_parts_name, value);
  part_count_ = static_cast<std::uint64_t>(value);
  return true;
}

graph::node_ptr equal_split_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_equal_split_op(inputs.at(0), inputs.at(1), part_count_);
}

bool equal_split_op::has_evaluate() const {
  return core::element_type_is_integral_number(input_element_type(1)) &&
         splittable_type(input_element_type(0));
}

bool equal_split_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  check_part_count(*this);
  INFERIUM_CHECK(outputs.size() == part_count_, "A split into ", part_count_, " parts writes ", part_count_,
                 " tensors, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 2, "A split reads two input tensors, not ", inputs.size());
  if (!core::element_type_is_integral_number(core::tensor_handle_element_type(inputs[1]))) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (!splittable_type(type)) return false;
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  const vector_tensor_accessor accessor(inputs);
  const std::vector<core::partial_shape> parts = infer_equal_split_shapes(*this, shapes, accessor);
  std::vector<void*> destinations;
  destinations.reserve(outputs.size());
  for (std::uint64_t i = 0; i < part_count_; ++i) {
    INFERIUM_CHECK(core::tensor_handle_element_type(outputs[i]) == type, "Split output ", i, " is of type ",
                   core::tensor_handle_element_type(outputs[i]), " where the data is of type ", type);
    core::tensor_handle_set_shape(outputs[i], core::partial_shape_to_lengths(parts[i]));
    destinations.push_back(core::tensor_handle_data(outputs[i]));
  }
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  const std::int64_t axis = graph::normalize_axis_value(tensor_int64_values(inputs[1]).at(0),
                                                        static_cast<std::int64_t>(data_shape.size()));
  if (whole_byte_type(type)) {
    split_copy(core::tensor_handle_data(inputs[0]), data_shape, core::element_type_byte_size(type),
               static_cast<std::uint64_t>(axis), part_count_, destinations);
  } else {
    split_packed(type, core::tensor_handle_data(inputs[0]), data_shape, static_cast<std::uint64_t>(axis),
                 part_count_, outputs);
  }
  return true;
}

bool equal_split_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  INFERIUM_CHECK(symbols.size() == part_count_, "A split into ", part_count_, " parts has ", part_count_,
                 " symbol lists, not ", symbols.size());
  return graph::inputs_have_exact_values(*this, 1, 1) && graph::propagate_value_symbols(*this, {0}, symbols);
}

std::shared_ptr<equal_split_op> make_equal_split_op(const graph::output_port& data,
                                                    const graph::output_port& axis,
                                                    std::uint64_t part_count) {
  return std::make_shared<equal_split_op>(data, axis, part_count);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(equal_split_op, inferium::ops::equal_split_op)
