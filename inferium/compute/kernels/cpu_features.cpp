/*
 * The first call sets the switch from the processor and environment; later calls return the same
 * atomic.
 */
#include "inferium/compute/kernels/cpu_features.hpp"

#include <cstdlib>
#include <cstring>

namespace inferium::compute {

std::atomic<bool>& avx512_switch() {
  static std::atomic<bool> on{[] {
    const char* text = std::getenv("INFERIUM_AVX512");
    // Only the exact text "0" turns it off; "00", "false" or an empty value does not.
    return __builtin_cpu_supports("avx512f") && (text == nullptr || std::strcmp(text, "0") != 0);
  }()};
  return on;
}

}  // namespace inferium::compute
