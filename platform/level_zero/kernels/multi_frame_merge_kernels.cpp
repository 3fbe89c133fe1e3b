// Kernels of the multi-frame merge program. The frames are 16-bit raw mosaics with four colour
// channels in 2 x 2 phases (channel = 2 * (row & 1) + (column & 1)). A frame is mapped onto the
// primary frame per channel by a gain with 10 fraction bits and an offset with 3 fraction bits,
// mapped = (x * gain + 512) >> 10 + (offset + 4) >> 3, the offset holding the black level (a fit of
// y - black = C x + D stores 8 black + 8 D).
//
// "Scaled" planes bin each channel by 2^s in each direction, s = scale factor - 1 (the frame's
// size >> s): the pixel at (2a + p, 2b + q) of a scaled plane is the rounded mean of the frame's
// pixels (2^(s+1) a + p + 2i, 2^(s+1) b + q + 2j), 0 <= i, j < 2^s (scale factor 1 copies the
// frame); the quarter plane bins the frame by 4 and the merged output bins the merged scaled plane
// by two the same way. A bin that reaches past the frame's last row or column takes the mean of
// the samples it has. The kernels learn the frame's height and s from the extents of the frames'
// memory (zeHostDescribeMemory); without them, the frame fills the tiles and s is 1.
//
// Statistics: the merge kernel (and the third-frame kernel for the third frame) writes per tile of
// 16 x 4 scaled pixels six unsigned 64-bit sums per channel into a statistics buffer of rows of C
// entries (C = 16 * ceil(w / 16)): row 6 * ty + k, entry 16 * tx + c holds sum k of channel c of
// tile (tx, ty), where x is the binned raw frame and y the binned primary frame less the black
// level: k = 0 sum x, 1 sum y, 2 sum x^2, 3 sum y^2, 4 sum x*y, 5 count. The row reduction adds the
// tiles of each tile row into its first entries and leaves the row length C in entry 15 of the row
// (where no sum lives); the final reduction adds the tile rows into the 192-byte sums buffer of a
// fit (S_k at byte 32 k).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/level_zero/kernels/host_memory_extents.hpp"
#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

using channel4 = std::array<std::int32_t, 4>;
using u16 = std::uint16_t;

constexpr std::uint32_t frame_tile_width = 32;
constexpr std::uint32_t frame_tile_height = 8;
constexpr std::uint32_t merge_tile_width = 16;
constexpr std::uint32_t merge_tile_height = 4;
constexpr std::uint32_t stats_row_length_entry = 15;

inline int channel_of(std::uint64_t row, std::uint64_t column) {
  return static_cast<int>(2 * (row & 1) + (column & 1));
}

inline u16 to_u16(std::int64_t v) { return static_cast<u16>(std::clamp<std::int64_t>(v, 0, 65535)); }

inline std::int64_t mapped_value(std::int64_t x, std::int32_t gain, std::int32_t offset) {
  return ((x * gain + 512) >> 10) + ((std::int64_t{offset} + 4) >> 3);
}

// A frame of 16-bit values read through its row stride (in elements).
struct frame_view {
  const u16* data = nullptr;
  std::uint64_t stride = 0;
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  std::int64_t at(std::uint64_t row, std::uint64_t column) const { return data[row * stride + column]; }
};

// The rounded mean of the same-channel samples that bin into (row, column) of a plane binned by
// 2^levels (1: scaled, 2: quarter), read through `value`.
template <class Value>
std::int64_t binned(std::uint64_t row, std::uint64_t column, int levels, std::uint64_t height,
                    std::uint64_t width, Value value) {
  const std::uint64_t span = std::uint64_t{1} << levels;
  const std::uint64_t row0 = 2 * span * (row >> 1) + (row & 1);
  const std::uint64_t column0 = 2 * span * (column >> 1) + (column & 1);
  std::int64_t sum = 0;
  std::int64_t count = 0;
  for (std::uint64_t i = 0; i < span; ++i) {
    const std::uint64_t r = row0 + 2 * i;
    if (r >= height) break;
    for (std::uint64_t j = 0; j < span; ++j) {
      const std::uint64_t c = column0 + 2 * j;
      if (c >= width) break;
      sum += value(r, c);
      ++count;
    }
  }
  return count == 0 ? 0 : (sum + count / 2) / count;
}

