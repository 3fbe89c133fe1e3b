// Kernels of the three-stage frame program, over 16-bit frames (pixel-format code 1) and 8-bit
// half-size planes (code 0). Half-size pixel (y, x) covers the 2 x 2 block from (2y, 2x) of the
// full-size frames; its channel is 2 * (y & 1) + (x & 1).
//
// 1. Half size: B = the rounded 2 x 2 mean of A, C = B >> shift clamped to 255.
// 2. State update: the motion m = |mean E - mean D| >> shift (at most 255) moves state F toward m
//    by p / 256 of the channel, and state G moves toward C by q / 16384.
// 3. Output: L = J + (alternative - H) * F / 256 + (G - 128), clamped to 16 bits; with the states
//    reset (F = 0, G = 128) the output is J.
//
// The launches cover their frames in whole tiles; the last row and column of tiles hold what is
// left of the frame. A full-size frame of odd size has one more row or column than twice the half
// size: the first two kernels leave it out and the output reads the states of the last half-size
// pixel for it. The rows of a frame whose memory the runtime knows (zeHostDescribeMemory) are read
// at their pitch; otherwise a full-size row is twice the half size.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/level_zero/kernels/host_memory_extents.hpp"
#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

using channel4 = std::array<std::int32_t, 4>;
using u16 = std::uint16_t;
using u8 = std::uint8_t;

inline int channel_of(std::uint64_t y, std::uint64_t x) { return static_cast<int>(2 * (y & 1) + (x & 1)); }

inline int shift_of(std::int32_t v) { return std::clamp(v, 0, 15); }

// The extent that a remainder argument fixes: the value congruent to `remainder` modulo `modulus`
// that lies in (top - modulus, top].
std::uint64_t extent_from_remainder(std::uint64_t top, std::int64_t remainder, std::uint64_t modulus) {
  const std::int64_t diff = (static_cast<std::int64_t>(top) - remainder) % static_cast<std::int64_t>(modulus);
  const std::uint64_t back =
      static_cast<std::uint64_t>(diff < 0 ? diff + static_cast<std::int64_t>(modulus) : diff);
  return back > top ? 0 : top - back;
}

// The row pitch (elements) of a full-size frame over a half size of height x width: the described
// memory's, or twice the width. Zero when the described memory cannot hold the 2 x 2 blocks.
std::uint64_t full_size_pitch(const void* frame, std::uint64_t height, std::uint64_t width) {
  const std::optional<memory_extent> extent = extent_of_memory(frame);
  if (!extent) return 2 * width;
  if (extent->element_size != sizeof(u16) || extent->rows < 2 * height || extent->width < 2 * width) return 0;
  return extent->pitch_elements();
}

// First kernel. Arguments: 0 A, 1 B, 2 C, 3 shift of C, 4 unused, 5 B's height mod 6 (6 for 0) + 1,
// 6 B's width mod 8 (8 for 0) + 1. The launch covers B in 8 x 6 tiles; A has twice B's size (and
// one row or column more when odd).
void half_size_tile(const kernel_arguments& a, const work_group_position& g) {
  const u16* full = a.pointer<const u16>(0);
  u16* half = a.pointer<u16>(1);
  u8* preview = a.pointer<u8>(2);
  const int shift = shift_of(a.get<std::int32_t>(3));
  const std::int64_t rem_y = a.get<std::int32_t>(5), rem_x = a.get<std::int32_t>(6);
  if (!full || !half || !preview || g.counts.groupCountX == 0 || g.counts.groupCountY == 0) return;
  const std::uint64_t height = std::uint64_t{g.counts.groupCountY - 1} * 6 +
                               static_cast<std::uint64_t>(std::clamp<std::int64_t>(rem_y - 1, 1, 6));
  const std::uint64_t width = std::uint64_t{g.counts.groupCountX - 1} * 8 +
                              static_cast<std::uint64_t>(std::clamp<std::int64_t>(rem_x - 1, 1, 8));
  const std::uint64_t full_width = full_size_pitch(full, height, width);
  if (full_width == 0) return;
  for (std::uint64_t y = std::uint64_t{g.y} * 6; y < std::min<std::uint64_t>(height, g.y * 6ull + 6); ++y) {
    for (std::uint64_t x = std::uint64_t{g.x} * 8; x < std::min<std::uint64_t>(width, g.x * 8ull + 8); ++x) {
      const u16* top = full + 2 * y * full_width + 2 * x;
      const std::uint32_t sum = std::uint32_t{top[0]} + top[1] + top[full_width] + top[full_width + 1];
      const u16 mean = static_cast<u16>((sum + 2) / 4);
      half[y * width + x] = mean;
      preview[y * width + x] = static_cast<u8>(std::min<std::uint32_t>(mean >> shift, 255));
    }
  }
}

