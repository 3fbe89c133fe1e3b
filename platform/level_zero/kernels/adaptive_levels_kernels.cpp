// The kernel of the adaptive-levels unit: 16-bit frames of 12-bit values mapped through the level
// engine's 128-entry curve (one entry per 32 input values, interpolated linearly) into an output
// frame with a margin (one row above and below, eight columns left and right, left as they are),
// and two 8-bit planes: P the value scaled by its channel's reciprocal (channel = value / 128, the
// 32 channels of the engine), Q the auxiliary frame's value / 16.

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

using u16 = std::uint16_t;
using u8 = std::uint8_t;

// Arguments: 0 X, 1 Z, 2 Y, 3 P, 4 Q, 5 reciprocals (32 int32), 6 and 7 the engine's slopes and
// breakpoints (unused here), 8 the address of the curve (128 int32), 9 width, 10 height. The launch
// covers P in 16 x 4 tiles.
void levels_curve_tile(const kernel_arguments& a, const work_group_position& g) {
  const u16* input = a.pointer<const u16>(0);
  u16* output = a.pointer<u16>(1);
  const u16* aux = a.pointer<const u16>(2);
  u8* scaled = a.pointer<u8>(3);
  u8* aux_plane = a.pointer<u8>(4);
  const auto reciprocals = a.get<std::array<std::int32_t, 32>>(5);
  const auto* curve = reinterpret_cast<const std::int32_t*>(a.get<std::uint64_t>(8));
  const std::uint64_t width = a.get<std::uint32_t>(9), height = a.get<std::uint32_t>(10);
  if (!input || !output || !aux || !scaled || !aux_plane || !curve) return;
  const std::uint64_t out_width = width + 16;
  const std::uint64_t y0 = std::uint64_t{g.y} * 4, x0 = std::uint64_t{g.x} * 16;
  for (std::uint64_t y = y0; y < std::min(height, y0 + 4); ++y) {
    for (std::uint64_t x = x0; x < std::min(width, x0 + 16); ++x) {
      const std::int64_t v = std::min<std::int64_t>(input[y * width + x], 4095);
      const std::int64_t i = v >> 5;
      const std::int64_t next = i + 1 < 128 ? curve[i + 1] : curve[127];
      const std::int64_t mapped = curve[i] + (((next - curve[i]) * (v & 31)) >> 5);
      output[(y + 1) * out_width + x + 8] = static_cast<u16>(std::clamp<std::int64_t>(mapped, 0, 65535));
      const std::int64_t r = reciprocals[static_cast<std::size_t>(v >> 7)];
      scaled[y * width + x] = static_cast<u8>(std::clamp<std::int64_t>((v * r) >> 16, 0, 255));
      aux_plane[y * width + x] = static_cast<u8>(std::min<std::int64_t>(aux[y * width + x] >> 4, 255));
    }
  }
}

const kernel_registration levels_registration{kernel_definition{
    "levels_curve_map_tiles", {8, 8, 8, 8, 8, 128, 128, 128, 8, 4, 4}, 16, 4, levels_curve_tile}};

}  // namespace
}  // namespace inferium::platform::ze_host
