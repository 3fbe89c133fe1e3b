#pragma once
// The two enumerations of windowed operations: how paddings are chosen (names: enum_names_s20 of
// the core) and how the output length is rounded (names: enum_names_s16 of the core).

#include <cstdint>

namespace inferium::ops {

// 0 explicit paddings; 1 and 2 paddings derived from the input size so that the output keeps it
// (1 gives the larger half of an odd total to the beginning, 2 to the end); 3 no padding.
enum class padding_mode : std::int32_t { explicit_pads = 0, same_upper = 1, same_lower = 2, valid = 3 };

// 0 round the output length down, 1 up, 2 up unless the last window would start in the end padding.
enum class pool_rounding_type : std::int32_t { floor = 0, ceil = 1, ceil_trunc = 2 };

}  // namespace inferium::ops
