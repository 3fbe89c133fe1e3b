// The adaptive poolings through a plan, over planes cut across threads: each output position of n
// over an axis of length len takes the window [floor(i len / n), ceil((i + 1) len / n)); the mean
// of its values, or the largest with the flat index of its first occurrence, against the windows
// walked here, on one thread and on three.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/pooling/adaptive_pool_ops.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

TEST(AdaptivePoolKernels, AverageAndMaximumOfEachWindowOnAnyThreadCount) {
  // Neither 17 by 5 nor 23 by 7 divides evenly, so neighbouring windows overlap and differ in
  // length: rows go [0, 4), [3, 7), [6, 11). The 2 x 40 = 80 planes don't split evenly over three
  // threads either.
  const std::uint64_t n = 2, channels = 40, h = 17, w = 23, oh = 5, ow = 7;
  const core::static_shape in{n, channels, h, w};
  const std::vector<float> x = testing::uniform_floats(n * channels * h * w, -3.0f, 3.0f, 301);
  std::vector<double> mean;
  std::vector<float> largest;
  std::vector<std::int64_t> where;
  // Planes, then output rows, then output columns: the expected values are pushed in the row-major
  // order of an [n, channels, oh, ow] output, so one index k serves all three lists below.
  for (std::uint64_t p = 0; p < n * channels; ++p)
    for (std::uint64_t i = 0; i < oh; ++i)
      for (std::uint64_t j = 0; j < ow; ++j) {
        // Integer division gives the floor; adding oh - 1 first gives the ceiling. For i = 1: r0 =
        // 17 / 5 = 3 and r1 = (34 + 4) / 5 = 7.
        const std::uint64_t r0 = i * h / oh, r1 = ((i + 1) * h + oh - 1) / oh;
        const std::uint64_t c0 = j * w / ow, c1 = ((j + 1) * w + ow - 1) / ow;
        double sum = 0.0;
        // Flat index inside the plane, without the offset p * h * w, which is added only to read
        // x.
        std::uint64_t best = r0 * w + c0;
        for (std::uint64_t r = r0; r < r1; ++r)
          for (std::uint64_t c = c0; c < c1; ++c) {
            sum += x[p * h * w + r * w + c];
            // The strict comparison keeps the first of equal values in row-major order.
            if (x[p * h * w + r * w + c] > x[p * h * w + best]) best = r * w + c;
          }
        mean.push_back(sum / static_cast<double>((r1 - r0) * (c1 - c0)));
        largest.push_back(x[p * h * w + best]);
        where.push_back(static_cast<std::int64_t>(best));
      }
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in));
  auto sizes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                      std::vector<std::int64_t>{oh, ow});
  auto average = std::make_shared<ops::adaptive_pool_op>(input->output_port(0), sizes->output_port(0));
  auto maximum =
      std::make_shared<ops::adaptive_pool_with_indices_op>(input->output_port(0), sizes->output_port(0));
  // The order of the results fixes the order of the outputs read below: means, maxima, indices.
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(average->output_port(0)), graph::make_result_node(maximum->output_port(0)),
       graph::make_result_node(maximum->output_port(1))},
      {input}, "adaptive_pools");
  for (const int threads : {1, 3}) {
    // Set before the plan is built, so that building and running both happen under this thread
    // count.
    const scoped_thread_count scope(threads);
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    // x is const and the tensor wraps writable memory, so each pass gets its own copy, which must
    // outlive the run.
    std::vector<float> data = x;
    tensor_list outputs(3);
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, in, data.data())}, outputs);
    const auto* got_mean = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
    const auto* got_largest = static_cast<const float*>(core::tensor_handle_data(outputs[1]));
    const auto* got_where = static_cast<const std::int64_t*>(core::tensor_handle_data(outputs[2]));
    for (std::size_t k = 0; k < mean.size(); ++k) {
      // The mean is rounded to float, hence a tolerance; a maximum is one of the input values and
      // its index an integer, so both must match exactly.
      ASSERT_NEAR(got_mean[k], mean[k], 1e-6) << "mean " << k << " on " << threads << " threads";
      ASSERT_EQ(got_largest[k], largest[k]) << "maximum " << k << " on " << threads << " threads";
      ASSERT_EQ(got_where[k], where[k]) << "index " << k << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace inferium::compute
