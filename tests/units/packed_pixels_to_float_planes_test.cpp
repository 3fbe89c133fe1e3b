#include "inferium/units/host/rgba_to_float_planes/packed_pixels_to_float_planes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace inferium::units {
namespace {

constexpr float guard = -12345.0f;

// The plane value the conversion must give, worked out here from the pixel bytes.
float expected_value(const std::vector<std::uint8_t>& bytes, std::size_t pixel, std::size_t c,
                     const channel_scale_offset& affine) {
  const float byte = static_cast<float>(bytes[4 * pixel + c]);
  const float scaled = byte * affine.scale[c];
  return scaled + affine.offset[c];
}

TEST(packed_pixels_to_float_planes, every_path_gives_the_reference_values_for_every_size) {
  std::mt19937 random(5);
  const channel_scale_offset affine{{1.0f / 255.0f, 0.5f, -2.25f, 1.0f}, {-0.485f, 0.0f, 100.5f, 0.0f}};
  const float_plane_path paths[] = {float_plane_path::one_at_a_time, float_plane_path::four_wide,
                                    float_plane_path::eight_wide};
  // Plane sizes below, at and between the widths of the paths; one to three blocks; 3 or 4 planes.
  for (std::size_t plane_size : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
    for (std::size_t blocks : {1u, 3u}) {
      for (std::size_t channels : {3u, 4u}) {
        // One byte of offset, so that no path may rely on aligned memory.
        std::vector<std::uint8_t> storage(4 * blocks * plane_size + 1);
        for (auto& b : storage) b = static_cast<std::uint8_t>(random() & 255);
        const std::vector<std::uint8_t> bytes(storage.begin() + 1, storage.end());
        for (float_plane_path path : paths) {
          std::vector<float> out(blocks * channels * plane_size + 8, guard);
          convert_packed_to_float_planes(storage.data() + 1, out.data() + 1, blocks, plane_size, channels,
                                         affine, path);
          EXPECT_EQ(out[0], guard);
          for (std::size_t k = 1 + blocks * channels * plane_size; k < out.size(); ++k)
            EXPECT_EQ(out[k], guard);
          for (std::size_t b = 0; b < blocks; ++b) {
            for (std::size_t c = 0; c < channels; ++c) {
              for (std::size_t k = 0; k < plane_size; ++k) {
                const float got = out[1 + (b * channels + c) * plane_size + k];
                const float want = expected_value(bytes, b * plane_size + k, c, affine);
                ASSERT_EQ(std::memcmp(&got, &want, 4), 0)
                    << "path " << static_cast<int>(path) << " size " << plane_size << " block " << b
                    << " plane " << c << " pixel " << k;
              }
            }
          }
        }
      }
    }
  }
}

TEST(packed_pixels_to_float_planes, channel_c_is_byte_c_of_the_pixel_word) {
  // One pixel with bytes 10, 20, 30, 40 in memory order; scale 2 and offset 1 in every channel.
  const std::uint8_t pixel[4] = {10, 20, 30, 40};
  const channel_scale_offset affine{{2, 2, 2, 2}, {1, 1, 1, 1}};
  for (float_plane_path path :
       {float_plane_path::one_at_a_time, float_plane_path::four_wide, float_plane_path::eight_wide}) {
    float out[4] = {};
    convert_packed_to_float_planes(pixel, out, 1, 1, 4, affine, path);
    EXPECT_EQ(out[0], 21.0f);
    EXPECT_EQ(out[1], 41.0f);
    EXPECT_EQ(out[2], 61.0f);
    EXPECT_EQ(out[3], 81.0f);
  }
}

}  // namespace
}  // namespace inferium::units
