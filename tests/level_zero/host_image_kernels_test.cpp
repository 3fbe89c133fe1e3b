// The host kernels of the colour, grid and NV12 programs, launched directly on the host runtime's
// GPU device and compared with OpenCV (cvtColor, remap) or with values worked out in the test.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "tests/level_zero/host_gpu_fixture.hpp"

namespace inferium::level_zero {
namespace {

using matrix = std::array<float, 9>;
using offsets = std::array<int32_t, 3>;

// OpenCV's analogue YUV of cvtColor's COLOR_YUV2RGB and COLOR_RGB2YUV (rows R, G, B and Y, U, V).
constexpr matrix opencv_yuv_to_rgb{1.0f, 0.0f, 1.140f, 1.0f, -0.395f, -0.581f, 1.0f, 2.032f, 0.0f};
constexpr matrix opencv_rgb_to_yuv{0.299f,
                                   0.587f,
                                   0.114f,
                                   0.492f * -0.299f,
                                   0.492f * -0.587f,
                                   0.492f * (1.0f - 0.114f),
                                   0.877f * (1.0f - 0.299f),
                                   0.877f * -0.587f,
                                   0.877f * -0.114f};

// An NV12 frame with guard bytes after it: width x height luma, height / 2 rows of pairs.
struct nv12_frame {
  static constexpr size_t guard = 64;
  nv12_frame(int w, int h) : width(w), height(h), bytes(size_t(w) * h + size_t(w) * (h / 2) + guard, 0xa5) {}
  uint8_t* luma() { return bytes.data(); }
  uint8_t* chroma() { return bytes.data() + size_t(width) * height; }
  bool guard_intact() const {
    for (size_t i = bytes.size() - guard; i < bytes.size(); ++i) {
      if (bytes[i] != 0xa5) return false;
    }
    return true;
  }
  void randomise(uint64_t seed) {
    cv::RNG rng(seed);
    for (size_t i = 0; i + guard < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(rng.uniform(0, 256));
  }
  int width, height;
  std::vector<uint8_t> bytes;
};

class host_image_kernels : public host_gpu_test {};

TEST_F(host_image_kernels, nv12_to_float_planes_matches_cvtcolor_yuv_to_rgb) {
  make_kernel("nv12_to_float_planes_tone_table_tile");
  struct size_case {
    int w, h;
  };
  // Rows long enough to be split between threads at an odd column, and odd sizes whose last
  // column and row read the chroma of the block before them.
  for (const auto [w, h] : {size_case{38, 22}, size_case{2050, 4}, size_case{7, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    nv12_frame frame(w, h);
    frame.randomise(7);
    // OpenCV's reference: the frame as a YUV 4:4:4 image (each pair repeated over its block).
    cv::Mat yuv(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* pair =
            frame.chroma() + std::min(y / 2, h / 2 - 1) * w + 2 * std::min(x / 2, w / 2 - 1);
        yuv.at<cv::Vec3b>(y, x) = cv::Vec3b(frame.luma()[y * w + x], pair[0], pair[1]);
      }
    }
    cv::Mat rgb;
    cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB);

    std::vector<float> table(2050, 4096.0f), lut(258, 0.0f);
    std::vector<std::vector<float>> planes(5, std::vector<float>(size_t(w) * h, -7.0f));
    set_argument(0, table.data());
    set_argument(1, lut.data());
    set_argument(2, frame.luma());
    set_argument(3, frame.chroma());
    for (uint32_t i = 0; i < 5; ++i) set_argument(4 + i, planes[i].data());
    set_argument(9, offsets{0, 128, 128});
    set_argument(10, opencv_yuv_to_rgb);
    set_argument(11, 4096.0f);
    set_argument(12, int32_t{0});
    set_argument(13, uint8_t{0});
    launch(w, h);
    float worst = 0.0f;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t at = size_t(y) * w + x;
        ASSERT_EQ(planes[0][at], frame.luma()[at]);
        ASSERT_EQ(planes[1][at], 1.0f);
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(planes[2 + c][at] - rgb.at<cv::Vec3b>(y, x)[c]));
      }
    }
    EXPECT_LE(worst, 1.0f);
  }
}

