// The 4:2:0 YUV conversions through a plan, on one thread and on four, in every input form (NV12 and
// I420, one combined image or separate planes), u8 and f32, RGB and BGR: against the BT.601
// video-range arithmetic computed here as the host evaluation does it (a float product at a time,
// clamped to 0..255, u8 rounded half away from zero), bit for bit. The width of 22 leaves 6 pixels
// past the vectors of 8; the f32 images hold luma below black, chroma past 255 and a NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/color/planar_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/planar_yuv_to_color_op_2.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_2.hpp"
#include "tests/compute/plan_runs.hpp"

namespace inferium::compute {
namespace {

// Both sides must be even, because a chroma plane has half of each: here 9 rows of 11. A batch of
// 2 makes the start of the second image count in each layout.
constexpr std::uint64_t batch = 2, height = 18, width = 22;

// Plane p (0: Y, 1: U, 2: V) of image n at (row, column) of that plane, as a float.
struct frames {
  std::vector<float> y, u, v;  // [batch][height][width], [batch][height / 2][width / 2] each
  // Row and column count in the plane's own samples, so a caller halves pixel coordinates for U
  // and V. For example at(1, 1, 2, 3) reads u[(1 * 9 + 2) * 11 + 3], which is u[124].
  float at(int p, std::uint64_t n, std::uint64_t row, std::uint64_t column) const {
    if (p == 0) return y[(n * height + row) * width + column];
    const std::vector<float>& c = p == 1 ? u : v;
    return c[(n * (height / 2) + row) * (width / 2) + column];
  }
};

// The narrow range yields whole numbers from 0 to 255, which later fit a byte exactly. The
// generator is seeded on each call, so equal arguments give equal images.
frames random_frames(bool wide_range, std::uint32_t seed) {
  std::mt19937 generator(seed);
  const auto sample = [&] {
    if (!wide_range) return static_cast<float>(generator() % 256);
    return static_cast<float>(static_cast<double>(generator() % 40000) / 100.0 - 60.0);  // -60 to 340
  };
  frames f;
  f.y.resize(batch * height * width);
  f.u.resize(batch * height * width / 4);
  f.v.resize(f.u.size());
  for (float& x : f.y) x = sample();
  for (float& x : f.u) x = sample();
  for (float& x : f.v) x = sample();
  // Index 37 is row 1, column 15 of the first image. The luma enters r, g and b alike, so that
  // pixel expects NaN in its three channels.
  if (wide_range) f.y[37] = std::numeric_limits<float>::quiet_NaN();
  return f;
}

std::vector<double> expected(const frames& f, bool bgr, bool rounded) {
  std::vector<double> out;
  for (std::uint64_t n = 0; n < batch; ++n)
    for (std::uint64_t h = 0; h < height; ++h)
      for (std::uint64_t w = 0; w < width; ++w) {
        // The argument order of std::max matters: it returns its first argument when the
        // comparison is false, so a NaN luma stays NaN instead of turning into 0. A luma of 10
        // gives max(-6, 0) = 0.
        const float luma = 1.164f * std::max(f.at(0, n, h, w) - 16.0f, 0.0f);
        // Halving both coordinates lets a 2 by 2 block share one sample: pixels (2, 4), (2, 5),
        // (3, 4) and (3, 5) read chroma (1, 2).
        const float d = f.at(1, n, h / 2, w / 2) - 128.0f, e = f.at(2, n, h / 2, w / 2) - 128.0f;
        const float r = luma + 1.596f * e, g = luma - 0.391f * d - 0.813f * e, b = luma + 2.018f * d;
        // Only the outer channels trade places for BGR. With luma 235 and both chroma samples at
        // 128, each channel is 1.164 * 219, about 254.916, which the u8 case rounds to 255.
        for (const float c : {bgr ? b : r, g, bgr ? r : b}) {
          const float clamped = std::clamp(c, 0.0f, 255.0f);
          // Widening a float to double is exact, so keeping both element types in one vector of
          // doubles loses no bits for the later comparison.
          out.push_back(rounded ? static_cast<double>(std::lround(clamped)) : static_cast<double>(clamped));
        }
      }
  return out;
}

// The inputs of each form, as [rows, columns, channels] tensors of a batch.
struct form {
  const char* name;
  bool planar;
  bool combined;
};

// Returns the tensors' contents in the order in which shapes_of lists their shapes; the two must
// change together, since the test pairs them by index.
std::vector<std::vector<float>> planes_of(const frames& f, const form& k) {
  const std::uint64_t luma = height * width, quarter = luma / 4;
  std::vector<float> chroma;  // NV12's interleaved U and V
  for (std::uint64_t i = 0; i < batch * quarter; ++i) {
    chroma.push_back(f.u[i]);
    chroma.push_back(f.v[i]);
  }
  if (!k.combined)
    return k.planar ? std::vector<std::vector<float>>{f.y, f.u, f.v}
                    : std::vector<std::vector<float>>{f.y, chroma};
  std::vector<float> all;
  // Each image carries its own chroma right after its luma, so whole planes can't just be
  // appended. One image takes 396 + 198 = 594 values, and the second starts at 594.
  for (std::uint64_t n = 0; n < batch; ++n) {
    all.insert(all.end(), f.y.begin() + n * luma, f.y.begin() + (n + 1) * luma);
    if (k.planar) {
      all.insert(all.end(), f.u.begin() + n * quarter, f.u.begin() + (n + 1) * quarter);
      all.insert(all.end(), f.v.begin() + n * quarter, f.v.begin() + (n + 1) * quarter);
    } else {
      // Offsets are doubled because each chroma position holds a U and V pair: the second image's
      // part runs from 198 up to 396.
      all.insert(all.end(), chroma.begin() + 2 * n * quarter, chroma.begin() + 2 * (n + 1) * quarter);
    }
  }
  return {all};
}

std::vector<core::static_shape> shapes_of(const form& k) {
  // Multiplying before dividing matters in integers: 18 * 3 / 2 is 27 rows, while 3 / 2 alone
  // would be 1. The 27 rows of 22 hold the 594 values of a combined image.
  if (k.combined) return {{batch, height * 3 / 2, width, 1}};
  if (k.planar)
    return {{batch, height, width, 1}, {batch, height / 2, width / 2, 1}, {batch, height / 2, width / 2, 1}};
  return {{batch, height, width, 1}, {batch, height / 2, width / 2, 2}};
}

// The number of ports selects between the combined and the separate constructor, and bgr selects
// the class. The casts give both arms of each conditional one type, which shared pointers to two
// unrelated classes would lack.
graph::node_ptr conversion(const form& k, bool bgr, const graph::output_port_list& in) {
  if (k.planar) {
    if (in.size() == 1)
      return bgr ? graph::node_ptr(std::make_shared<ops::planar_yuv_to_color_op_1>(in[0]))
                 : graph::node_ptr(std::make_shared<ops::planar_yuv_to_color_op_2>(in[0]));
    return bgr ? graph::node_ptr(std::make_shared<ops::planar_yuv_to_color_op_1>(in[0], in[1], in[2]))
               : graph::node_ptr(std::make_shared<ops::planar_yuv_to_color_op_2>(in[0], in[1], in[2]));
  }
  if (in.size() == 1)
    return bgr ? graph::node_ptr(std::make_shared<ops::two_plane_yuv_to_color_op_1>(in[0]))
               : graph::node_ptr(std::make_shared<ops::two_plane_yuv_to_color_op_2>(in[0]));
  return bgr ? graph::node_ptr(std::make_shared<ops::two_plane_yuv_to_color_op_1>(in[0], in[1]))
             : graph::node_ptr(std::make_shared<ops::two_plane_yuv_to_color_op_2>(in[0], in[1]));
}

TEST(YuvConversionKernel, EveryFormGivesTheHostArithmeticsBitsOnAnyThreadCount) {
  const form forms[] = {{"nv12 combined", false, true},
                        {"nv12 planes", false, false},
                        {"i420 combined", true, true},
                        {"i420 planes", true, false}};
  for (const form& k : forms)
    for (const bool u8 : {true, false})
      for (const bool bgr : {false, true}) {
        const std::string what = std::string(k.name) + (u8 ? " u8" : " f32") + (bgr ? " bgr" : " rgb");
        // Wide values go to f32 only, since converting -60 or 340 to a byte would be undefined.
        // The fixed seed gives all forms of one element type the same images.
        const frames f = random_frames(!u8, 11);
        const std::vector<double> want = expected(f, bgr, u8);
        const core::element_type type = u8 ? core::element_type_u8 : core::element_type_f32;
        const std::vector<core::static_shape> shapes = shapes_of(k);
        graph::parameter_list parameters;
        graph::output_port_list ports;
        // Parameters, ports and the input tensors built below all follow the order of shapes; a
        // different order in one of them would feed a plane to the wrong input.
        for (const core::static_shape& s : shapes) {
          parameters.push_back(graph::make_graph_input_node(type, core::partial_shape_from_static_shape(s)));
          ports.push_back(parameters.back()->output_port(0));
        }
        const auto model = graph::model::construct_results_parameters(
            {graph::make_result_node(conversion(k, bgr, ports)->output_port(0))}, parameters, "yuv");
        const std::vector<std::vector<float>> planes = planes_of(f, k);
        std::vector<std::vector<std::uint8_t>> bytes;
        for (const std::vector<float>& p : planes) {
          bytes.emplace_back(p.size() * (u8 ? 1 : 4));
          for (std::size_t i = 0; i < p.size(); ++i) {
            if (u8) {
              bytes.back()[i] = static_cast<std::uint8_t>(p[i]);
            } else {
              // Copying the bytes keeps the exact bit pattern, including that of the NaN.
              std::memcpy(bytes.back().data() + i * 4, &p[i], 4);
            }
          }
        }
        tensor_list in;
        // The tensors are made from pointers into bytes, which is not resized again and lives
        // until the runs are over.
        for (std::size_t p = 0; p < planes.size(); ++p)
          in.push_back(core::tensor_handle_wrap_memory(type, shapes[p], bytes[p].data()));
        testing::run_on_thread_counts(
            model, in, what,
            [&](const tensor_list& out, int threads) {
              // The shape is checked first because the loop reads want.size() elements, 2 * 18 *
              // 22 * 3 = 2376, through a raw pointer. A failed ASSERT leaves only this callback.
              ASSERT_EQ(core::tensor_handle_shape(out[0]), (core::static_shape{batch, height, width, 3}))
                  << what;
              for (std::size_t i = 0; i < want.size(); ++i) {
                const double got = u8 ? static_cast<const std::uint8_t*>(core::tensor_handle_data(out[0]))[i]
                                      : static_cast<const float*>(core::tensor_handle_data(out[0]))[i];
                // NaN compares unequal to itself, so it needs its own branch; the others are
                // compared without a tolerance.
                if (std::isnan(want[i])) {
                  ASSERT_TRUE(std::isnan(got)) << what << " at " << i << " on " << threads;
                } else {
                  ASSERT_EQ(got, want[i]) << what << " at " << i << " on " << threads;
                }
              }
            },
            {1, 4});
      }
}

}  // namespace
}  // namespace inferium::compute
