// Running sums (cum_sum) of f32 through a plan on one thread and on three, no step of host
// evaluation: against the sums worked out here in order along the axis, each the last one plus the
// next value in single precision (the first the value itself, so -0 stays -0; an exclusive one 0 and
// then the values before), the same bits. Every mix of exclusive and reverse, the axis in the middle
// (lines across it, in several blocks) and last.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/reduction/cumulative_sum_op.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/compute/plan_runs.hpp"

namespace inferium::compute {
namespace {

TEST(CumulativeSumKernel, SumsInOrderAlongTheAxis) {
  struct sum_case {
    core::static_shape shape;
    std::int64_t axis;
  } cases[] = {{{2, 37, 300}, 1}, {{5, 3, 64}, -1}};
  for (const sum_case& c : cases) {
    const auto rank = static_cast<std::int64_t>(c.shape.size());
    const auto axis = static_cast<std::size_t>(c.axis < 0 ? c.axis + rank : c.axis);
    std::uint64_t outer = 1, inner = 1;
    for (std::size_t a = 0; a < axis; ++a) outer *= c.shape[a];
    for (std::size_t a = axis + 1; a < c.shape.size(); ++a) inner *= c.shape[a];
    const std::uint64_t length = c.shape[axis];
    std::vector<float> x = testing::uniform_floats(testing::count_of(c.shape), -3.0f, 3.0f, 61);
    x[0] = -0.0f;
    for (const bool exclusive : {false, true}) {
      for (const bool reverse : {false, true}) {
        std::vector<float> want(x.size());
        for (std::uint64_t o = 0; o < outer; ++o)
          for (std::uint64_t i = 0; i < inner; ++i) {
            float sum = 0.0f;
            for (std::uint64_t step = 0; step < length; ++step) {
              const std::uint64_t j = reverse ? length - 1 - step : step;
              const std::uint64_t at = (o * length + j) * inner + i;
              if (exclusive) {
                want[at] = sum;
                sum = step == 0 ? x[at] : sum + x[at];
              } else {
                sum = step == 0 ? x[at] : sum + x[at];
                want[at] = sum;
              }
            }
          }
        auto input = graph::make_graph_input_node(core::element_type_f32,
                                                  core::partial_shape_from_static_shape(c.shape));
        const auto axis_node = std::make_shared<graph::constant_node>(
            core::element_type_i64, core::static_shape{}, std::vector<std::int64_t>{c.axis});
        const auto op = std::make_shared<ops::cumulative_sum_op>(
            input->output_port(0), axis_node->output_port(0), exclusive, reverse);
        const auto model = graph::model::construct_results_parameters(
            {graph::make_result_node(op->output_port(0))}, {input}, "cum_sum");
        const std::string what = "axis " + std::to_string(c.axis) + (exclusive ? ", exclusive" : "") +
                                 (reverse ? ", reverse" : "");
        testing::run_on_thread_counts(
            model, {core::tensor_handle_wrap_memory(core::element_type_f32, c.shape, x.data())}, what,
            [&](const tensor_list& out, int threads) {
              EXPECT_EQ(std::memcmp(core::tensor_handle_data(out[0]), want.data(), want.size() * 4), 0)
                  << what << " on " << threads << " threads";
            });
      }
    }
  }
}

}  // namespace
}  // namespace inferium::compute
