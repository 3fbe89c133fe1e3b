// The linear resize kernel on shapes the op table lacks: large planes, channel counts that fill
// blocks of eight or not, non-integral up- and downscales, both linear forms, sizes and scales.
// Checked against bilinear interpolation over half-pixel centres (source coordinates clamped to
// the data) computed here in double precision, within the tolerance of the op table's resize rows (relative
// 1e-4, absolute 1e-5: the interpolation weights are single-precision).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/reference/grid_sampling_kernel.hpp"
#include "inferium/ops/reference/resize_kernels.hpp"
#include "inferium/ops/resize/grid_sampling_op.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/parallel_threads.hpp"
#include "tests/compute/plan_runs.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

// Source index pair and weight of output index o of n over an axis of length len.
struct tap {
  std::uint64_t lo, hi;
  double w;
};
tap tap_of(std::uint64_t o, std::uint64_t n, std::uint64_t len) {
  double s = (static_cast<double>(o) + 0.5) * static_cast<double>(len) / static_cast<double>(n) - 0.5;
  s = std::clamp(s, 0.0, static_cast<double>(len - 1));
  const auto lo = static_cast<std::uint64_t>(std::floor(s));
  return {lo, std::min(lo + 1, len - 1), s - static_cast<double>(lo)};
}

std::vector<double> bilinear(const std::vector<float>& x, const core::static_shape& in,
                             const core::static_shape& out) {
  std::vector<double> y(count_of(out));
  std::uint64_t at = 0;
  for (std::uint64_t p = 0; p < in[0] * in[1]; ++p)
    for (std::uint64_t oh = 0; oh < out[2]; ++oh)
      for (std::uint64_t ow = 0; ow < out[3]; ++ow) {
        const tap h = tap_of(oh, out[2], in[2]), w = tap_of(ow, out[3], in[3]);
        auto v = [&](std::uint64_t r, std::uint64_t c) { return double{x[(p * in[2] + r) * in[3] + c]}; };
        const double top = v(h.lo, w.lo) * (1 - w.w) + v(h.lo, w.hi) * w.w;
        const double bottom = v(h.hi, w.lo) * (1 - w.w) + v(h.hi, w.hi) * w.w;
        y[at++] = top * (1 - h.w) + bottom * h.w;
      }
  return y;
}

// The resize of [N, C, H, W] data to `out` over half-pixel centres, by sizes or by scales.
std::shared_ptr<ops::resize_op_3> resize_node(
    const std::shared_ptr<graph::graph_input_node>& input, const core::static_shape& in,
    const core::static_shape& out, ops::resize_mode mode, bool by_scales,
    ops::resize_coordinate_transform transform = ops::resize_coordinate_transform::half_pixel,
    bool antialias = false) {
  std::vector<std::int64_t> sizes(out.begin(), out.end());
  std::vector<float> scales;
  for (std::size_t d = 0; d < in.size(); ++d)
    scales.push_back(static_cast<float>(out[d]) / static_cast<float>(in[d]));
  auto sizes_node =
      std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{4}, sizes);
  auto scales_node =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{4}, scales);
  ops::resize_attributes a;
  a.mode = mode;
  a.shape_calculation =
      by_scales ? ops::resize_shape_calculation::scales : ops::resize_shape_calculation::sizes;
  a.coordinate_transform = transform;
  a.nearest_rounding = ops::resize_nearest_rounding::floor;
  a.antialias = antialias;
  a.padding_begin = {0, 0, 0, 0};
  a.padding_end = {0, 0, 0, 0};
  return std::make_shared<ops::resize_op_3>(input->output_port(0), sizes_node->output_port(0),
                                            scales_node->output_port(0), a);
}

std::vector<float> test_data(std::uint64_t count) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 7919) % 1000) / 100.0f - 5.0f;
  return x;
}

void check(const core::static_shape& in, const core::static_shape& out, ops::resize_mode mode,
           bool by_scales) {
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in));
  auto op = resize_node(input, in, out, mode, by_scales);
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "resize");
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  std::vector<float> x = test_data(count_of(in)), y(count_of(out));
  tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data())};
  plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, in, x.data())}, outputs);
  const std::vector<double> want = bilinear(x, in, out);
  const std::string what = std::to_string(in[1]) + " channels of " + std::to_string(in[2]) + "x" +
                           std::to_string(in[3]) + " to " + std::to_string(out[2]) + "x" +
                           std::to_string(out[3]);
  for (std::size_t i = 0; i < y.size(); ++i) {
    ASSERT_LE(std::fabs(static_cast<double>(y[i]) - want[i]), 1e-5 + 1e-4 * std::fabs(want[i]))
        << what << " at " << i << ": got " << y[i] << ", want " << want[i];
  }
}

