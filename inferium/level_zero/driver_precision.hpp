#pragma once
// The precision numbers with which the driver's graph-argument records describe the elements of
// an argument, and the one table that ties each of them to the engine's element code. Reading the
// driver's records goes from precision to element code; checking a descriptor against a record
// goes from element code to precision.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "inferium/core/element_type.hpp"

namespace inferium::level_zero {

// The driver's precision numbers, as the graph-argument records carry them.
enum class driver_precision : std::uint32_t {
  unknown = 0,
  fp32 = 1,
  fp16 = 2,
  uint16 = 3,
  uint8 = 4,
  int32 = 5,
  int16 = 6,
  int8 = 7,
  bin = 8,  // one bit an element
  bf16 = 9,
  uint32 = 10,
  uint4 = 11,
  int4 = 12,
  dynamic = 13,
  boolean = 14,
  fp64 = 15,
  uint64 = 16,
  int64 = 17,
};

struct driver_precision_row {
  driver_precision precision;
  core::element_code code;
  // False for a precision the driver may report but that no descriptor is checked against: an
  // element type of that code has no driver precision, so it never matches a record.
  bool two_way;
};

// Every precision the driver reports, beside the element code it stands for. A precision outside
// the table is the undefined element type; an element code outside it (or on a one-way row) has
// the unknown precision.
inline constexpr driver_precision_row driver_precision_table[] = {
    {driver_precision::fp32, core::element_code::f32, true},
    {driver_precision::fp16, core::element_code::f16, true},
    {driver_precision::uint16, core::element_code::u16, true},
    {driver_precision::uint8, core::element_code::u8, true},
    {driver_precision::int32, core::element_code::i32, true},
    {driver_precision::int16, core::element_code::i16, true},
    {driver_precision::int8, core::element_code::i8, true},
    {driver_precision::bin, core::element_code::u1, true},
    {driver_precision::bf16, core::element_code::bf16, true},
    {driver_precision::uint32, core::element_code::u32, true},
    {driver_precision::uint4, core::element_code::u4, true},
    {driver_precision::int4, core::element_code::i4, true},
    {driver_precision::dynamic, core::element_code::dynamic, false},
    {driver_precision::boolean, core::element_code::boolean, false},
    {driver_precision::fp64, core::element_code::f64, true},
    {driver_precision::uint64, core::element_code::u64, true},
    {driver_precision::int64, core::element_code::i64, true},
};

// Each precision and each element code stands on one row at most, so the two directions agree.
static_assert([] {
  constexpr std::size_t n = std::size(driver_precision_table);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (driver_precision_table[i].precision == driver_precision_table[j].precision) return false;
      if (driver_precision_table[i].code == driver_precision_table[j].code) return false;
    }
  }
  return true;
}());

constexpr core::element_code element_code_of_driver_precision(driver_precision precision) {
  for (const driver_precision_row& row : driver_precision_table) {
    if (row.precision == precision) return row.code;
  }
  return core::element_code::undefined;
}

constexpr driver_precision driver_precision_of_element_code(core::element_code code) {
  for (const driver_precision_row& row : driver_precision_table) {
    if (row.two_way && row.code == code) return row.precision;
  }
  return driver_precision::unknown;
}

}  // namespace inferium::level_zero
