/*
 * Checks how many bytes a run of elements takes, for types narrower than a byte as well as
 * whole-byte ones, and that a total past 64 bits raises an error.
 */
#include "inferium/core/element_storage.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "inferium/core/errors.hpp"

using namespace inferium::core;

namespace inferium::ops {
namespace {

using core::element_type;

TEST(ElementStorageBytes, PackedAndGroupedSizes) {
  struct row {
    element_type type;
    std::uint64_t count, bytes;
  };
  const row rows[] = {
      {core::element_type_u3, 8, 3},
      {core::element_type_u3, 5, 3},
      {core::element_type_u3, 9, 6},
      {core::element_type_u6, 4, 3},
      {core::element_type_u6, 5, 6},
      {core::element_type_u4, 3, 2},
      {core::element_type_i4, 0, 0},
      {core::element_type_u1, 9, 2},
      {core::element_type_u2, 4, 1},
      {core::element_type_f32, 3, 12},
      {core::element_type_bf16, 7, 14},
      {core::element_type_string, 2, 64},
      {core::element_type_u64, 1, 8},
      // Exact at the top of the range: 2^64 - 1 bits round up to 2^61 bytes.
      {core::element_type_u1, std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 61},
  };
  // Three-bit elements are stored in groups of 8 per 3 bytes and six-bit ones in groups of 4 per 3
  // bytes, with a started group counted whole: 9 of u3 take 6 bytes. The u4 row only rounds up to
  // a byte, 12 bits to 2.
  for (const row& r : rows)
    EXPECT_EQ(core::element_storage_bytes(r.type, r.count), r.bytes) << r.type << " x " << r.count;
}

TEST(ElementStorageBytes, SizesBeyond64BitsAreGeneralErrors) {
  EXPECT_THROW(core::element_storage_bytes(core::element_type_f32, std::uint64_t{1} << 62),
               core::general_error);
  EXPECT_THROW(core::element_storage_bytes(core::element_type_string, std::uint64_t{1} << 59),
               core::general_error);
  // The largest f32 count that fits: 4 x (2^62 - 1) is 2^64 - 4. One more element makes 2^64
  // bytes.
  EXPECT_EQ(core::element_storage_bytes(core::element_type_f32, (std::uint64_t{1} << 62) - 1),
            std::numeric_limits<std::uint64_t>::max() - 3);
}

}  // namespace
}  // namespace inferium::ops
