/*
 * Answers the small questions that pattern matchers ask of a graph: who reads a node, where an
 * operand comes from, and whether a constant has a shape and type a kernel can use. The queries on
 * constants go through f32_constant_input and then check the count or shape before they read any
 * data. A refusal comes back as false, null, -1, nullopt or an unset handle, so a matcher can give
 * up on the pattern without an exception.
 */
#include "inferium/compute/plan/node_queries.hpp"

#include <cmath>
#include <set>

#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::compute {

bool is_f32_static(const graph::node_base& node) {
  return node.output_count() == 1 && node.output_element_type(0) == core::element_type_f32 &&
         core::partial_shape_is_static(node.output_partial_shape(0));
}

// The round trip through float must give the same double: 0.5 passes, 0.1 does not. Infinity would
// survive the trip, so it is refused by the finite test.
bool exact_in_float(double value) {
  return std::isfinite(value) && static_cast<double>(static_cast<float>(value)) == value;
}

// Shapes are aligned at their last axes. For an output {1, 64, 56, 56} and channel axis 1, a
// constant {64, 1, 1} has shift 1, so its 64 meets axis 1 and passes; a plain {64} meets axis 3
// and fails. A constant of ones passes too.
bool per_channel(const core::static_shape& constant, const core::static_shape& out,
                 std::size_t channel_axis) {
  if (out.size() < 2 || constant.size() > out.size()) return false;
  const std::size_t shift = out.size() - constant.size();
  for (std::size_t i = 0; i < constant.size(); ++i) {
    const std::size_t axis = shift + i;
    if (constant[i] != 1 && !(axis == channel_axis && constant[i] == out[channel_axis])) return false;
  }
  return true;
}

core::tensor_handle f32_constant_input(const graph::node_base& node, std::uint64_t index) {
  auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(index));
  if (constant == nullptr) return {};
  core::tensor_handle t = constant->as_tensor();
  if (!core::handle_is_set(t) || core::tensor_handle_element_type(t) != core::element_type_f32) return {};
  return t;
}

// Goes by element count and not by rank, so a constant of shape {1, 1, 1} counts as a scalar.
std::optional<double> scalar_input(const graph::node_base& node, std::uint64_t index) {
  const core::tensor_handle t = f32_constant_input(node, index);
  if (!core::handle_is_set(t) || core::tensor_handle_element_count(t) != 1) return std::nullopt;
  return static_cast<double>(*static_cast<const float*>(core::tensor_handle_data(t)));
}

// The tolerance is relative: for a wanted 0.5 it is 5e-7, and for a wanted 0 only an exact zero
// matches.
bool near(std::optional<double> value, double wanted) {
  return value && std::fabs(*value - wanted) <= 1e-6 * std::fabs(wanted);
}

const graph::node_base* only_reader(const graph::node_base& node) {
  const std::set<graph::input_port> readers = node.output_target_inputs(0);
  if (readers.size() != 1) return nullptr;
  const graph::node_base* next = readers.begin()->node();
  if (next == nullptr || dynamic_cast<const graph::result_node*>(next) != nullptr) return nullptr;
  return next;
}

bool read_by_model_output(const graph::node_base& node) {
  for (const graph::input_port& reader : node.output_target_inputs(0))
    if (dynamic_cast<const graph::result_node*>(reader.node()) != nullptr) return true;
  return false;
}

graph::output_port source_port(const graph::node_base& node, std::uint64_t i) {
  return node.input_source_node(i)->output_port(node.input_source(i).index());
}

bool gives_same_output(const graph::node_base& made, const graph::node_base& node) {
  return made.output_element_type(0) == node.output_element_type(0) &&
         core::partial_shape_equal(made.output_partial_shape(0), node.output_partial_shape(0));
}

// Only nodes of two inputs qualify, so a caller can take 1 minus the result as the other operand.
// When both inputs read the source, the result is 0.
int input_reading(const graph::node_base& node, const graph::node_base* source) {
  if (node.input_count() != 2) return -1;
  for (std::uint64_t i = 0; i < 2; ++i) {
    if (node.input_source_node_ptr(i) == source && node.input_source(i).index() == 0)
      return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::vector<float>> column_values(const graph::node_base& node, std::uint64_t index,
                                                std::uint64_t columns) {
  const core::tensor_handle t = f32_constant_input(node, index);
  if (!core::handle_is_set(t)) return std::nullopt;
  const core::static_shape& lengths = core::tensor_handle_shape(t);
  const std::uint64_t count = core::tensor_handle_element_count(t);
  if (count != 1 && count != columns) return std::nullopt;
  // Only the last axis may be longer than 1: for 8 columns {1, 8} passes, while {8, 1} has the
  // right count but is refused here.
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
    if (lengths[i] != 1) return std::nullopt;
  }
  const float* values = static_cast<const float*>(core::tensor_handle_data(t));
  std::vector<float> spread(columns);
  for (std::uint64_t c = 0; c < columns; ++c) spread[c] = values[count == 1 ? 0 : c];
  return spread;
}

std::optional<std::vector<std::int64_t>> integer_input(const graph::node_base& node, std::uint64_t index) {
  return dnnl_other::constant_integers(node, index);
}

// The data is indexed as one contiguous run, hence the dense test. per_channel leaves a count of
// either 1, repeated for each channel, or shape[1], and refuses shapes without an axis 1.
std::optional<std::vector<float>> channel_values(const graph::node_base& node, std::uint64_t index,
                                                 const core::static_shape& shape) {
  const core::tensor_handle t = f32_constant_input(node, index);
  if (!core::handle_is_set(t) || !core::tensor_handle_is_dense(t) ||
      !per_channel(core::tensor_handle_shape(t), shape, 1))
    return std::nullopt;
  const std::uint64_t count = core::tensor_handle_element_count(t);
  const float* values = static_cast<const float*>(core::tensor_handle_data(t));
  std::vector<float> spread(shape[1]);
  for (std::uint64_t c = 0; c < shape[1]; ++c) spread[c] = values[count == 1 ? 0 : c];
  return spread;
}

}  // namespace inferium::compute
