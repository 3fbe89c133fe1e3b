#include "inferium/ops/pooling/pool_window_arithmetic.hpp"

namespace inferium::ops {

namespace {

// Whether the window after `steps` steps of stride s starts at or before the last position of
// the input with its begin padding (x + b - 1); computed without wrapping.
bool window_starts_inside(std::int64_t steps, std::uint64_t s, std::int64_t x, std::uint64_t b) {
  const __int128 start = static_cast<__int128>(steps) * static_cast<__int128>(s);
  const __int128 last = static_cast<__int128>(x) + static_cast<__int128>(b) - 1;
  return start <= last;
}

}  // namespace

core::dimension dimension_plus_one(const core::dimension& d) {
  return core::dimension_add(d, core::dimension_from_length(1));
}

core::dimension pool_ceil_keep_last_window(const core::dimension& q, std::uint64_t s,
                                           const core::dimension& x, std::uint64_t b) {
  std::int64_t lo = core::dimension_min_length(q);
  if (lo != -1 && window_starts_inside(lo, s, core::dimension_min_length(x), b)) ++lo;
  if (core::dimension_is_static(x)) return core::dimension_from_length(lo);
  if (core::dimension_max_length(x) == -1) return core::dimension_from_bounds(lo, -1);
  std::int64_t hi = core::dimension_max_length(q);
  if (hi != -1 && window_starts_inside(hi, s, core::dimension_max_length(x), b)) ++hi;
  return core::dimension_from_bounds(lo, hi);
}

}  // namespace inferium::ops
