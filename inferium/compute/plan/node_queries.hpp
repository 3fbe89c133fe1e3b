#pragma once
// Questions that the fusion matchers ask of a node and its neighbours: its value's type and shape,
// the constants it reads, and the one operation that reads it.

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute {

// Whether the node is of the operation class `T` (or one derived from it); false for null.
template <class T>
bool is_a(const graph::node_base* node) {
  return dynamic_cast<const T*>(node) != nullptr;
}

// Whether the node gives one value, of f32 and a static shape.
bool is_f32_static(const graph::node_base& node);

// Whether a clamp's end is the same number in f32, as the fused primitive takes it.
bool exact_in_float(double value);

// Whether the constant, broadcast right-aligned onto `out`, holds one value per channel (axis
// `channel_axis`) or one value for all.
bool per_channel(const core::static_shape& constant, const core::static_shape& out, std::size_t channel_axis);

// The data of input `index` when a constant of f32 gives it; an empty handle else.
core::tensor_handle f32_constant_input(const graph::node_base& node, std::uint64_t index);

// The value of a constant input that holds one f32 value (of any rank), or nullopt.
std::optional<double> scalar_input(const graph::node_base& node, std::uint64_t index);

// Whether the value is given and within a millionth of `wanted`.
bool near(std::optional<double> value, double wanted);

// The one operation that reads the node's output 0 when exactly one does (no model output).
const graph::node_base* only_reader(const graph::node_base& node);

// Whether a model output reads the node's output 0: a rewrite that replaces the node keeps it,
// since its port names that output.
bool read_by_model_output(const graph::node_base& node);

// The output port that the node's input i reads.
graph::output_port source_port(const graph::node_base& node, std::uint64_t i);

// Whether `made`, a rewrite's replacement of `node`, gives an output 0 of the same element type and
// shape.
bool gives_same_output(const graph::node_base& made, const graph::node_base& node);

// The input index of a two-input node that reads `source`'s output 0, or -1.
int input_reading(const graph::node_base& node, const graph::node_base* source);

// The values of a constant input of f32 that holds one value per column of `columns` (all its
// other lengths 1) or one value for all, spread over the columns; nullopt else.
std::optional<std::vector<float>> column_values(const graph::node_base& node, std::uint64_t index,
                                                std::uint64_t columns);

// The integers of a constant input of i32 or i64 elements; nullopt for anything else.
std::optional<std::vector<std::int64_t>> integer_input(const graph::node_base& node, std::uint64_t index);

// The per-channel values of a constant input of f32 read by a node whose output has `shape`,
// broadcast right-aligned (one value per channel of axis 1, or one for all), spread over the
// channels; nullopt else.
std::optional<std::vector<float>> channel_values(const graph::node_base& node, std::uint64_t index,
                                                 const core::static_shape& shape);

}  // namespace inferium::compute
