#pragma once
// Host conversion of a run of tensor elements from one element type to another: every pair among
// boolean, the 16-, 32- and 64-bit floats, the signed integers of 4 to 64 bits, the unsigned
// integers of 1 to 64 bits (packed 1-, 2-, 3-, 4- and 6-bit layouts included) and the E4M3/E5M2
// 8-bit floats, plus f4e2m1, nf4 and E8M0 to and from the 16- and 32-bit floats (nf4 from half
// only). Any other pair is refused and leaves the destination untouched.
//
// Packed layouts (no bit offset; element 0 at the start of the buffer):
// - 4-bit types: element 2k in the low nibble of byte k, element 2k+1 in the high nibble;
// - u1: element 8k+j is bit 7-j of byte k; u2: element 4k+j in bits 7-2j..6-2j of byte k;
// - u3: groups of 8 in 3 bytes, the low two bits in the big-endian word of bytes 3g, 3g+1 at bits
//   15-2j..14-2j, bit 2 in bit 7-j of byte 3g+2;
// - u6: groups of 4 in 3 bytes, the low four bits in that word at bits 15-4j..12-4j, bits 5..4
//   in bits 7-2j..6-2j of byte 3g+2.
// Writing a packed element replaces only its own bits.
//
// Value rules: integers wrap (two's complement, low bits kept, narrower signed sources sign
// extended, boolean read as a signed byte); floats truncate toward zero through a 32-bit signed
// integer (64-bit for i64 and u32, a split at 2^63 for u64), where NaN and values that do not fit
// give the most negative value of that width before the low bits are taken; to boolean, any
// non-zero value (NaN included) gives 1; to the 16-bit and 8-bit floats, the value is first made
// a 32-bit float (nearest) and then encoded (i32 to half is clamped to +-65504 first). NaN stays a
// NaN through the brain-float rounding.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// True when the kernels convert elements of type `from` into elements of type `to`.
bool element_conversion_supported(core::element_type from, core::element_type to);

// Converts `count` elements of `source` (read as `source_type`, without a type check) into
// `destination`, whose own element type is the target. The buffers must hold `count` elements
// (u3 and u6 in whole 3-byte groups). False, with nothing written, for an unsupported pair.
bool convert_elements(core::element_type source_type, const core::tensor_handle& source,
                      const core::tensor_handle& destination, std::uint64_t count);

// The same over raw buffers.
bool convert_element_run(core::element_type source_type, const void* source,
                         core::element_type destination_type, void* destination, std::uint64_t count);

}  // namespace inferium::ops