TEST(ResizeKernels, LinearResizeAgreesWithBilinearOverHalfPixelCentres) {
  // Three threads cut the output rows within planes and across them.
  const scoped_thread_count three(3);
  for (ops::resize_mode mode : {ops::resize_mode::linear_corner, ops::resize_mode::linear_window}) {
    for (bool by_scales : {false, true}) {
      check({1, 3, 64, 80}, {1, 3, 128, 160}, mode, by_scales);
      check({2, 16, 37, 41}, {2, 16, 74, 50}, mode, by_scales);
      check({1, 9, 5, 7}, {1, 9, 13, 7}, mode, by_scales);
    }
  }
  for (bool by_scales : {false, true}) {
    check({1, 8, 50, 60}, {1, 8, 21, 33}, ops::resize_mode::linear_corner, by_scales);
    check({2, 2, 50, 60}, {2, 2, 1, 17}, ops::resize_mode::linear_corner, by_scales);
  }
}

// PyTorch's nearest upsampling (the asymmetric transform, rounded down) by whole factors: output
// pixel (oh, ow) is source pixel (oh in_h / out_h, ow in_w / out_w).
std::vector<double> nearest(const std::vector<float>& x, const core::static_shape& in,
                            const core::static_shape& out) {
  std::vector<double> y(count_of(out));
  std::uint64_t at = 0;
  for (std::uint64_t p = 0; p < in[0] * in[1]; ++p)
    for (std::uint64_t oh = 0; oh < out[2]; ++oh)
      for (std::uint64_t ow = 0; ow < out[3]; ++ow)
        y[at++] = x[(p * in[2] + oh * in[2] / out[2]) * in[3] + ow * in[3] / out[3]];
  return y;
}

// Of channels that fill blocks of eight, the linear and the nearest resize take the data and the
// output each in the blocked layout of the convolutions or the plain one: every choice gives the
// reference's values, the same bits as the plain layouts, over images, blocks and rows cut across
// threads. Of other channel counts no layout is offered.
TEST(ResizeKernels, ResizesReadAndWriteTheBlockedLayout) {
  const auto asymmetric = ops::resize_coordinate_transform::asymmetric;
  struct shapes {
    core::static_shape in, out;
    ops::resize_mode mode;
  } cases[] = {
      {{2, 16, 37, 41}, {2, 16, 74, 50}, ops::resize_mode::linear_window},
      {{1, 8, 5, 7}, {1, 8, 13, 7}, ops::resize_mode::linear_corner},
      {{1, 24, 50, 60}, {1, 24, 21, 33}, ops::resize_mode::linear_corner},
      {{2, 16, 9, 7}, {2, 16, 18, 14}, ops::resize_mode::nearest},
      {{1, 8, 5, 6}, {1, 8, 15, 12}, ops::resize_mode::nearest},
  };
  for (const shapes& c : cases) {
    const auto n = static_cast<std::int64_t>(c.in[0]), channels = static_cast<std::int64_t>(c.in[1]);
    const bool linear = c.mode != ops::resize_mode::nearest;
    auto input =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.in));
    const auto op = linear ? resize_node(input, c.in, c.out, c.mode, true)
                           : resize_node(input, c.in, c.out, c.mode, false, asymmetric);
    const std::vector<float> x = test_data(count_of(c.in));
    const std::vector<double> want = linear ? bilinear(x, c.in, c.out) : nearest(x, c.in, c.out);
    std::vector<float> plain;
    for (const bool blocked_in : {false, true})
      for (const bool blocked_out : {false, true}) {
        const kernel_ptr k = make_kernel(*op);
        ASSERT_NE(k, nullptr);
        ASSERT_FALSE(k->native_input_layout(0).empty());
        ASSERT_FALSE(k->native_output_layout().empty());
        if (blocked_in) k->use_native_input_layout(0);
        if (blocked_out) k->use_native_output_layout();
        std::vector<float> data =
            blocked_in ? testing::relayout(x, n, channels, static_cast<std::int64_t>(c.in[2] * c.in[3]), true)
                       : x;
        for (const int threads : {1, 3, 8}) {
          std::vector<float> y(count_of(c.out), std::nanf(""));
          tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, c.out, y.data())};
          // The data, then the sizes and scales as the plan gives them (the plain layouts run the
          // threaded resize, which reads them).
          tensor_list inputs{core::tensor_handle_wrap_memory(core::element_type_f32, c.in, data.data())};
          for (std::size_t j = 1; j < op->input_count(); ++j)
            inputs.push_back(
                dynamic_cast<const graph::constant_node*>(op->input_source_node_ptr(j))->as_tensor());
          inferium::testing::run_as_on_threads(threads, [&] { k->run(outputs, inputs, kernel_context{}); });
          if (blocked_out)
            y = testing::relayout(y, n, channels, static_cast<std::int64_t>(c.out[2] * c.out[3]), false);
          const std::string what = std::to_string(channels) + " channels to " + std::to_string(c.out[2]) +
                                   "x" + std::to_string(c.out[3]) + ", blocked data " +
                                   std::to_string(blocked_in) + ", blocked output " +
                                   std::to_string(blocked_out) + ", " + std::to_string(threads) + " threads";
          for (std::size_t i = 0; i < y.size(); ++i) {
            ASSERT_LE(std::fabs(static_cast<double>(y[i]) - want[i]), 1e-5 + 1e-4 * std::fabs(want[i]))
                << what << " at " << i << ": got " << y[i] << ", want " << want[i];
          }
          if (plain.empty()) plain = y;
          EXPECT_EQ(std::memcmp(y.data(), plain.data(), y.size() * sizeof(float)), 0) << what;
        }
      }
  }
  for (const ops::resize_mode mode : {ops::resize_mode::linear_corner, ops::resize_mode::nearest}) {
    auto input = graph::make_graph_input_node(core::element_type_f32,
                                              core::partial_shape_from_static_shape({1, 12, 6, 6}));
    const kernel_ptr k =
        make_kernel(*resize_node(input, {1, 12, 6, 6}, {1, 12, 12, 12}, mode, false, asymmetric));
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(k->native_input_layout(0).empty());
    EXPECT_TRUE(k->native_output_layout().empty());
  }
}

