/*
 * Produces the shape of an input as a one-dimensional tensor, using the input's shape and never
 * its element data. One writer stores the lengths for evaluation, for bounds and for constant
 * folding, and it refuses output types other than the four integer types. With a dynamic input
 * shape, the node can still report lower and upper bounds and symbols per dimension, provided the
 * rank is known.
 */
#include "inferium/ops/shape/shape_of_op_base.hpp"

#include <cstring>
#include <limits>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_default_behaviour.hpp"

namespace inferium::ops {

namespace {

// Held as 64 bits so that it compares directly with the 64-bit bounds.
constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();

bool shape_value_type(core::element_type type) {
  switch (type.id()) {
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u32:
    case core::element_code::u64:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool write_shape_values(const core::tensor_handle& tensor, const core::static_shape& lengths) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  // Returns before the tensor is touched, so a refused type leaves its shape and data as they
  // were.
  if (!shape_value_type(type)) return false;
  core::tensor_handle_set_shape(tensor, {lengths.size()});
  // Fetched after the shape is set, since resizing may change where the data lies.
  void* data = core::tensor_handle_data(tensor);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (core::element_type_byte_size(type) == 4) {
      // Signed and unsigned types of one width share the same bytes for lengths in their common
      // range, so the width alone selects the branch. Shape {2,3,4} as i64 fills offsets 0, 8 and
      // 16.
      const auto v = static_cast<std::uint32_t>(lengths[i]);
      std::memcpy(static_cast<std::uint8_t*>(data) + 4 * i, &v, 4);
    } else {
      const std::uint64_t v = lengths[i];
      std::memcpy(static_cast<std::uint8_t*>(data) + 8 * i, &v, 8);
    }
  }
  return true;
}

void shape_of_op_base::set_shape_output(core::element_type type) {
  set_input_flag_b(0, false);
  // The output has one dimension, whose length is the input's rank: {2,?,4} gives {3}, and an
  // unknown rank gives an unknown length.
  set_output_type(
      0, type, core::partial_shape_from_dimension_list({core::partial_shape_rank(input_partial_shape(0))}));
}

bool shape_of_op_base::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 1, "shape-of evaluation takes exactly one input tensor");
  INFERIUM_CHECK(outputs.size() == 1, "shape-of evaluation writes exactly one output tensor");
  return write_shape_values(outputs[0], core::tensor_handle_shape(inputs[0]));
}

// Uses the same type test as the writer, so the answer agrees with what evaluation can store.
bool shape_of_op_base::has_evaluate() const { return shape_value_type(output_element_type(0)); }

bool shape_of_op_base::bound(graph::tensor_list& outputs, bool upper) const {
  INFERIUM_CHECK(outputs.size() == 1, "shape-of bounds are written into exactly one output tensor");
  const core::partial_shape& shape = input_partial_shape(0);
  // Without a rank, even the number of values to write is unknown.
  if (!core::partial_shape_rank_is_static(shape)) return false;
  const std::vector<std::int64_t> bounds =
      upper ? core::partial_shape_upper_bounds(shape) : core::partial_shape_lower_bounds(shape);
  core::static_shape lengths(bounds.begin(), bounds.end());
  const bool written = write_shape_values(outputs[0], lengths);
  // A signed 32-bit output cannot hold bounds from 2^31 - 1 on: they read as 2^31 - 1 (upper) or 0.
  if (written && core::tensor_handle_element_type(outputs[0]) == core::element_type_i32) {
    auto* out = static_cast<std::int32_t*>(core::tensor_handle_data(outputs[0]));
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      // The test reads the 64-bit bounds because the stored values have already lost their high
      // bits: 2^32 + 5 would read back as a plausible 5. Zero remains a valid lower bound for any
      // length.
      if (bounds[i] >= i32_max) out[i] = upper ? static_cast<std::int32_t>(i32_max) : 0;
    }
  }
  return written;
}

bool shape_of_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  return bound(outputs, false);
}
bool shape_of_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  return bound(outputs, true);
}

bool shape_of_op_base::compute_value_symbols(graph::symbol_lists& symbols) const {
  const core::partial_shape& shape = input_partial_shape(0);
  INFERIUM_CHECK(core::partial_shape_rank_is_static(shape), "value symbols of a shape need its rank");
  if (symbols.empty()) symbols.resize(1);
  std::vector<core::symbol_ref>& list = symbols[0];
  list.clear();
  list.reserve(core::partial_shape_static_rank(shape));
  bool any = false;
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    // Dimensions without a symbol still add a null entry, which keeps list positions equal to axis
    // positions. The result is true only if at least one symbol is present.
    list.push_back(core::dimension_symbol(d));
    any = any || list.back() != nullptr;
  }
  return any;
}

bool shape_of_op_base::can_fold_constants(const graph::output_port_list& inputs) const {
  if (graph::node_folding_disabled(this)) return false;
  const core::partial_shape& shape = inputs.empty() ? input_partial_shape(0) : inputs[0].partial_shape();
  // Only the shape has to be static; the input itself need not be a constant.
  return core::partial_shape_is_static(shape);
}

bool shape_of_op_base::fold_constants(graph::output_port_list& outputs,
                                      const graph::output_port_list& inputs) {
  if (!can_fold_constants(inputs)) return false;
  // Must pick the shape in the same way as can_fold_constants, which has just confirmed that this
  // one is static.
  const core::partial_shape& shape = inputs.empty() ? input_partial_shape(0) : inputs[0].partial_shape();
  const core::static_shape lengths = core::partial_shape_to_lengths(shape);
  core::tensor_handle value =
      core::tensor_handle_allocate(output_element_type(0), {lengths.size()}, core::make_default_allocator());
  // On failure the caller's output list has not been changed yet.
  if (!write_shape_values(value, lengths)) return false;
  auto constant = std::make_shared<graph::constant_node>(value);
  if (outputs.empty()) outputs.resize(1);
  outputs[0] = constant->output_port(0);
  return true;
}

}  // namespace inferium::ops