struct span2d {
  std::uint64_t row0, row1, column0, column1;
};

// The part of a plane of height x width that tile (x, y) of the given size covers.
span2d tile_of(std::uint32_t x, std::uint32_t y, std::uint32_t tile_width, std::uint32_t tile_height,
               std::uint64_t height, std::uint64_t width) {
  const std::uint64_t r0 = std::uint64_t{y} * tile_height;
  const std::uint64_t c0 = std::uint64_t{x} * tile_width;
  return {std::min(r0, height), std::min(r0 + tile_height, height), std::min(c0, width),
          std::min(c0 + tile_width, width)};
}

// The part of a plane of height x width that group (x, y) of a launch of `groups` takes when the
// launch's tiles are those of another plane: the plane is shared out in equal runs of rows and
// columns.
span2d share_of(std::uint32_t x, std::uint32_t y, const ze_group_count_t& groups, std::uint64_t height,
                std::uint64_t width) {
  const std::uint64_t gx = std::max<std::uint32_t>(groups.groupCountX, 1);
  const std::uint64_t gy = std::max<std::uint32_t>(groups.groupCountY, 1);
  const std::uint64_t rows = (height + gy - 1) / gy, columns = (width + gx - 1) / gx;
  const std::uint64_t r0 = std::min(y * rows, height), c0 = std::min(x * columns, width);
  return {r0, std::min(r0 + rows, height), c0, std::min(c0 + columns, width)};
}

// The rows of a 16-bit frame whose memory the runtime knows, or `otherwise`.
std::uint64_t frame_rows(const void* frame, std::uint64_t otherwise) {
  const std::optional<memory_extent> extent = extent_of_memory(frame);
  return extent && extent->element_size == sizeof(u16) ? extent->rows : otherwise;
}

// The extent of a 16-bit plane whose memory the runtime knows.
std::optional<memory_extent> plane_extent(const void* plane) {
  std::optional<memory_extent> extent = extent_of_memory(plane);
  if (extent && (extent->element_size != sizeof(u16) || extent->pitch_elements() != extent->width)) {
    return std::nullopt;
  }
  return extent;
}

// The binning shift s of a scaled plane of w columns (and h rows, when known) over a frame of W
// columns and H rows: the smallest s with W >> s = w and H >> s = h; none when no s fits.
std::optional<int> scale_shift(std::uint64_t W, std::uint64_t w,
                               std::optional<std::uint64_t> H = std::nullopt,
                               std::optional<std::uint64_t> h = std::nullopt) {
  for (int s = 0; s < 16; ++s) {
    if ((W >> s) == w && (!H || !h || (*H >> s) == *h)) return s;
  }
  return std::nullopt;
}

