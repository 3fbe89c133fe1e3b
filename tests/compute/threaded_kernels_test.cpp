// The kernels that split their own work over the run's threads (the plain-layout depthwise 3x3
// convolution and the max poolings): on one thread and on several, and
// inside a narrower task arena, each gives bit for bit the same output, which agrees with the
// operation written out here over every window. The shapes are large enough that every thread
// count cuts the work into as many parts, with parts that end inside a plane.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

std::vector<float> floats(std::uint64_t n, std::uint32_t seed) {
  return testing::uniform_floats(n, -2.0f, 2.0f, seed);
}

// The thread counts each kernel runs with; 0 is eight threads of OpenMP inside a task arena of
// three, which bounds the kernel to three.
const std::vector<int> thread_counts = {1, 2, 3, 5, 8, 0};

std::string threads_text(int threads) {
  return threads == 0 ? std::string("8 in an arena of 3") : std::to_string(threads);
}

// Runs the one-operation model under each thread count; the outputs in the order of thread_counts.
std::vector<std::vector<float>> run_under_thread_counts(const std::shared_ptr<graph::model>& model,
                                                        std::vector<float>& x, const core::static_shape& in,
                                                        const core::static_shape& out) {
  std::vector<std::vector<float>> results;
  for (const int threads : thread_counts) {
    std::vector<float> y(count_of(out), std::numeric_limits<float>::quiet_NaN());
    const auto run = [&] {
      const auto plan = execution_plan::build(model);
      plan_workspace workspace(*plan);
      tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data())};
      plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, in, x.data())}, outputs);
    };
    if (threads == 0) {
      const scoped_thread_count count(8);
      tbb::task_arena narrow(3);
      narrow.execute(run);
    } else {
      const scoped_thread_count count(threads);
      run();
    }
    results.push_back(std::move(y));
  }
  return results;
}

void expect_same_bits_for_every_thread_count(const std::vector<std::vector<float>>& results) {
  for (std::size_t i = 1; i < results.size(); ++i) {
    ASSERT_EQ(results[i].size(), results[0].size());
    std::size_t differing = 0;
    for (std::size_t k = 0; k < results[0].size(); ++k) {
      if (std::memcmp(&results[i][k], &results[0][k], sizeof(float)) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "on " << threads_text(thread_counts[i]) << " threads";
  }
}

// ---- depthwise 3x3, step 1, padding 1

struct plane_shape {
  std::uint64_t batch, channels, height, width;
  core::static_shape shape() const { return {batch, channels, height, width}; }
};

void PrintTo(const plane_shape& s, std::ostream* out) {
  *out << s.batch << "x" << s.channels << "x" << s.height << "x" << s.width;
}

// y[n, c, h, w] = sum over i, j of f[c, i, j] * x[n, c, h + i - 1, w + j - 1], zero outside the data,
// in double; `magnitude` gets the sum of the products' magnitudes, which bounds the rounding of a
// single-precision sum of them.
std::vector<double> depthwise_reference(const std::vector<float>& x, const std::vector<float>& f,
                                        const plane_shape& s, std::vector<double>& magnitude) {
  std::vector<double> y(x.size());
  magnitude.assign(x.size(), 0.0);
  const auto H = static_cast<std::int64_t>(s.height), W = static_cast<std::int64_t>(s.width);
  for (std::uint64_t n = 0; n < s.batch; ++n)
    for (std::uint64_t c = 0; c < s.channels; ++c) {
      const float* plane = x.data() + (n * s.channels + c) * s.height * s.width;
      const float* k = f.data() + c * 9;
      const std::uint64_t offset = (n * s.channels + c) * s.height * s.width;
      for (std::int64_t h = 0; h < H; ++h)
        for (std::int64_t w = 0; w < W; ++w) {
          double sum = 0.0, size = 0.0;
          for (std::int64_t i = 0; i < 3; ++i)
            for (std::int64_t j = 0; j < 3; ++j) {
              const std::int64_t r = h + i - 1, q = w + j - 1;
              if (r < 0 || r >= H || q < 0 || q >= W) continue;
              const double product =
                  static_cast<double>(k[i * 3 + j]) * static_cast<double>(plane[r * W + q]);
              sum += product;
              size += std::fabs(product);
            }
          y[offset + static_cast<std::uint64_t>(h * W + w)] = sum;
          magnitude[offset + static_cast<std::uint64_t>(h * W + w)] = size;
        }
    }
  return y;
}

class DepthwiseOnThreads : public ::testing::TestWithParam<plane_shape> {};

TEST_P(DepthwiseOnThreads, GivesTheSameOutputOnAnyThreadCountAndAgreesWithTheWindows) {
  const plane_shape s = GetParam();
  const core::static_shape in = s.shape();
  std::vector<float> x = floats(count_of(in), 21);
  const std::vector<float> filter = floats(s.channels * 9, 22);
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in));
  auto weights = std::make_shared<graph::constant_node>(
      core::element_type_f32, core::static_shape{s.channels, 1, 1, 3, 3}, filter.data());
  auto op = ops::make_grouped_convolution_op(input->output_port(0), weights->output_port(0), {1, 1}, {1, 1},
                                             {1, 1}, {1, 1});
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "depthwise");
  const std::vector<std::vector<float>> results = run_under_thread_counts(model, x, in, in);
  expect_same_bits_for_every_thread_count(results);
  std::vector<double> magnitude;
  const std::vector<double> want = depthwise_reference(x, filter, s, magnitude);
  // Nine products and eight sums, each rounded once to single precision at most: within 17 units
  // of the last place of the products' magnitude.
  const double unit = std::ldexp(1.0, -24);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!(std::fabs(static_cast<double>(results[0][i]) - want[i]) <= 17 * unit * magnitude[i] + 1e-30)) {
      if (++bad <= 5) ADD_FAILURE() << "element " << i << ": " << results[0][i] << ", want " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DepthwiseOnThreads,
                         ::testing::Values(plane_shape{1, 128, 56, 56}, plane_shape{1, 7, 200, 200},
                                           plane_shape{2, 3, 150, 211}),
                         [](const ::testing::TestParamInfo<plane_shape>& info) {
                           const plane_shape& s = info.param;
                           return std::to_string(s.batch) + "x" + std::to_string(s.channels) + "x" +
                                  std::to_string(s.height) + "x" + std::to_string(s.width);
                         });

