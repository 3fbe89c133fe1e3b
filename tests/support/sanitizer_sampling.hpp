#pragma once
// The thread sanitizer instruments every memory access, which makes the exhaustive arithmetic scans
// (every float pattern, every axis order) run for hours. Their loops hold no threading beyond the
// split of the range, so under that sanitizer they visit a regular sample instead: every
// `exhaustive_stride`-th case. Every other build visits every case.

#include <cstdint>

namespace inferium::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr std::uint64_t exhaustive_stride = 4099;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::uint64_t exhaustive_stride = 4099;
#else
inline constexpr std::uint64_t exhaustive_stride = 1;
#endif
#else
inline constexpr std::uint64_t exhaustive_stride = 1;
#endif

// The sample stride for a scan over few cases (axis orders, shapes): a small prime, so that every
// position of the order is still varied.
inline constexpr std::uint64_t small_scan_stride = exhaustive_stride == 1 ? 1 : 29;

// Whether a sanitizer keeps shadow memory for what the program touches: reading untouched pages
// then makes the shadow's pages resident, and resident-memory figures tell nothing.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool shadow_memory_build = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool shadow_memory_build = true;
#else
inline constexpr bool shadow_memory_build = false;
#endif
#else
inline constexpr bool shadow_memory_build = false;
#endif

}  // namespace inferium::testing
