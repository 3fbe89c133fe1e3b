#pragma once
// An input's values read as a shape, for operations whose output shape is decided by a
// length-like input (a count of elements to keep, repetitions per axis): the caller's tensor for
// the input comes first, then a constant producer (both give a static shape whose lengths are the
// values, converted by a rule), then the value bounds of the producing output (an interval shape).
// Two rules convert the values: one rejects what is not a non-negative length, the other clamps
// negative values to 0 and rejects what lies outside the finite range of the element type.

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

// Every value must be a non-negative number below 2^63; floats truncate toward zero. NaN and values
// of 2^63 or more have no length and are rejected like negative ones: a check failure naming the
// node and the value.
struct non_negative_length_rule {
  const graph::node_base* node = nullptr;
};

// Every floating value must be finite in its own type (a check failure with the value and the
// type's range otherwise); negative values and NaN become 0, the others truncate toward zero.
// Lengths at or beyond 2^63 (large floats, unsigned 64-bit values) saturate at the largest signed
// 64-bit value instead of wrapping.
struct clamped_length_rule {};

// `count` values of `type` at `data` as lengths, in storage order. A null pointer is a check
// failure; the boolean, string, 1- to 6-bit unsigned (other than 4-bit) and 8-bit float types are
// an unsupported-type error. The 4-bit integers hold two values per byte, the even one in the low
// nibble; i4 is sign-extended, u4 and nf4 read as unsigned.
template <typename Rule>
std::vector<std::int64_t> values_to_lengths(core::element_type type, const void* data, std::uint64_t count,
                                            const Rule& rule);

template <typename Rule>
std::optional<core::partial_shape> input_values_as_shape_by_rule(const graph::node_base& node,
                                                                 std::uint64_t port,
                                                                 const tensor_accessor& accessor,
                                                                 const Rule& rule);

extern template std::vector<std::int64_t> values_to_lengths<non_negative_length_rule>(
    core::element_type, const void*, std::uint64_t, const non_negative_length_rule&);
extern template std::vector<std::int64_t> values_to_lengths<clamped_length_rule>(core::element_type,
                                                                                 const void*, std::uint64_t,
                                                                                 const clamped_length_rule&);
extern template std::optional<core::partial_shape> input_values_as_shape_by_rule<non_negative_length_rule>(
    const graph::node_base&, std::uint64_t, const tensor_accessor&, const non_negative_length_rule&);
extern template std::optional<core::partial_shape> input_values_as_shape_by_rule<clamped_length_rule>(
    const graph::node_base&, std::uint64_t, const tensor_accessor&, const clamped_length_rule&);

}  // namespace inferium::ops