// ---- max pooling, on the plain layout (few channels) and on channels blocked by eight

struct pool_case {
  const char* name;
  plane_shape in;
  std::uint64_t window, stride, pad;
  ops::pool_rounding_type rounding;
};

void PrintTo(const pool_case& c, std::ostream* out) { *out << c.name; }

// Output lengths as the pooling's shape rules give them, with equal paddings.
std::uint64_t pooled_length(std::uint64_t length, const pool_case& c) {
  const std::uint64_t span = length + 2 * c.pad - c.window;
  const std::uint64_t steps =
      c.rounding == ops::pool_rounding_type::ceil ? (span + c.stride - 1) / c.stride : span / c.stride;
  return steps + 1;
}

// The greatest value of each window, windows starting at o * stride - pad, padded positions skipped.
std::vector<float> max_pool_reference(const std::vector<float>& x, const pool_case& c,
                                      const core::static_shape& out) {
  std::vector<float> y(count_of(out));
  const auto H = static_cast<std::int64_t>(c.in.height), W = static_cast<std::int64_t>(c.in.width);
  const auto K = static_cast<std::int64_t>(c.window), S = static_cast<std::int64_t>(c.stride),
             P = static_cast<std::int64_t>(c.pad);
  std::size_t at = 0;
  for (std::uint64_t plane = 0; plane < c.in.batch * c.in.channels; ++plane)
    for (std::int64_t oh = 0; oh < static_cast<std::int64_t>(out[2]); ++oh)
      for (std::int64_t ow = 0; ow < static_cast<std::int64_t>(out[3]); ++ow) {
        float best = -std::numeric_limits<float>::infinity();
        for (std::int64_t h = oh * S - P; h < oh * S - P + K; ++h)
          for (std::int64_t w = ow * S - P; w < ow * S - P + K; ++w) {
            if (h < 0 || h >= H || w < 0 || w >= W) continue;
            best = std::max(best, x[(plane * c.in.height + static_cast<std::uint64_t>(h)) * c.in.width +
                                    static_cast<std::uint64_t>(w)]);
          }
        y[at++] = best;
      }
  return y;
}

class MaxPoolOnThreads : public ::testing::TestWithParam<pool_case> {};

TEST_P(MaxPoolOnThreads, GivesTheSameOutputOnAnyThreadCountAndAgreesWithTheWindows) {
  const pool_case& c = GetParam();
  const core::static_shape in = c.in.shape();
  const core::static_shape out{c.in.batch, c.in.channels, pooled_length(c.in.height, c),
                               pooled_length(c.in.width, c)};
  std::vector<float> x = floats(count_of(in), 31);
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in));
  auto op = ops::make_max_pool_op(input->output_port(0), {c.stride, c.stride}, {c.pad, c.pad}, {c.pad, c.pad},
                                  {c.window, c.window}, c.rounding);
  ASSERT_EQ(core::partial_shape_to_lengths(op->output_partial_shape(0)), out);
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "pool");
  const std::vector<std::vector<float>> results = run_under_thread_counts(model, x, in, out);
  expect_same_bits_for_every_thread_count(results);
  // The greatest value is one of the inputs: it agrees exactly.
  const std::vector<float> want = max_pool_reference(x, c, out);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (results[0][i] != want[i] && ++bad <= 5)
      ADD_FAILURE() << "element " << i << ": " << results[0][i] << ", want " << want[i];
  }
  EXPECT_EQ(bad, 0u);
}

using R = ops::pool_rounding_type;
INSTANTIATE_TEST_SUITE_P(
    Windows, MaxPoolOnThreads,
    ::testing::Values(pool_case{"Image2x2By2", {1, 3, 512, 512}, 2, 2, 0, R::floor},
                      pool_case{"Odd3x3By1Padded", {1, 6, 300, 257}, 3, 1, 1, R::floor},
                      pool_case{"Batch3x3By2Ceil", {2, 5, 181, 131}, 3, 2, 1, R::ceil},
                      pool_case{"Image3x3By2Padded", {1, 3, 481, 479}, 3, 2, 1, R::floor},
                      // Eight channels or more: blocked by eight, the last
                      // block padded (20), as inception blocks and fire
                      // modules pool them.
                      pool_case{"Blocked3x3By1Padded", {1, 20, 56, 56}, 3, 1, 1, R::floor},
                      pool_case{"Blocked3x3By2Ceil", {2, 64, 55, 55}, 3, 2, 0, R::ceil}),
    [](const ::testing::TestParamInfo<pool_case>& info) { return info.param.name; });

}  // namespace
}  // namespace inferium::compute