TEST_F(host_image_kernels, nv12_to_float_planes_gives_every_frame_size_and_placement_the_same_bits) {
  make_kernel("nv12_to_float_planes_tone_table_tile");
  struct size_case {
    int w, h;
    size_t shift;  // floats between a line-aligned start and each output plane
  };
  // A frame whose planes exceed the cache (written with non-temporal stores, rows in two blocks),
  // one of many rows that stays in the cache, and one of few rows split across its columns; with
  // odd sizes, and planes that do not start on a cache line.
  const size_case cases[] = {{1025, 1001, 0}, {1025, 1001, 3}, {1920, 1080, 4}, {130, 70, 0},
                             {131, 71, 1},    {38, 22, 0},     {2050, 4, 2}};
  const matrix m{1.164f, -0.0039f, 1.793f, 1.164f, -0.213f, -0.533f, 1.164f, 2.112f, 0.0012f};
  const offsets o{16, 128, 127};
  for (const auto [w, h, shift] : cases) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " shifted by " + std::to_string(shift));
    nv12_frame frame(w, h);
    frame.randomise(13);
    const size_t pixels = size_t(w) * h;
    // Each plane lies `shift` floats into a 64-byte aligned buffer, with guard floats after it.
    constexpr size_t guard = 16;
    std::vector<std::vector<float>> buffers(5, std::vector<float>(pixels + shift + guard + 16, -7.0f));
    float* planes[5];
    for (int i = 0; i < 5; ++i) {
      const auto address = reinterpret_cast<std::uintptr_t>(buffers[i].data());
      planes[i] = buffers[i].data() + (64 - address % 64) % 64 / sizeof(float) + shift;
    }
    std::vector<float> table(2050, 4096.0f), lut(258, 0.0f);
    set_argument(0, table.data());
    set_argument(1, lut.data());
    set_argument(2, frame.luma());
    set_argument(3, frame.chroma());
    for (uint32_t i = 0; i < 5; ++i) set_argument(4 + i, planes[i]);
    set_argument(9, o);
    set_argument(10, m);
    set_argument(11, 4096.0f);
    set_argument(12, int32_t{0});
    set_argument(13, uint8_t{0});
    launch(w, h);
    // The reference, pixel by pixel in the same float operations.
    auto clamped = [](float v) { return std::min(255.0f, std::max(0.0f, v)); };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t at = size_t(y) * w + x;
        const uint8_t* pair =
            frame.chroma() + std::min(y / 2, h / 2 - 1) * w + 2 * std::min(x / 2, w / 2 - 1);
        const float yp = float(frame.luma()[at]) - float(o[0]);
        const float up = float(pair[0]) - float(o[1]);
        const float vp = float(pair[1]) - float(o[2]);
        const float expected[5] = {yp, 1.0f, clamped(m[0] * yp + (m[1] * up + m[2] * vp)),
                                   clamped(m[3] * yp + (m[4] * up + m[5] * vp)),
                                   clamped(m[6] * yp + (m[7] * up + m[8] * vp))};
        for (int i = 0; i < 5; ++i) {
          ASSERT_EQ(planes[i][at], expected[i]) << "plane " << i << " at " << x << ", " << y;
        }
      }
    }
    for (int i = 0; i < 5; ++i) {
      for (size_t g = 0; g < guard; ++g) {
        ASSERT_EQ(planes[i][pixels + g], -7.0f) << "plane " << i;
      }
      if (shift > 0) {
        ASSERT_EQ(planes[i][-1], -7.0f) << "plane " << i;
      }
    }
  }
}

TEST_F(host_image_kernels, nv12_to_float_planes_applies_the_tone_gain_with_the_flag) {
  make_kernel("nv12_to_float_planes_tone_table_tile");
  const int w = 4, h = 2;
  nv12_frame frame(w, h);
  const uint8_t luma[8] = {0, 51, 102, 153, 204, 255, 128, 64};
  std::copy(luma, luma + 8, frame.luma());
  std::fill(frame.chroma(), frame.chroma() + 4, 128);
  // Gains of one half everywhere: the tone halves each level.
  std::vector<float> table(2050, 0.5f), lut(258, 0.0f);
  table[2048] = 1.0f;
  std::vector<std::vector<float>> planes(5, std::vector<float>(8, -7.0f));
  const matrix identity_luma{1, 0, 0, 1, 0, 0, 1, 0, 0};
  set_argument(0, table.data());
  set_argument(1, lut.data());
  set_argument(2, frame.luma());
  set_argument(3, frame.chroma());
  for (uint32_t i = 0; i < 5; ++i) set_argument(4 + i, planes[i].data());
  set_argument(9, offsets{0, 128, 128});
  set_argument(10, identity_luma);
  set_argument(11, 1.0f);
  set_argument(12, int32_t{0});
  set_argument(13, uint8_t{1});
  launch(w, h);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Entry 2048 is the peak (1.0): white keeps its gain of 1 / peak there.
    const float gain = luma[i] == 0 ? 1.0f : (luma[i] == 255 ? 1.0f : 0.5f);
    EXPECT_FLOAT_EQ(planes[1][i], gain);
    EXPECT_NEAR(planes[2][i], luma[i] * gain, 1e-3);
  }
}

