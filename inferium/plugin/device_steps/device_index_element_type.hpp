#pragma once
// The integer element type of every shape, axis, index, start, stop and step constant that the
// device rewrite steps build: signed 64-bit, which holds every length and position they store and
// which reshape targets, gather axes, slice bounds and split axes all accept.

#include "inferium/core/element_type.hpp"

namespace inferium::transformations {

inline constexpr core::element_type device_index_element_type = core::element_type_i64;

}  // namespace inferium::transformations
