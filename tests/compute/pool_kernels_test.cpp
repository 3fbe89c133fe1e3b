// The pooling kernels on shapes and windows the operation table lacks: large planes, windows
// larger than the stride, unequal paddings, ceiling rounding whose last window runs into or past
// the end padding. Checked against pooling written out here over every window, within the op
// table's default tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/padding/padding_op_first_version.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/average_pool_op_v14.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/parallel_threads.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

struct window2 {
  std::vector<std::uint64_t> kernel, strides, begin, end;
  ops::pool_rounding_type rounding;
};

std::vector<float> floats(std::uint64_t n, std::uint32_t seed) {
  return testing::uniform_floats(n, -4.0f, 4.0f, seed);
}

enum class pooling { max, average_excluding, average_including };

// Pooling of [N, C, H, W] into `out` (its shape given): windows start at o * s - begin; padded
// positions, and NaN, are skipped by max pooling; average pooling divides by the positions inside the data
// (excluding) or inside the data and its paddings (including), a ceiling-rounded last window
// cut at the end padding.
std::vector<double> expected(pooling p, const std::vector<float>& x, const core::static_shape& in,
                             const core::static_shape& out, const window2& w) {
  std::vector<double> y(count_of(out));
  const auto H = static_cast<std::int64_t>(in[2]), W = static_cast<std::int64_t>(in[3]);
  const auto K0 = static_cast<std::int64_t>(w.kernel[0]), K1 = static_cast<std::int64_t>(w.kernel[1]);
  std::uint64_t at = 0;
  for (std::uint64_t plane = 0; plane < in[0] * in[1]; ++plane)
    for (std::int64_t oh = 0; oh < static_cast<std::int64_t>(out[2]); ++oh)
      for (std::int64_t ow = 0; ow < static_cast<std::int64_t>(out[3]); ++ow) {
        const std::int64_t h0 =
            oh * static_cast<std::int64_t>(w.strides[0]) - static_cast<std::int64_t>(w.begin[0]);
        const std::int64_t w0 =
            ow * static_cast<std::int64_t>(w.strides[1]) - static_cast<std::int64_t>(w.begin[1]);
        // As the host evaluation, the lowest float starts a max window (a window of no element, or of
        // NaN and -inf alone, keeps it).
        double best = std::numeric_limits<float>::lowest(), sum = 0;
        std::int64_t inside = 0;
        for (std::int64_t h = h0; h < h0 + K0; ++h)
          for (std::int64_t c = w0; c < w0 + K1; ++c) {
            if (h < 0 || h >= H || c < 0 || c >= W) continue;
            const double v =
                x[(plane * in[2] + static_cast<std::uint64_t>(h)) * in[3] + static_cast<std::uint64_t>(c)];
            best = std::max(best, v);
            sum += v;
            ++inside;
          }
        const std::int64_t padded_h = std::min(h0 + K0, H + static_cast<std::int64_t>(w.end[0])) - h0;
        const std::int64_t padded_w = std::min(w0 + K1, W + static_cast<std::int64_t>(w.end[1])) - w0;
        if (p == pooling::max) y[at++] = best;
        // A window with no position inside the data averages to 0.
        if (p == pooling::average_excluding) y[at++] = inside == 0 ? 0.0 : sum / static_cast<double>(inside);
        if (p == pooling::average_including) {
          y[at++] = inside == 0 ? 0.0 : sum / static_cast<double>(padded_h * padded_w);
        }
      }
  return y;
}