// Second frame. Arguments: 0 input, 1 mapped full-size plane, 2 scaled plane A (mapped), 3 quarter
// plane (mapped), 4 scaled plane B (raw), 5 gains, 6 offsets, 7 level shift (unused here), 8 frame
// width, 9 row stride. The launch covers the full-size plane in 32 x 8 tiles; group (x, y) writes
// its tile of the full-size plane and its share of the binned planes.
void second_frame_tile(const kernel_arguments& a, const work_group_position& g) {
  const u16* input = a.pointer<const u16>(0);
  const frame_view in{input, a.get<std::uint32_t>(9),
                      frame_rows(input, std::uint64_t{g.counts.groupCountY} * 8), a.get<std::uint32_t>(8)};
  u16* full = a.pointer<u16>(1);
  u16* scaled_a = a.pointer<u16>(2);
  u16* quarter = a.pointer<u16>(3);
  u16* scaled_b = a.pointer<u16>(4);
  const auto gains = a.get<channel4>(5);
  const auto offsets = a.get<channel4>(6);
  if (!in.data || !full || !scaled_a || !quarter || !scaled_b || in.stride < in.width) return;
  const std::optional<memory_extent> scaled_extent = plane_extent(scaled_a);
  const std::optional<int> shift =
      scaled_extent ? scale_shift(in.width, scaled_extent->width, in.height, scaled_extent->rows) : 1;
  if (!shift) return;
  auto mapped = [&](std::uint64_t r, std::uint64_t c) {
    const int ch = channel_of(r, c);
    return std::clamp<std::int64_t>(mapped_value(in.at(r, c), gains[ch], offsets[ch]), 0, 65535);
  };
  const span2d t = tile_of(g.x, g.y, frame_tile_width, frame_tile_height, in.height, in.width);
  for (std::uint64_t r = t.row0; r < t.row1; ++r) {
    for (std::uint64_t c = t.column0; c < t.column1; ++c) full[r * in.width + c] = to_u16(mapped(r, c));
  }
  const std::uint64_t sh = in.height >> *shift, sw = in.width >> *shift;
  const span2d s = share_of(g.x, g.y, g.counts, sh, sw);
  for (std::uint64_t r = s.row0; r < s.row1; ++r) {
    for (std::uint64_t c = s.column0; c < s.column1; ++c) {
      scaled_a[r * sw + c] = to_u16(binned(r, c, *shift, in.height, in.width, mapped));
      scaled_b[r * sw + c] = to_u16(binned(r, c, *shift, in.height, in.width,
                                           [&](std::uint64_t y, std::uint64_t x) { return in.at(y, x); }));
    }
  }
  const std::uint64_t qh = in.height / 4, qw = in.width / 4;
  const span2d q = share_of(g.x, g.y, g.counts, qh, qw);
  for (std::uint64_t r = q.row0; r < q.row1; ++r) {
    for (std::uint64_t c = q.column0; c < q.column1; ++c) {
      quarter[r * qw + c] = to_u16(binned(r, c, 2, in.height, in.width, mapped));
    }
  }
}

// Primary frame. Arguments: 0 input, 1 padded plane (two pixels of each edge repeated around the
// frame), 2 scaled plane, 3 reference values, 4 secondary values (both unused here), 5 frame width,
// 6 row stride. The launch covers the padded plane ((height + 4) x (width + 4)) in 32 x 8 tiles;
// group (x, y) writes its tile of the padded plane and its share of the scaled plane.
void primary_frame_tile(const kernel_arguments& a, const work_group_position& g) {
  if (g.counts.groupCountY == 0) return;
  const u16* input = a.pointer<const u16>(0);
  const frame_view in{input, a.get<std::uint32_t>(6),
                      frame_rows(input, std::uint64_t{g.counts.groupCountY - 1} * 8),
                      a.get<std::uint32_t>(5)};
  u16* padded = a.pointer<u16>(1);
  u16* scaled = a.pointer<u16>(2);
  if (!in.data || !padded || !scaled || in.stride < in.width || in.height == 0 || in.width == 0) return;
  const std::optional<memory_extent> scaled_extent = plane_extent(scaled);
  const std::optional<int> shift =
      scaled_extent ? scale_shift(in.width, scaled_extent->width, in.height, scaled_extent->rows) : 1;
  if (!shift) return;
  const std::uint64_t ph = in.height + 4, pw = in.width + 4;
  const span2d t = tile_of(g.x, g.y, frame_tile_width, frame_tile_height, ph, pw);
  for (std::uint64_t r = t.row0; r < t.row1; ++r) {
    const std::uint64_t sr = std::clamp<std::int64_t>(static_cast<std::int64_t>(r) - 2, 0, in.height - 1);
    for (std::uint64_t c = t.column0; c < t.column1; ++c) {
      const std::uint64_t sc = std::clamp<std::int64_t>(static_cast<std::int64_t>(c) - 2, 0, in.width - 1);
      padded[r * pw + c] = static_cast<u16>(in.at(sr, sc));
    }
  }
  const std::uint64_t sh = in.height >> *shift, sw = in.width >> *shift;
  const span2d s = share_of(g.x, g.y, g.counts, sh, sw);
  for (std::uint64_t r = s.row0; r < s.row1; ++r) {
    for (std::uint64_t c = s.column0; c < s.column1; ++c) {
      scaled[r * sw + c] = to_u16(binned(r, c, *shift, in.height, in.width,
                                         [&](std::uint64_t y, std::uint64_t x) { return in.at(y, x); }));
    }
  }
}

