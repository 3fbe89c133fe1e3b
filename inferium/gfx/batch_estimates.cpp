/*
 * Computes batch sizes from plain numbers, without touching a device. One path turns free memory
 * and a program's needs into a batch limit; the other rounds a footprint down to a power of two
 * and holds it under that limit. Arithmetic that would leave the integer range is clamped.
 */
#include "inferium/gfx/batch_estimates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "inferium/core/errors.hpp"

namespace inferium::gfx {

const std::map<architecture_key, std::uint64_t>& architecture_table() {
  static const std::map<architecture_key, std::uint64_t> table = {
      {{12, 0, 0}, 480}, {{12, 10, 0}, 2048}, {{12, 55, 0}, 320}, {{12, 60, 0}, 512}};
  return table;
}

std::int32_t requested_concurrency(std::int32_t asked, std::uint32_t parallel_units) {
  if (asked != -1) return asked;
  const std::uint32_t units = std::max<std::uint32_t>(2, parallel_units);
  return static_cast<std::int32_t>(std::min<std::uint32_t>(units, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t limit_free_memory(std::int64_t free, std::int64_t limit) {
  const std::int64_t result = std::min(free, limit);
  if (result < 0) INFERIUM_THROW("Free device memory after the memory limit is negative");
  return result;
}

std::int32_t batch_limit_from_needs(std::int64_t free, std::int64_t fixed_need, std::int64_t batch_need,
                                    std::int32_t concurrency) {
  INFERIUM_CHECK(concurrency >= 1, "The batch limit is asked for a concurrency of ", concurrency,
                 "; a concurrency is 1 or more, or -1 for the device's own");
  // Both needs at -1 mean that there is no figure to divide by, so the answer is a single sample.
  if (fixed_need == -1 && batch_need == -1) return 1;
  std::int64_t room = 0;
  if (__builtin_sub_overflow(free, fixed_need, &room)) {
    room =
        fixed_need < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // With 1000 free, a fixed need of 200, a batch need of 160 and a concurrency of 2, the room is
  // 800, a sample takes 10 and the limit is 800 / 20 = 40. A fixed need above the free memory
  // leaves a room of 1, which mostly divides to 0.
  room = std::max<std::int64_t>(room, 1);
  const std::int64_t per_sample = std::max<std::int64_t>(batch_need / analysed_batch, 1);
  const std::int64_t streams = concurrency;
  std::int64_t divisor = 0;
  if (__builtin_mul_overflow(per_sample, streams, &divisor)) return 0;  // more than any memory holds
  const std::int64_t batches = room / divisor;
  return static_cast<std::int32_t>(std::min<std::int64_t>(batches, std::numeric_limits<std::int32_t>::max()));
}

namespace {

// Smallest power of the base not below n, for n >= 1.
double power_not_below(double n) {
  double p = 1.0;
  while (p < n) p *= batch_rounding_base;
  return p;
}

// Largest power of the base not above x, for x >= 1.
double power_not_above(double x) {
  // An infinite x would never end this loop, so the caller lets only finite footprints through.
  double p = 1.0;
  while (p * batch_rounding_base <= x) p *= batch_rounding_base;
  return p;
}

}  // namespace

std::uint64_t architecture_memory(std::uint16_t major, std::uint16_t minor, std::uint32_t factor_a,
                                  std::uint32_t factor_b) {
  const auto& table = architecture_table();
  // A minor above 255 must not be narrowed: 256 would become 0 and match another entry.
  const auto found = minor <= 0xff ? table.find({major, static_cast<std::uint8_t>(minor), 0}) : table.end();
  if (found == table.end()) {
    // Majors 1 to 9 get the smaller figure; 0 wraps to 65535 and gets the larger one.
    return static_cast<std::uint16_t>(major - 1) <= 8 ? 786432u : 1572864u;
  }
  const double n = factor_b;
  // Factors up to 4 are doubled, larger ones rounded up to a power of two: 3 gives 6, 5 gives 8.
  const double l = factor_b <= 4 ? 2.0 * n : power_not_below(n);
  const double memory = static_cast<double>(found->second) * 1024.0 * l * static_cast<double>(factor_a);
  // Converting a double of 2^64 or more to the integer type is undefined, so it is clamped first.
  if (memory >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(memory);
}

std::uint32_t optimal_batch_from(float footprint, std::uint32_t batch_limit) {
  std::uint32_t k = 1;
  // No result, a non-positive or a non-finite footprint gives no footprint batch: k stays 1.
  if (footprint != footprint_no_result && footprint > 0.0f && std::isfinite(footprint)) {
    // A footprint of 5.5 gives 4; 0.3 gives 0.25, which the lower bound raises to 1.
    const double scaled =
        footprint >= 1.0f
            ? power_not_above(footprint) * optimal_batch_scale
            : std::pow(batch_rounding_base, std::floor(std::log2(footprint))) * optimal_batch_scale;
    const double value = std::max(scaled, optimal_batch_lower_bound);
    k = value >= static_cast<double>(optimal_batch_cap) ? optimal_batch_cap
                                                        : static_cast<std::uint32_t>(value);
  }
  // A limit of 0 says that not even one sample fits the memory: no batch does.
  if (batch_limit == 0) return 0;
  // A limit of 100 counts as 64. This needs the return above, because power_not_above(0) would
  // give 1.
  const auto limit_power = static_cast<std::uint32_t>(power_not_above(static_cast<double>(batch_limit)));
  return std::min({k, limit_power, optimal_batch_cap});
}

}  // namespace inferium::gfx