// `poisoned`: every seventh input NaN and every eleventh -inf, which max pooling passes over as
// the host evaluation does (only a greater value replaces the window's best so far).
void check(pooling p, const core::static_shape& in, const window2& w, int version, bool poisoned = false) {
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in));
  graph::node_ptr op;
  if (p == pooling::max) {
    op = ops::make_max_pool_op(input->output_port(0), w.strides, w.begin, w.end, w.kernel, w.rounding);
  } else if (version == 1) {
    op = ops::make_average_pool_op_v1(input->output_port(0), w.strides, w.begin, w.end, w.kernel,
                                      p == pooling::average_excluding, w.rounding,
                                      ops::padding_mode::explicit_pads);
  } else {
    op = ops::make_average_pool_op_v14(input->output_port(0), w.strides, w.begin, w.end, w.kernel,
                                       p == pooling::average_excluding, w.rounding,
                                       ops::padding_mode::explicit_pads);
  }
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "pool");
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  const core::static_shape out_shape = core::partial_shape_to_lengths(op->output_partial_shape(0));
  std::vector<float> x = floats(count_of(in), 13), y(count_of(out_shape));
  for (std::size_t i = 0; poisoned && i < x.size(); ++i) {
    if (i % 7 == 3) x[i] = std::numeric_limits<float>::quiet_NaN();
    if (i % 11 == 5) x[i] = -std::numeric_limits<float>::infinity();
  }
  tensor_list out{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
  plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, in, x.data())}, out);
  const std::vector<double> want = expected(p, x, in, out_shape, w);
  const std::string what = std::string(p == pooling::max ? "max" : "average") + " pooling v" +
                           std::to_string(version) + " of " + std::to_string(in[2]) + "x" +
                           std::to_string(in[3]) + " by " + std::to_string(w.kernel[0]) + "x" +
                           std::to_string(w.kernel[1]);
  for (std::size_t i = 0; i < y.size(); ++i) {
    ASSERT_LE(std::fabs(static_cast<double>(y[i]) - want[i]), 1e-6 + 1e-5 * std::fabs(want[i]))
        << what << " at " << i << ": got " << y[i] << ", want " << want[i];
  }
}

const std::vector<std::pair<core::static_shape, window2>>& windows() {
  using R = ops::pool_rounding_type;
  static const std::vector<std::pair<core::static_shape, window2>> cases = {
      {{1, 3, 512, 512}, {{3, 3}, {2, 2}, {1, 1}, {1, 1}, R::floor}},
      {{2, 16, 37, 41}, {{3, 2}, {2, 3}, {1, 0}, {1, 1}, R::ceil}},
      {{1, 4, 64, 64}, {{7, 7}, {1, 1}, {3, 3}, {3, 3}, R::floor}},
      {{1, 2, 10, 10}, {{3, 3}, {2, 2}, {0, 0}, {0, 0}, R::ceil}},
      {{3, 5, 33, 17}, {{2, 4}, {3, 1}, {0, 2}, {1, 0}, R::ceil}},
      {{1, 1, 9, 9}, {{2, 2}, {4, 4}, {1, 1}, {1, 1}, R::floor}},
      // Two-by-two windows by two, the common image pooling: an odd width leaves its last column
      // out (floor), or a last window that runs past the data (ceil).
      {{1, 3, 64, 63}, {{2, 2}, {2, 2}, {0, 0}, {0, 0}, R::floor}},
      {{2, 3, 15, 15}, {{2, 2}, {2, 2}, {0, 0}, {0, 0}, R::ceil}},
      {{1, 24, 20, 20}, {{2, 2}, {2, 2}, {0, 0}, {0, 0}, R::floor}},
      {{1, 12, 19, 21}, {{2, 2}, {2, 2}, {0, 0}, {0, 0}, R::ceil}},
      // Three by three by two over an even length, unpadded: the last row and column are in no
      // window (Inception v3's poolings).
      {{1, 16, 52, 52}, {{3, 3}, {2, 2}, {0, 0}, {0, 0}, R::floor}},
  };
  return cases;
}

TEST(PoolKernels, MaxPoolingAgreesWithEveryWindow) {
  for (const auto& [shape, w] : windows()) check(pooling::max, shape, w, 1);
}

TEST(PoolKernels, MaxPoolingPassesOverNaN) {
  for (const auto& [shape, w] : windows()) check(pooling::max, shape, w, 1, true);
}

TEST(PoolKernels, AveragePoolingAgreesWithEveryWindow) {
  for (int version : {1, 14}) {
    for (const auto& [shape, w] : windows()) {
      check(pooling::average_excluding, shape, w, version);
      check(pooling::average_including, shape, w, version);
    }
  }
}