// The six sums of one 16 x 4 tile of scaled pixels, per channel.
struct tile_sums {
  std::array<std::array<std::uint64_t, 4>, 6> s{};
  void add(int channel, std::int64_t x, std::int64_t y) {
    const auto ux = static_cast<std::uint64_t>(std::max<std::int64_t>(x, 0));
    const auto uy = static_cast<std::uint64_t>(std::max<std::int64_t>(y, 0));
    s[0][channel] += ux;
    s[1][channel] += uy;
    s[2][channel] += ux * ux;
    s[3][channel] += uy * uy;
    s[4][channel] += ux * uy;
    s[5][channel] += 1;
  }
  void store(std::uint64_t* stats, std::uint64_t row_length, std::uint32_t tx, std::uint32_t ty) const {
    for (int k = 0; k < 6; ++k) {
      for (int c = 0; c < 4; ++c)
        stats[(6 * std::uint64_t{ty} + k) * row_length + 16 * std::uint64_t{tx} + c] = s[k][c];
    }
  }
};

inline std::uint64_t stats_row_length(std::uint64_t scaled_width) { return 16 * ((scaled_width + 15) / 16); }

// Third frame. Arguments: 0 input, 1 scaled plane of the primary frame, 2 mapped full-size plane,
// 3 scaled plane (mapped), 4 statistics buffer, 5 gains, 6 offsets, 7 limits, 8 scaled width,
// 9 scaled height, 10 black level, 11 last-plane choice (unused here), 12 frame width, 13 row
// stride. Mapped values are clamped to black + limit of their channel (a limit of 0: 32767). The launch
// covers the padded plane in 32 x 8 tiles; group (x, y) writes tile (x, y) of the full-size plane, its share
// of the scaled plane and, for every 16 x 4 statistics tile (x + i * groups x, y + j * groups y), its sums:
// x the binned raw frame, y the primary's scaled plane, where y - black lies below the limit.
void third_frame_tile(const kernel_arguments& a, const work_group_position& g) {
  const std::uint64_t sw = a.get<std::uint32_t>(8), sh = a.get<std::uint32_t>(9);
  const std::uint64_t width = a.get<std::uint32_t>(12);
  const std::optional<int> shift = scale_shift(width, sw);
  if (!shift) return;
  const u16* input = a.pointer<const u16>(0);
  const frame_view in{input, a.get<std::uint32_t>(13), frame_rows(input, sh << *shift), width};
  const u16* primary_scaled = a.pointer<const u16>(1);
  u16* full = a.pointer<u16>(2);
  u16* scaled = a.pointer<u16>(3);
  auto* stats = a.pointer<std::uint64_t>(4);
  const auto gains = a.get<channel4>(5);
  const auto offsets = a.get<channel4>(6);
  // A limit of 0 comes from a second-frame fit that holds no values yet: it limits nothing.
  auto limits = a.get<channel4>(7);
  for (auto& limit : limits) {
    if (limit <= 0) limit = 32767;
  }
  const std::int64_t black = a.get<std::uint32_t>(10);
  if (!in.data || !primary_scaled || !full || !scaled || !stats || in.stride < in.width ||
      (in.height >> *shift) != sh)
    return;
  auto mapped = [&](std::uint64_t r, std::uint64_t c) {
    const int ch = channel_of(r, c);
    return std::clamp<std::int64_t>(mapped_value(in.at(r, c), gains[ch], offsets[ch]), 0, black + limits[ch]);
  };
  auto raw = [&](std::uint64_t y, std::uint64_t x) { return in.at(y, x); };
  const span2d t = tile_of(g.x, g.y, frame_tile_width, frame_tile_height, in.height, in.width);
  for (std::uint64_t r = t.row0; r < t.row1; ++r) {
    for (std::uint64_t c = t.column0; c < t.column1; ++c) full[r * in.width + c] = to_u16(mapped(r, c));
  }
  const span2d s = share_of(g.x, g.y, g.counts, sh, sw);
  for (std::uint64_t r = s.row0; r < s.row1; ++r) {
    for (std::uint64_t c = s.column0; c < s.column1; ++c) {
      scaled[r * sw + c] = to_u16(binned(r, c, *shift, in.height, in.width, mapped));
    }
  }
  const std::uint64_t row_length = stats_row_length(sw);
  const std::uint64_t tiles_x = (sw + 15) / 16, tiles_y = (sh + 3) / 4;
  for (std::uint64_t ty = g.y; ty < tiles_y; ty += std::max<std::uint32_t>(g.counts.groupCountY, 1)) {
    for (std::uint64_t tx = g.x; tx < tiles_x; tx += std::max<std::uint32_t>(g.counts.groupCountX, 1)) {
      tile_sums sums;
      const span2d m = tile_of(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty),
                               merge_tile_width, merge_tile_height, sh, sw);
      for (std::uint64_t r = m.row0; r < m.row1; ++r) {
        for (std::uint64_t c = m.column0; c < m.column1; ++c) {
          const int ch = channel_of(r, c);
          const std::int64_t y = std::int64_t{primary_scaled[r * sw + c]} - black;
          if (y >= limits[ch]) continue;
          sums.add(ch, binned(r, c, *shift, in.height, in.width, raw), y);
        }
      }
      sums.store(stats, row_length, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
    }
  }
}