// Second kernel. Arguments: 0 E, 1 D, 2 C, 3 F, 4 G, 5 p, 6 q, 7 and 8 the gains (unused), 9 shift of
// the motion, 10 and 11 unused. The launch covers the half-size planes in 16 x 4 tiles; the planes'
// size is that of C's memory (without a description of it, the planes fill the tiles exactly). E
// and D have twice their size (and one row or column more when odd).
void state_update_tile(const kernel_arguments& a, const work_group_position& g) {
  const u16* recent = a.pointer<const u16>(0);
  const u16* reference = a.pointer<const u16>(1);
  const u8* preview = a.pointer<const u8>(2);
  u8* motion_state = a.pointer<u8>(3);
  u8* level_state = a.pointer<u8>(4);
  const auto p = a.get<channel4>(5);
  const auto q = a.get<channel4>(6);
  const int shift = shift_of(a.get<std::int32_t>(9));
  if (!recent || !reference || !preview || !motion_state || !level_state) return;
  std::uint64_t width = std::uint64_t{g.counts.groupCountX} * 16;
  std::uint64_t height = std::uint64_t{g.counts.groupCountY} * 4;
  if (const std::optional<memory_extent> plane = extent_of_memory(preview)) {
    if (plane->element_size != 1 || plane->pitch_elements() != plane->width) return;
    width = plane->width;
    height = plane->rows;
  }
  const std::uint64_t recent_pitch = full_size_pitch(recent, height, width);
  const std::uint64_t reference_pitch = full_size_pitch(reference, height, width);
  if (recent_pitch == 0 || reference_pitch == 0) return;
  auto mean = [&](const u16* frame, std::uint64_t pitch, std::uint64_t y, std::uint64_t x) {
    const u16* top = frame + 2 * y * pitch + 2 * x;
    return (std::int64_t{top[0]} + top[1] + top[pitch] + top[pitch + 1] + 2) / 4;
  };
  const std::uint64_t y1 = std::min<std::uint64_t>(height, g.y * 4ull + 4);
  const std::uint64_t x1 = std::min<std::uint64_t>(width, g.x * 16ull + 16);
  for (std::uint64_t y = std::uint64_t{g.y} * 4; y < y1; ++y) {
    for (std::uint64_t x = std::uint64_t{g.x} * 16; x < x1; ++x) {
      const int ch = channel_of(y, x);
      const std::uint64_t i = y * width + x;
      const std::int64_t m = std::min<std::int64_t>(
          std::llabs(mean(recent, recent_pitch, y, x) - mean(reference, reference_pitch, y, x)) >> shift,
          255);
      const std::int64_t weight = std::clamp(p[ch], 0, 256);
      motion_state[i] = static_cast<u8>(
          std::clamp<std::int64_t>((motion_state[i] * (256 - weight) + m * weight + 128) >> 8, 0, 255));
      const std::int64_t level = level_state[i];
      const std::int64_t step =
          ((std::int64_t{preview[i]} - level) * std::clamp(q[ch], 0, 16384) + 8192) >> 14;
      level_state[i] = static_cast<u8>(std::clamp<std::int64_t>(level + step, 0, 255));
    }
  }
}

// Third kernel. Arguments: 0 H, 1 the alternative frame (K or H), 2 J, 3 F, 4 G, 5 L, 6 J's height
// mod 8 (8 for 0) + 2, 7 H's width mod 32 (32 for 0) + 2, 8 whether K is used, 9 J's width, 10 L's
// row stride in elements. H, K and J have one size (J's); the launch covers the half-size states
// in 8 x 2 tiles, and group (x, y) writes the 16 x 4 output pixels over its tile (the last row and
// column of groups also the odd last row and column of a frame of odd size).
void output_tile(const kernel_arguments& a, const work_group_position& g) {
  const u16* detail = a.pointer<const u16>(0);
  const u16* alternative = a.pointer<const u16>(1);
  const u16* guide = a.pointer<const u16>(2);
  const u8* motion_state = a.pointer<const u8>(3);
  const u8* level_state = a.pointer<const u8>(4);
  u16* out = a.pointer<u16>(5);
  const std::int64_t rem_y = a.get<std::int32_t>(6), rem_x = a.get<std::int32_t>(7);
  const std::uint64_t width = a.get<std::uint32_t>(9);
  const std::uint64_t stride = a.get<std::uint32_t>(10);
  if (!detail || !alternative || !guide || !motion_state || !level_state || !out || stride < width) return;
  const std::uint64_t height = extent_from_remainder(4ull * g.counts.groupCountY + 1, rem_y - 2, 8);
  if (extent_from_remainder(16ull * g.counts.groupCountX + 1, rem_x - 2, 32) != width) return;
  const std::uint64_t half_width = width / 2, half_height = height / 2;
  if (half_width == 0 || half_height == 0) return;
  const std::uint64_t y0 = 4ull * g.y, x0 = 16ull * g.x;
  const std::uint64_t y1 = g.y + 1 == g.counts.groupCountY ? height : std::min(height, y0 + 4);
  const std::uint64_t x1 = g.x + 1 == g.counts.groupCountX ? width : std::min(width, x0 + 16);
  for (std::uint64_t y = y0; y < y1; ++y) {
    const std::uint64_t hy = std::min(y / 2, half_height - 1);
    for (std::uint64_t x = x0; x < x1; ++x) {
      const std::uint64_t hx = std::min(x / 2, half_width - 1);
      const std::uint64_t i = y * width + x;
      const std::int64_t state = motion_state[hy * half_width + hx];
      const std::int64_t level = std::int64_t{level_state[hy * half_width + hx]} - 128;
      const std::int64_t v = guide[i] + (((std::int64_t{alternative[i]} - detail[i]) * state) >> 8) + level;
      out[y * stride + x] = static_cast<u16>(std::clamp<std::int64_t>(v, 0, 65535));
    }
  }
}

const kernel_registration first_registration{
    kernel_definition{"three_stage_half_size_tiles", {8, 8, 8, 4, 4, 4, 4}, 8, 6, half_size_tile}};
const kernel_registration second_registration{kernel_definition{
    "three_stage_updates", {8, 8, 8, 8, 8, 16, 16, 4, 4, 4, 4, 4}, 16, 4, state_update_tile}};
const kernel_registration third_registration{
    kernel_definition{"three_stage_out_tiles", {8, 8, 8, 8, 8, 8, 4, 4, 1, 4, 4}, 8, 2, output_tile}};

}  // namespace
}  // namespace inferium::platform::ze_host
