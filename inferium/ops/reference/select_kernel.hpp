#pragma once
// Element-wise choice between two value inputs by a condition, all three broadcast under one
// specification: out = then where the condition byte is non-zero, else otherwise. One member per
// element width (floats move as integers of their width, which copies their bits unchanged).
//
// Kind none walks the condition's element count; right-aligned broadcasting walks the broadcast
// shape of all three inputs; axis-aligned broadcasting walks the then input's shape, with the
// condition and the else input each aligned to it from the axis.

#include <cstdint>

#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

struct select_shapes {
  const shape_lengths& condition;
  const shape_lengths& then_values;
  const shape_lengths& else_values;
};

void select_kernel(const std::uint8_t* condition, const std::uint8_t* then_values,
                   const std::uint8_t* else_values, std::uint8_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec);
void select_kernel(const std::uint8_t* condition, const std::uint16_t* then_values,
                   const std::uint16_t* else_values, std::uint16_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec);
void select_kernel(const std::uint8_t* condition, const std::uint32_t* then_values,
                   const std::uint32_t* else_values, std::uint32_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec);
void select_kernel(const std::uint8_t* condition, const std::uint64_t* then_values,
                   const std::uint64_t* else_values, std::uint64_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec);

}  // namespace inferium::ops
