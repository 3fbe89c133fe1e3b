#pragma once
// The search behind the distinct-elements operation: one position record per element (flattened)
// or per slice along an axis, sorted stably by value when asked, then grouped into distinct
// entries. Each entry keeps the position of its first member and its member count; each record
// learns the number of its entry (its inverse index). Floating values compare with -0 equal to +0;
// in the sorted search NaN orders after every number and all NaNs form one entry, in the unsorted
// search every NaN opens an entry of its own.

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

struct INFERIUM_API position_record {
  std::int32_t position = 0;        // flat element index, or slice index along the axis
  std::int32_t inverse_index = -1;  // number of the entry the record belongs to
  std::int32_t count = 1;           // on an entry: its number of members
  std::int32_t mode_tag = 0;        // 0 element record, 1 slice record
};

struct INFERIUM_API distinct_search_result {
  std::vector<position_record> records;  // in search order, each with its inverse index
  std::vector<position_record> entries;  // in the order they were opened
};

// The largest number of records the 32-bit positions can hold.
inline constexpr std::uint64_t distinct_record_limit = 0x7fffffff;

// n records with positions 0 to n-1, inverse index -1, count 1 and the tag.
INFERIUM_API std::vector<position_record> make_position_records(std::uint64_t n, std::int32_t mode_tag);

// Runs the search over `data` of `type` with `shape`. Boolean data compares as signed bytes; the
// 16-bit floats as 32-bit floats. Other types are an unsupported-type error; a present axis outside
// the shape's rank, and more records than the 32-bit positions hold, are check failures.
INFERIUM_API distinct_search_result dispatch_distinct_search(core::element_type type, const void* data,
                                                             const core::static_shape& shape,
                                                             std::optional<std::int64_t> axis, bool sorted);

// The values, entry and inverse shapes of a search result.
struct INFERIUM_API distinct_shapes {
  core::static_shape values;
  core::static_shape entries;
  core::static_shape inverse;
};
INFERIUM_API distinct_shapes distinct_output_shapes(const distinct_search_result& result,
                                                    const core::static_shape& shape,
                                                    std::optional<std::int64_t> axis);

}  // namespace inferium::ops