// Merge. Arguments: 0 scaled plane B (raw second frame), 1 scaled plane A (mapped second frame),
// 2 scaled plane of the primary frame, 3 last plane (the mapped third frame's scaled plane, or the
// primary's again), 4 merged output (half the scaled size), 5 statistics buffer, 6 high level,
// 7 low level, 8 scaled width, 9 scaled height, 10 manual mode, 11 settled flag, 12 black level,
// 13 fit switch, 14 last-plane choice (10, 11, 13 and 14 unused here). The merged scaled pixel is
// the rounded mean of the primary, plane A and the last plane; the output bins it by two per
// channel. The launch covers the scaled plane in 16 x 4 tiles: group (x, y) writes the output's
// 8 x 2 pixels of its tile and the tile's sums (x plane B, y the primary), over the pixels whose
// primary value lies in [low, high) when high > low, else over all.
void merge_tile(const kernel_arguments& a, const work_group_position& g) {
  const u16* plane_b = a.pointer<const u16>(0);
  const u16* plane_a = a.pointer<const u16>(1);
  const u16* primary = a.pointer<const u16>(2);
  const u16* last = a.pointer<const u16>(3);
  u16* merged = a.pointer<u16>(4);
  auto* stats = a.pointer<std::uint64_t>(5);
  const std::int64_t high = a.get<std::int32_t>(6), low = a.get<std::int32_t>(7);
  const std::uint64_t sw = a.get<std::uint32_t>(8), sh = a.get<std::uint32_t>(9);
  const std::int64_t black = a.get<std::uint32_t>(12);
  if (!plane_b || !plane_a || !primary || !last || !merged || !stats) return;
  auto merged_at = [&](std::uint64_t r, std::uint64_t c) {
    const std::uint64_t i = r * sw + c;
    return (std::int64_t{primary[i]} + plane_a[i] + last[i] + 1) / 3;
  };
  const std::uint64_t oh = sh / 2, ow = sw / 2;
  const span2d o = tile_of(g.x, g.y, merge_tile_width / 2, merge_tile_height / 2, oh, ow);
  for (std::uint64_t r = o.row0; r < o.row1; ++r) {
    for (std::uint64_t c = o.column0; c < o.column1; ++c)
      merged[r * ow + c] = to_u16(binned(r, c, 1, sh, sw, merged_at));
  }
  const span2d m = tile_of(g.x, g.y, merge_tile_width, merge_tile_height, sh, sw);
  if (m.row0 >= m.row1 || m.column0 >= m.column1) return;
  tile_sums sums;
  for (std::uint64_t r = m.row0; r < m.row1; ++r) {
    for (std::uint64_t c = m.column0; c < m.column1; ++c) {
      const std::int64_t y = primary[r * sw + c];
      if (high > low && (y < low || y >= high)) continue;
      sums.add(channel_of(r, c), plane_b[r * sw + c], y - black);
    }
  }
  sums.store(stats, stats_row_length(sw), g.x, g.y);
}

