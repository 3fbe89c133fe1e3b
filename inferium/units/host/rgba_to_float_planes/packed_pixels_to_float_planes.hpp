#pragma once
// Conversion of packed 8-bit four-channel pixels (one 32-bit little-endian word per pixel, channel c
// in byte c) into planes of 32-bit floats, one plane per channel: plane value = byte x scale + offset
// of the channel, in single precision (the multiply, then the add). Three code paths give the same
// values: four pixels per step, eight pixels per step, and one pixel at a time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace inferium::units {

enum class float_plane_path { four_wide, eight_wide, one_at_a_time };

struct channel_scale_offset {
  std::array<float, 4> scale{};
  std::array<float, 4> offset{};
};

// `pixels` holds `blocks` blocks of `plane_size` pixels; `planes` receives `blocks` blocks of
// `channels` (1 to 4) planes of `plane_size` floats: plane c of block b starts at float
// (b x channels + c) x plane_size. Neither pointer needs any alignment. The eight-wide path needs
// AVX2; on a processor without it the four-wide path runs (same values).
void convert_packed_to_float_planes(const void* pixels, float* planes, std::size_t blocks,
                                    std::size_t plane_size, std::size_t channels,
                                    const channel_scale_offset& affine, float_plane_path path);

// Whether the eight-wide path runs with eight lanes on this processor.
bool eight_wide_path_available();

}  // namespace inferium::units
