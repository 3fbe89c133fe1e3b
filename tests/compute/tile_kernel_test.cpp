// tile through a plan: repeats of the data's rank, more (the data takes leading axes of 1) and
// fewer (the leading axes repeat once), a count of 0, elements of one, four and eight bytes: against
// the output written out here (element (o_0, ..., o_k) from (o_0 mod d_0, ..., o_k mod d_k)), on
// one thread and on three, with no step on host evaluation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/shape/axis_replication_op.hpp"
#include "tests/compute/plan_runs.hpp"

namespace inferium::compute {
namespace {

TEST(TileKernel, RepeatsEachAxisAsItsCountSays) {
  struct tile_case {
    core::static_shape data;
    std::vector<std::int64_t> repeats;
    core::element_type type;
  } cases[] = {
      {{2, 3, 5}, {2, 1, 3}, core::element_type_f32},
      {{3, 4}, {2, 1, 2}, core::element_type_u8},
      {{2, 3, 4}, {3}, core::element_type_i64},
      {{2, 3}, {2, 0}, core::element_type_f32},
  };
  for (const tile_case& c : cases) {
    core::static_shape data = c.data;
    std::vector<std::uint64_t> repeats(c.repeats.begin(), c.repeats.end());
    while (data.size() < repeats.size()) data.insert(data.begin(), 1);
    while (repeats.size() < data.size()) repeats.insert(repeats.begin(), 1);
    core::static_shape out;
    std::uint64_t in_count = 1, out_count = 1;
    for (std::size_t k = 0; k < data.size(); ++k) {
      out.push_back(data[k] * repeats[k]);
      in_count *= data[k];
      out_count *= out.back();
    }
    const std::uint64_t bytes = core::element_type_byte_size(c.type);
    std::vector<std::uint8_t> x(in_count * bytes), want(out_count * bytes);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::uint64_t o = 0; o < out_count; ++o) {
      std::uint64_t rest = o, from = 0, stride = 1;
      for (std::size_t k = data.size(); k-- > 0;) {
        from += rest % out[k] % data[k] * stride;
        rest /= out[k];
        stride *= data[k];
      }
      std::memcpy(want.data() + o * bytes, x.data() + from * bytes, bytes);
    }
    auto input = graph::make_graph_input_node(c.type, core::partial_shape_from_static_shape(c.data));
    auto counts = std::make_shared<graph::constant_node>(core::element_type_i64,
                                                         core::static_shape{c.repeats.size()}, c.repeats);
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(
            ops::make_axis_replication_op(input->output_port(0), counts->output_port(0))->output_port(0))},
        {input}, "tile");
    const std::string what = std::to_string(c.data.size()) + " axes by " + std::to_string(c.repeats.size());
    testing::run_on_thread_counts(
        model, {core::tensor_handle_wrap_memory(c.type, c.data, x.data())}, what,
        [&](const tensor_list& outputs, int threads) {
          ASSERT_EQ(core::tensor_handle_shape(outputs[0]), out) << what;
          if (out_count != 0) {
            EXPECT_EQ(std::memcmp(core::tensor_handle_data(outputs[0]), want.data(), want.size()), 0)
                << what << " on " << threads << " threads";
          }
        });
  }
}

}  // namespace
}  // namespace inferium::compute