// Row reduction. Arguments: 0 statistics buffer, 1 its row pitch in 32-bit words (two per entry).
// Group (0, y) adds the tiles of tile row y into the row's first four entries of each sum.
void sums_row_total(const kernel_arguments& a, const work_group_position& g) {
  auto* stats = a.pointer<std::uint64_t>(0);
  const std::uint64_t row_length = a.get<std::uint32_t>(1) / 2;
  if (!stats || row_length < 16) return;
  const std::uint64_t tiles = row_length / 16;
  for (std::uint64_t k = 0; k < 6; ++k) {
    std::uint64_t* row = stats + (6 * std::uint64_t{g.y} + k) * row_length;
    for (int c = 0; c < 4; ++c) {
      std::uint64_t total = 0;
      for (std::uint64_t tx = 0; tx < tiles; ++tx) total += row[16 * tx + c];
      row[c] = total;
    }
  }
  stats[6 * std::uint64_t{g.y} * row_length + stats_row_length_entry] = row_length;
}

// Final reduction. Arguments: 0 statistics buffer, 1 the fit's sums buffer (six arrays of four
// unsigned 64-bit values), 2 the rows that hold sums (6 per tile row).
void sums_all_total(const kernel_arguments& a, const work_group_position&) {
  const auto* stats = a.pointer<const std::uint64_t>(0);
  auto* sums = a.pointer<std::uint64_t>(1);
  const std::uint64_t rows = a.get<std::uint32_t>(2);
  if (!stats || !sums) return;
  const std::uint64_t row_length = stats[stats_row_length_entry];
  if (row_length < 16) return;
  for (std::uint64_t k = 0; k < 6; ++k) {
    for (int c = 0; c < 4; ++c) {
      std::uint64_t total = 0;
      for (std::uint64_t ty = 0; 6 * ty + k < rows; ++ty) total += stats[(6 * ty + k) * row_length + c];
      sums[4 * k + c] = total;
    }
  }
}

const kernel_registration second_registration{kernel_definition{"merge_second_frame_tiles",
                                                                {8, 8, 8, 8, 8, 16, 16, 4, 4, 4},
                                                                frame_tile_width,
                                                                frame_tile_height,
                                                                second_frame_tile}};
const kernel_registration primary_registration{kernel_definition{"merge_primary_frame_tiles",
                                                                 {8, 8, 8, 16, 16, 4, 4},
                                                                 frame_tile_width,
                                                                 frame_tile_height,
                                                                 primary_frame_tile}};
const kernel_registration third_registration{kernel_definition{"merge_third_frame_and_sums",
                                                               {8, 8, 8, 8, 8, 16, 16, 16, 4, 4, 4, 1, 4, 4},
                                                               frame_tile_width,
                                                               frame_tile_height,
                                                               third_frame_tile}};
const kernel_registration merge_registration{kernel_definition{"merge_planes_blocks",
                                                               {8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 1},
                                                               merge_tile_width,
                                                               merge_tile_height,
                                                               merge_tile}};
const kernel_registration row_total_registration{
    kernel_definition{"merge_sums_row_total", {8, 4}, 4, 6, sums_row_total}};
const kernel_registration all_total_registration{
    kernel_definition{"merge_sums_all_total", {8, 8, 4}, 4, 6, sums_all_total}};

}  // namespace
}  // namespace inferium::platform::ze_host