TEST_F(host_image_kernels, float_planes_to_nv12_matches_cvtcolor_rgb_to_yuv) {
  make_kernel("rgb_float_planes_to_nv12_matrix_tiles");
  struct size_case {
    int w, h;
  };
  // Even sizes, and odd ones whose last column and row have no chroma pair of their own.
  for (const auto [w, h] : {size_case{38, 22}, size_case{7, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    cv::Mat rgb(h, w, CV_8UC3);
    cv::RNG rng(11);
    // Colours whose U and V stay inside [0, 255], so that OpenCV's per-pixel saturation and the
    // kernel's per-block mean agree.
    rng.fill(rgb, cv::RNG::UNIFORM, 40, 217);
    std::vector<std::vector<float>> planes(3, std::vector<float>(size_t(w) * h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) planes[c][size_t(y) * w + x] = rgb.at<cv::Vec3b>(y, x)[c];
      }
    }
    std::vector<float> gain(size_t(w) * h, 1.0f);
    cv::Mat yuv;
    cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV);
    nv12_frame frame(w, h);
    set_argument(0, planes[0].data());
    set_argument(1, gain.data());
    for (uint32_t c = 0; c < 3; ++c) set_argument(2 + c, planes[c].data());
    set_argument(5, frame.luma());
    set_argument(6, frame.chroma());
    set_argument(7, offsets{0, 128, 128});
    set_argument(8, opencv_rgb_to_yuv);
    set_argument(9, int32_t{0});
    set_argument(10, 0.0f);
    set_argument(11, 0.0f);
    set_argument(12, int32_t{0});
    set_argument(13, uint8_t{0});
    launch(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_NEAR(frame.luma()[y * w + x], yuv.at<cv::Vec3b>(y, x)[0], 1) << x << "," << y;
      }
    }
    // Chroma: the mean of OpenCV's U and V over each whole 2 x 2 block.
    for (int cy = 0; cy < h / 2; ++cy) {
      for (int cx = 0; cx < w / 2; ++cx) {
        for (int c = 0; c < 2; ++c) {
          double mean = 0;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) mean += yuv.at<cv::Vec3b>(2 * cy + dy, 2 * cx + dx)[1 + c] / 4.0;
          }
          ASSERT_NEAR(frame.chroma()[cy * w + 2 * cx + c], mean, 1.0) << cx << "," << cy << "," << c;
        }
      }
    }
    EXPECT_TRUE(frame.guard_intact());
  }
}

