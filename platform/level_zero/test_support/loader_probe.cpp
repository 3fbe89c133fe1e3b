// Asks the back-end for its Level Zero entry-point table twice and prints one line per attempt:
// "loaded" or "failed: <error text>". Exits with 0 when it ran both attempts.

#include <cstdio>
#include <exception>

#include "inferium/level_zero/level_zero_api.hpp"

int main() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      inferium::level_zero::level_zero_api();
      std::printf("loaded\n");
    } catch (const std::exception& error) {
      std::printf("failed: %s\n", error.what());
    }
  }
  return 0;
}
