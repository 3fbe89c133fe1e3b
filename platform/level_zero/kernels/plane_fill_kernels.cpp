// Small kernels over single-channel float planes: filling a plane tile by tile. Besides clearing
// planes they show a launch's coverage: each work-group fills exactly the tile it covers.

#include <algorithm>

#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

constexpr std::uint32_t fill_tile_width = 8;
constexpr std::uint32_t fill_tile_height = 8;

// Arguments: 0 plane address (8), 1 width (4), 2 height (4), 3 value (float, 4). Each group writes
// the value into its tile, clipped to the plane.
void fill_plane_f32(const kernel_arguments& arguments, const work_group_position& group) {
  auto* plane = arguments.pointer<float>(0);
  const auto width = arguments.get<std::uint32_t>(1);
  const auto height = arguments.get<std::uint32_t>(2);
  const auto value = arguments.get<float>(3);
  if (plane == nullptr) return;
  const std::uint64_t x0 = std::uint64_t{group.x} * group.tile_width;
  const std::uint64_t y0 = std::uint64_t{group.y} * group.tile_height;
  const std::uint64_t x1 = std::min<std::uint64_t>(x0 + group.tile_width, width);
  const std::uint64_t y1 = std::min<std::uint64_t>(y0 + group.tile_height, height);
  for (std::uint64_t y = y0; y < y1; ++y) {
    for (std::uint64_t x = x0; x < x1; ++x) plane[y * width + x] = value;
  }
}

const kernel_registration fill_registration{
    kernel_definition{"fill_plane_f32", {8, 4, 4, 4}, fill_tile_width, fill_tile_height, fill_plane_f32}};

}  // namespace
}  // namespace inferium::platform::ze_host