TEST_F(host_image_kernels, grid_remap_matches_cv_remap_over_the_same_map) {
  make_kernel("float_frame_grid_remap_tiles");
  const int w = 48, h = 32, gw = 60, gh = 40;
  cv::Mat input(h, w, CV_32F);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      input.at<float>(y, x) = 100.0f + 60.0f * std::sin(x * 0.13f) * std::cos(y * 0.11f);
  }
  cv::Mat grid(gh, gw, CV_32F);
  cv::RNG rng(5);
  rng.fill(grid, cv::RNG::UNIFORM, 0.0, 1.0);
  const float strength = 0.3f;
  // The map, worked out here: the grid interpolated bilinearly (edges clamped) at the pixel's
  // normalised position, the pixel's offset from the centre scaled by 1 + strength g.
  auto grid_at = [&](double u, double v) {
    const double gx = u * gw - 0.5, gy = v * gh - 0.5;
    const double fx = std::floor(gx), fy = std::floor(gy);
    auto g = [&](double x, double y) {
      return double(grid.at<float>(std::clamp(int(y), 0, gh - 1), std::clamp(int(x), 0, gw - 1)));
    };
    const double a = gx - fx, b = gy - fy;
    return (1 - a) * (1 - b) * g(fx, fy) + a * (1 - b) * g(fx + 1, fy) + (1 - a) * b * g(fx, fy + 1) +
           a * b * g(fx + 1, fy + 1);
  };
  cv::Mat map_x(h, w, CV_32F), map_y(h, w, CV_32F);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      const double m = 1 + strength * grid_at(u, v);
      map_x.at<float>(y, x) = float((0.5 + (u - 0.5) * m) * w - 0.5);
      map_y.at<float>(y, x) = float((0.5 + (v - 0.5) * m) * h - 0.5);
    }
  }
  cv::Mat expected;
  cv::remap(input, expected, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);

  ze_sampler_desc_t desc{ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr, ZE_SAMPLER_ADDRESS_MODE_CLAMP,
                         ZE_SAMPLER_FILTER_MODE_LINEAR, true};
  ze_sampler_handle_t sampler = nullptr;
  ASSERT_EQ(zeSamplerCreate(context_, gpu_, &desc, &sampler), ZE_RESULT_SUCCESS);
  cv::Mat output(h, w, CV_32F, cv::Scalar(-1));
  std::vector<float> four_extent(16, 0.0f);
  set_argument(0, sampler);
  set_argument(1, input.ptr<float>());
  set_argument(2, four_extent.data());
  set_argument(3, grid.ptr<float>());
  set_argument(4, output.ptr<float>());
  set_argument(5, 1.0f / h);
  set_argument(6, 1.0f / w);
  set_argument(7, int32_t{gh});
  set_argument(8, int32_t{gw});
  set_argument(9, int32_t{h});
  set_argument(10, int32_t{w});
  set_argument(11, strength);
  set_argument(12, 0.0f);
  uint32_t tile_w = 0, tile_h = 0;
  ASSERT_EQ(zeHostKernelGetTileSize(kernel_, &tile_w, &tile_h), ZE_RESULT_SUCCESS);
  launch((w + tile_w - 1) / tile_w, (h + tile_h - 1) / tile_h);
  // cv::remap interpolates at 1/32 of a pixel; the frame changes by at most about 8 a pixel.
  EXPECT_LE(cv::norm(output, expected, cv::NORM_INF), 0.3);
  EXPECT_EQ(zeSamplerDestroy(sampler), ZE_RESULT_SUCCESS);
}

TEST_F(host_image_kernels, radial_luma_gain_scales_luma_by_the_distance_from_the_centre) {
  make_kernel("nv12_radial_luma_gain_tile");
  const int w = 20, h = 12;
  nv12_frame in(w, h), out(w, h);
  in.randomise(3);
  std::vector<float> strength{0.25f};
  set_argument(0, in.luma());
  set_argument(1, in.chroma());
  set_argument(2, strength.data());
  set_argument(3, out.luma());
  set_argument(4, out.chroma());
  set_argument(5, 2.0f / h);
  set_argument(6, 2.0f / w);
  launch((w + 7) / 8, (h + 7) / 8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double px = (x + 0.5) * 2.0 / w - 1, py = (y + 0.5) * 2.0 / h - 1;
      const double expected = std::min(255.0, in.luma()[y * w + x] * (1 + 0.25 * (px * px + py * py)));
      ASSERT_NEAR(out.luma()[y * w + x], expected, 0.5 + 1e-3) << x << "," << y;
    }
  }
  EXPECT_TRUE(std::equal(in.chroma(), in.chroma() + w * (h / 2), out.chroma()));
  EXPECT_TRUE(out.guard_intact());
}

TEST_F(host_image_kernels, tone_curve_with_a_flat_gain_table_and_identity_matrices_keeps_the_frame) {
  make_kernel("nv12_tone_curve_in_rgb_domain_tiles");
  const int w = 10, h = 6;
  nv12_frame in(w, h);
  in.randomise(9);
  const matrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<float> table(2050, 2.0f), lut(258);
  for (int j = 0; j < 258; ++j) lut[j] = j / 256.0f;
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    nv12_frame out(w, h);
    set_argument(0, table.data());
    set_argument(1, lut.data());
    set_argument(2, in.luma());
    set_argument(3, in.chroma());
    set_argument(4, out.luma());
    set_argument(5, out.chroma());
    set_argument(6, offsets{0, 0, 0});
    set_argument(7, identity);
    set_argument(8, identity);
    set_argument(9, int32_t{0});
    set_argument(10, 0.0f);
    set_argument(11, 0.0f);
    set_argument(12, 2.0f);
    set_argument(13, int32_t{0});
    set_argument(14, mode);
    launch(w, h);
    for (int i = 0; i < w * h; ++i) ASSERT_NEAR(out.luma()[i], in.luma()[i], 1) << i;
    for (int i = 0; i < w * (h / 2); ++i) ASSERT_NEAR(out.chroma()[i], in.chroma()[i], 1) << i;
    EXPECT_TRUE(out.guard_intact());
  }
}

}  // namespace
}  // namespace inferium::level_zero