// The nearest resize over element types the host evaluation takes runs; over i32, which it does
// not take, the plan is refused when it is built instead of failing every run.
// 8-bit images (an application's frames) resize over the run's threads in every mode the threaded
// resize takes, against the reference kernel of the host evaluation: a nearest resize copies what
// the reference copies; the sums, in another order, may land one away where the reference's lies at
// a rounding or truncation's turn (counted modulo 256: the reference keeps a sum's low byte), on at
// most one value in a hundred. One thread and four give the same bytes.
template <typename T>
void check_eight_bit(core::element_type type, ops::resize_mode mode, bool antialias,
                     const core::static_shape& in, const core::static_shape& out) {
  const std::string what = std::string(type == core::element_type_u8 ? "u8" : "i8") + " mode " +
                           std::to_string(static_cast<int>(mode)) + (antialias ? " antialias " : " ") +
                           std::to_string(in[2]) + "x" + std::to_string(in[3]) + " to " +
                           std::to_string(out[2]) + "x" + std::to_string(out[3]);
  auto input = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(in));
  auto op = resize_node(input, in, out, mode, false, ops::resize_coordinate_transform::half_pixel, antialias);
  const ops::resize_attributes a = op->attributes();
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "resize");
  std::mt19937 generator(17);
  std::vector<T> x(count_of(in));
  for (T& v : x) v = static_cast<T>(generator());
  std::vector<float> scales;
  for (std::size_t d = 0; d < in.size(); ++d)
    scales.push_back(static_cast<float>(out[d]) / static_cast<float>(in[d]));
  std::vector<T> want(count_of(out));
  ops::run_resize_reference<T>(x.data(), {in.begin(), in.end()}, scales, {0, 1, 2, 3}, want.data(),
                               {out.begin(), out.end()}, a);
  std::vector<T> on_one;
  for (const int threads : {1, 4}) {
    const scoped_thread_count scope(threads);
    auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{}) << what;
    plan_workspace workspace(*plan);
    std::vector<T> y(count_of(out));
    tensor_list outputs{core::tensor_handle_wrap_memory(type, out, y.data())};
    plan->run(workspace, {core::tensor_handle_wrap_memory(type, in, x.data())}, outputs);
    std::size_t off = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const auto apart =
          static_cast<std::uint8_t>(static_cast<std::uint8_t>(y[i]) - static_cast<std::uint8_t>(want[i]));
      if (mode == ops::resize_mode::nearest) {
        ASSERT_EQ(apart, 0) << what << " at " << i;
      }
      ASSERT_TRUE(apart == 0 || apart == 1 || apart == 255)
          << what << " at " << i << ": " << int{y[i]} << " against " << int{want[i]};
      off += apart != 0;
    }
    EXPECT_LE(off * 100, y.size()) << what;
    if (on_one.empty()) {
      on_one = y;
    } else {
      EXPECT_EQ(y, on_one) << what;
    }
  }
}