// Windows of floor rounding that leave the data's last row and column out run on the primitive
// (which names the channels-blocked layout), not on the host evaluation.
TEST(PoolKernels, FloorRoundingThatLeavesTheLastPositionsOutRunsOnThePrimitive) {
  auto input = graph::make_graph_input_node(core::element_type_f32,
                                            core::partial_shape_from_static_shape({1, 16, 52, 52}));
  for (const std::uint64_t window : {3, 2}) {
    const std::vector<std::uint64_t> size{window, window}, by{2, 2}, none{0, 0};
    const graph::node_ptr max =
        ops::make_max_pool_op(input->output_port(0), by, none, none, size, ops::pool_rounding_type::floor);
    const graph::node_ptr average =
        ops::make_average_pool_op_v1(input->output_port(0), by, none, none, size, true,
                                     ops::pool_rounding_type::floor, ops::padding_mode::explicit_pads);
    for (const graph::node_ptr& op : {max, average}) {
      const kernel_ptr k = make_kernel(*op);
      ASSERT_NE(k, nullptr);
      EXPECT_FALSE(k->native_input_layout(0).empty())
          << op->node_type_info().name << " of " << window << "x" << window;
    }
  }
}

// A pad's zeros become padding of the pooling that reads them only where the pooling counts
// them: a pooling that leaves its own padding out of the count, and a pad of the channels, keep
// their steps apart.
TEST(PoolKernels, ZeroPaddingBecomesPaddingOfAPoolingThatCountsIt) {
  auto input = graph::make_graph_input_node(core::element_type_f32,
                                            core::partial_shape_from_static_shape({1, 16, 9, 9}));
  const auto amounts = [](std::vector<std::int64_t> v) {
    return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{4}, v)
        ->output_port(0);
  };
  const auto zero = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                           std::vector<float>{0.0f});
  const auto pad = [&](std::vector<std::int64_t> begin, std::vector<std::int64_t> end) {
    return std::make_shared<ops::padding_op_first_version>(input->output_port(0), amounts(begin),
                                                           amounts(end), zero->output_port(0),
                                                           ops::pad_fill_mode::constant);
  };
  const auto average = [](const graph::node_ptr& x, std::uint64_t padding, bool exclude) {
    const std::vector<std::uint64_t> pads{padding, padding};
    return ops::make_average_pool_op_v1(x->output_port(0), {1, 1}, pads, pads, {3, 3}, exclude,
                                        ops::pool_rounding_type::floor, ops::padding_mode::explicit_pads);
  };
  const struct {
    std::vector<std::int64_t> begin, end;
    std::uint64_t padding;
    bool exclude, taken;
  } cases[] = {
      {{0, 0, 1, 1}, {0, 0, 1, 1}, 0, true, true},   // no padding of its own: the flag is moot
      {{0, 0, 1, 0}, {0, 0, 0, 1}, 1, false, true},  // its own padding counted as well
      {{0, 0, 1, 1}, {0, 0, 1, 1}, 1, true, false},  // its own padding left out
      {{0, 8, 1, 1}, {0, 0, 1, 1}, 0, true, false},  // channels padded
      {{0, 0, 3, 0}, {0, 0, 0, 0}, 0, true, false},  // a window wholly in padding
  };
  for (const auto& c : cases) {
    const auto padded = pad(c.begin, c.end);
    const auto pool = average(padded, c.padding, c.exclude);
    EXPECT_EQ(make_padded_average_pool_kernel(*padded, *pool) != nullptr, c.taken)
        << "pads " << c.begin[1] << c.begin[2] << c.begin[3] << ", own padding " << c.padding;
  }
}

