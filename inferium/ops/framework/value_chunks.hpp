#pragma once
// Reading a constant's values in place: the element readings of constant_data_as_double_values,
// handed to a visitor a chunk of at most value_chunk_length values at a time, in order, without a
// converted copy of the whole data. A test of the values (all equal, all zero, any negative) walks
// the chunks and stops at the first answer.

#include <cstdint>
#include <functional>

#include "inferium/core/element_type.hpp"

namespace inferium::ops {

inline constexpr std::uint64_t value_chunk_length = 1024;

// The walk stops when `visit` returns false; returns whether every chunk was visited. R is double,
// float, std::int64_t or std::uint64_t; an integral R reads integer element types only, as they are
// (unsigned 64-bit patterns wrap to signed). A null pointer with elements is a check failure; an
// element type without a reading is a general error.
template <typename R>
bool visit_values_in_chunks(core::element_type type, const void* data, std::uint64_t count,
                            const std::function<bool(const R*, std::uint64_t)>& visit);

}  // namespace inferium::ops