TEST(ResizeKernels, EightBitImagesResizeOverTheThreadsAsTheReferenceDoes) {
  const ops::resize_mode modes[] = {ops::resize_mode::nearest, ops::resize_mode::linear_window,
                                    ops::resize_mode::linear_corner, ops::resize_mode::cubic};
  const core::static_shape down_in{1, 3, 37, 45}, down_out{1, 3, 16, 20}, up_in{2, 3, 9, 11},
      up_out{2, 3, 23, 30};
  for (const ops::resize_mode mode : modes)
    for (const bool antialias : {false, true}) {
      if (antialias && mode != ops::resize_mode::linear_window) continue;
      check_eight_bit<std::uint8_t>(core::element_type_u8, mode, antialias, down_in, down_out);
      check_eight_bit<std::uint8_t>(core::element_type_u8, mode, antialias, up_in, up_out);
      check_eight_bit<std::int8_t>(core::element_type_i8, mode, antialias, down_in, down_out);
    }
}

// Grid sampling in parts of output rows over the threads gives the sampling of the whole grid at
// once, bit for bit: two images of 37 rows, in every interpolation.
TEST(ResizeKernels, GridSamplingInPartsOfRowsGivesTheWholeGridsBits) {
  const core::static_shape data_shape{2, 3, 9, 11}, grid_shape{2, 37, 40, 2};
  std::vector<float> x = testing::uniform_floats(count_of(data_shape), -2.0f, 2.0f, 3);
  std::vector<float> grid = testing::uniform_floats(count_of(grid_shape), -1.2f, 1.2f, 4);
  for (const ops::grid_interpolation_mode mode :
       {ops::grid_interpolation_mode::bilinear_sampling, ops::grid_interpolation_mode::bicubic_sampling,
        ops::grid_interpolation_mode::nearest_sampling}) {
    const ops::grid_sampling_settings settings{false, mode, ops::grid_out_of_range_mode::zero_fill};
    std::vector<float> want(2 * 3 * 37 * 40);
    ops::grid_sampling_kernel(x.data(), grid.data(), want.data(), {2, 3, 9, 11, 37, 40}, settings);
    auto data = graph::make_graph_input_node(core::element_type_f32,
                                             core::partial_shape_from_static_shape(data_shape));
    auto positions = graph::make_graph_input_node(core::element_type_f32,
                                                  core::partial_shape_from_static_shape(grid_shape));
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(
            ops::make_grid_sampling_op(data->output_port(0), positions->output_port(0), settings)
                ->output_port(0))},
        {data, positions}, "grid");
    const std::string what = "mode " + std::to_string(static_cast<int>(mode));
    testing::run_on_thread_counts(
        model,
        {core::tensor_handle_wrap_memory(core::element_type_f32, data_shape, x.data()),
         core::tensor_handle_wrap_memory(core::element_type_f32, grid_shape, grid.data())},
        what,
        [&](const tensor_list& out, int threads) {
          EXPECT_EQ(std::memcmp(core::tensor_handle_data(out[0]), want.data(), want.size() * 4), 0)
              << what << " on " << threads << " threads";
        },
        {1, 4});
  }
}

TEST(ResizeKernels, DataTypesWithoutAKernelAreRefusedWhenThePlanIsBuilt) {
  auto model_over = [](core::element_type type) {
    auto input = graph::make_graph_input_node(type, core::partial_shape_from_static_shape({1, 1, 1, 2}));
    auto sizes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{4},
                                                        std::vector<std::int64_t>{1, 1, 1, 4});
    auto scales = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{4},
                                                         std::vector<float>{1, 1, 1, 2});
    ops::resize_attributes a;
    a.mode = ops::resize_mode::nearest;
    a.shape_calculation = ops::resize_shape_calculation::sizes;
    a.coordinate_transform = ops::resize_coordinate_transform::asymmetric;
    a.nearest_rounding = ops::resize_nearest_rounding::floor;
    a.padding_begin = {0, 0, 0, 0};
    a.padding_end = {0, 0, 0, 0};
    auto op = std::make_shared<ops::resize_op_3>(input->output_port(0), sizes->output_port(0),
                                                 scales->output_port(0), a);
    return graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {input},
                                                      "resize");
  };
  auto plan = execution_plan::build(model_over(core::element_type_u8));
  plan_workspace workspace(*plan);
  std::vector<std::uint8_t> x = {7, 9}, y(4);
  tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_u8, {1, 1, 1, 4}, y.data())};
  plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_u8, {1, 1, 1, 2}, x.data())},
            outputs);
  EXPECT_EQ(y, (std::vector<std::uint8_t>{7, 7, 9, 9}));
  try {
    execution_plan::build(model_over(core::element_type_i32));
    ADD_FAILURE() << "a resize over i32 was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("cannot run the operation"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::compute