// Max pooling of data that stays in the channels-blocked layout ([N, C / 8, H, W, 8], a last
// block's padded channels zeros), as between two convolutions: against the windows walked here
// in the host evaluation's order (the lowest value starts a window, only a greater value replaces
// it, so a NaN never becomes the maximum and a window of NaN and -inf alone gives the lowest
// value), bit for bit, on 1, 3 and 8 threads; odd sizes, a partial last block, windows cut by the
// padding at both edges, ceiling rounding, and data holding NaN and infinities.
TEST(PoolKernels, MaxPoolingOfBlockedDataAgreesWithEveryWindowOnAnyThreadCount) {
  using R = ops::pool_rounding_type;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    core::static_shape in;
    window2 w;
    bool nonfinite;
  } cases[] = {
      {{1, 20, 13, 11}, {{3, 3}, {2, 2}, {1, 1}, {1, 1}, R::floor}, false},
      {{2, 16, 9, 14}, {{2, 3}, {1, 2}, {1, 0}, {0, 1}, R::ceil}, false},
      {{1, 8, 7, 7}, {{5, 5}, {1, 1}, {2, 2}, {2, 2}, R::floor}, false},
      {{1, 24, 17, 17}, {{3, 3}, {2, 2}, {0, 0}, {0, 0}, R::floor}, false},
      {{1, 12, 10, 9}, {{3, 3}, {1, 1}, {1, 1}, {1, 1}, R::floor}, true},
  };
  for (const auto& c : cases) {
    const std::uint64_t n = c.in[0], channels = c.in[1], h = c.in[2], w = c.in[3],
                        blocks = (channels + 7) / 8;
    auto input =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.in));
    const auto op = ops::make_max_pool_op(input->output_port(0), c.w.strides, c.w.begin, c.w.end, c.w.kernel,
                                          c.w.rounding);
    const core::static_shape out = core::partial_shape_to_lengths(op->output_partial_shape(0));
    const std::uint64_t oh = out[2], ow = out[3];
    std::vector<float> x = floats(count_of(c.in), 21);
    if (c.nonfinite) {
      // NaN and infinities here and there, and a 3x3 run of NaN and -inf around (4, 4).
      for (std::size_t i = 0; i < x.size(); i += 7) x[i] = nan;
      for (std::size_t i = 3; i < x.size(); i += 11) x[i] = i % 2 == 0 ? inf : -inf;
      for (std::uint64_t plane = 0; plane < n * channels; ++plane)
        for (std::uint64_t y = 3; y < 6; ++y)
          for (std::uint64_t col = 3; col < 6; ++col)
            x[(plane * h + y) * w + col] = (y + col) % 2 == 0 ? nan : -inf;
    }
    // The blocked data, and the windows of each plain plane walked as the host evaluation does.
    std::vector<float> blocked(n * blocks * 8 * h * w, 0.0f);
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t ch = 0; ch < channels; ++ch)
        for (std::uint64_t p = 0; p < h * w; ++p)
          blocked[((i * blocks + ch / 8) * h * w + p) * 8 + ch % 8] = x[(i * channels + ch) * h * w + p];
    std::vector<float> want(n * blocks * 8 * oh * ow, 0.0f);
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t ch = 0; ch < channels; ++ch)
        for (std::uint64_t y = 0; y < oh; ++y)
          for (std::uint64_t col = 0; col < ow; ++col) {
            float best = std::numeric_limits<float>::lowest();
            for (std::uint64_t ky = 0; ky < c.w.kernel[0]; ++ky)
              for (std::uint64_t kx = 0; kx < c.w.kernel[1]; ++kx) {
                const auto at_y = static_cast<std::int64_t>(y * c.w.strides[0] + ky - c.w.begin[0]);
                const auto at_x = static_cast<std::int64_t>(col * c.w.strides[1] + kx - c.w.begin[1]);
                if (at_y < 0 || at_x < 0 || at_y >= static_cast<std::int64_t>(h) ||
                    at_x >= static_cast<std::int64_t>(w))
                  continue;
                const float v = x[((i * channels + ch) * h + static_cast<std::uint64_t>(at_y)) * w +
                                  static_cast<std::uint64_t>(at_x)];
                if (v > best) best = v;
              }
            want[((i * blocks + ch / 8) * oh * ow + y * ow + col) * 8 + ch % 8] = best;
          }
    const kernel_ptr k = make_kernel(*op);
    ASSERT_NE(k, nullptr);
    ASSERT_FALSE(k->native_input_layout(0).empty());
    ASSERT_EQ(k->native_output_bytes(), want.size() * sizeof(float));
    k->use_native_input_layout(0);
    k->use_native_output_layout();
    const std::string what = std::to_string(h) + "x" + std::to_string(w) + " of " + std::to_string(channels) +
                             " channels by " + std::to_string(c.w.kernel[0]) + "x" +
                             std::to_string(c.w.kernel[1]);
    for (const int threads : {1, 3, 8}) {
      std::vector<float> y(want.size(), nan);
      tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data())};
      const tensor_list inputs{core::tensor_handle_wrap_memory(core::element_type_f32, c.in, blocked.data())};
      inferium::testing::run_as_on_threads(threads, [&] { k->run(outputs, inputs, kernel_context{}); });
      EXPECT_EQ(std::memcmp(y.data(), want.data(), want.size() * sizeof(float)), 0)
          << what << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace inferium::compute
