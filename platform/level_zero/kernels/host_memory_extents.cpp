#include "platform/level_zero/kernels/host_memory_extents.hpp"

#include <mutex>
#include <unordered_map>

#include "platform/level_zero/level_zero_extensions.h"

namespace inferium::platform::ze_host {
namespace {

std::mutex& extents_mutex() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<const void*, memory_extent>& extents() {
  static std::unordered_map<const void*, memory_extent> described;
  return described;
}

}  // namespace

std::optional<memory_extent> extent_of_memory(const void* address) {
  if (address == nullptr) return std::nullopt;
  std::lock_guard lock(extents_mutex());
  const auto found = extents().find(address);
  if (found == extents().end()) return std::nullopt;
  return found->second;
}

}  // namespace inferium::platform::ze_host

extern "C" {

ZE_APIEXPORT void zeHostDescribeMemory(const void* address, uint64_t rows, uint64_t width,
                                       uint32_t element_size, uint64_t row_pitch) {
  using namespace inferium::platform::ze_host;
  if (address == nullptr) return;
  std::lock_guard lock(extents_mutex());
  // A description that cannot hold its rows describes nothing.
  if (element_size == 0 || row_pitch < width * element_size) {
    extents().erase(address);
    return;
  }
  extents()[address] = memory_extent{rows, width, element_size, row_pitch};
}

ZE_APIEXPORT void zeHostForgetMemory(const void* address) {
  using namespace inferium::platform::ze_host;
  std::lock_guard lock(extents_mutex());
  extents().erase(address);
}

}  // extern "C"
