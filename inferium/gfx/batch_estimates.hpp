#pragma once
// The arithmetic of the second plugin's two batch estimates: the batch limit from the free memory
// and a program's memory needs, and the optimal batch from the device architecture, the model's
// footprint and the batch limit.

#include <compare>
#include <cstdint>
#include <map>

namespace inferium::gfx {

// Rounding base of the optimal batch: results are powers of two.
inline constexpr double batch_rounding_base = 2.0;
// Footprint parameter handed to the footprint analysis.
inline constexpr float footprint_parameter = 0.5f;
// The footprint analysis' "no result".
inline constexpr float footprint_no_result = -1.0f;
inline constexpr double optimal_batch_scale = 1.0;
inline constexpr double optimal_batch_lower_bound = 1.0;
// Concurrency with which the optimal estimate asks for the batch limit.
inline constexpr std::int32_t optimal_batch_concurrency = 1;
inline constexpr std::uint32_t optimal_batch_cap = 256;
// Batch of the memory analysis' per-batch need.
inline constexpr std::int64_t analysed_batch = 16;

struct architecture_key {
  std::uint16_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t zero = 0;
  friend auto operator<=>(const architecture_key&, const architecture_key&) = default;
};

// Architecture -> figure in units of 1024 bytes.
const std::map<architecture_key, std::uint64_t>& architecture_table();

// The concurrency asked for: -1 is the larger of 2 and the device's parallel units.
std::int32_t requested_concurrency(std::int32_t asked, std::uint32_t parallel_units);

// The free memory after a memory limit: the smaller of both; a negative result is an error.
std::int64_t limit_free_memory(std::int64_t free, std::int64_t limit);

// max(free - fixed_need, 1) / (max(batch_need / 16, 1) * concurrency); 1 when both needs are -1.
// A concurrency below 1 is a check failure, and results beyond the 32-bit range are clamped to it.
std::int32_t batch_limit_from_needs(std::int64_t free, std::int64_t fixed_need, std::int64_t batch_need,
                                    std::int32_t concurrency);

// The memory figure of the optimal estimate for a device architecture and its two factors.
std::uint64_t architecture_memory(std::uint16_t major, std::uint16_t minor, std::uint32_t factor_a,
                                  std::uint32_t factor_b);

// The smallest of: the footprint batch k (1 when the footprint has no positive result), the
// largest power of the base not above the batch limit, and 256; 0 for a batch limit of 0 (a model
// that does not fit the memory has no batch).
std::uint32_t optimal_batch_from(float footprint, std::uint32_t batch_limit);

}  // namespace inferium::gfx
