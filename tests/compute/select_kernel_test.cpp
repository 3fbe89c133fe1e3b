// The element-wise choice through a plan: a causal mask against a transformer's scores and one
// value, every input broadcast under numpy's rule, the rule of equal shapes and the axis-aligned
// one, values of one, two, four and eight bytes; against the choice written out here, on one
// thread and on three, with no step on host evaluation.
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
#include "inferium/ops/selection/select_op.hpp"

namespace inferium::compute {
namespace {

// The element of `shape` that output index `flat` of `out` reads under the rule: right-aligned
// (numpy) or, axis-aligned, the shape placed at `axis` of the output.
std::uint64_t read_index(std::uint64_t flat, const core::static_shape& out, const core::static_shape& shape,
                         bool axis_aligned, std::size_t axis) {
  const std::size_t offset = axis_aligned ? axis : out.size() - shape.size();
  std::uint64_t index = 0, stride = 1;
  for (std::size_t k = out.size(); k-- > 0;) {
    const std::uint64_t coordinate = flat % out[k];
    flat /= out[k];
    if (k < offset || k - offset >= shape.size()) continue;
    const std::uint64_t length = shape[k - offset];
    index += (length == 1 ? 0 : coordinate) * stride;
    stride *= length;
  }
  return index;
}

struct select_case {
  std::string name;
  core::static_shape condition, then_shape, else_shape, out;
  core::element_type type;
  core::broadcast_spec spec;
};

TEST(SelectKernel, ChoosesEachElementAsTheRuleReadsItsInputs) {
  const core::broadcast_spec numpy{core::broadcast_kind::right_aligned, 0};
  const select_case cases[] = {
      // A causal mask [T, T], one value of -inf and the scores [1, heads, T, T].
      {"causal_mask", {37, 37}, {}, {1, 3, 37, 37}, {1, 3, 37, 37}, core::element_type_f32, numpy},
      {"every_input_broadcast", {5, 1, 7}, {1, 4, 1}, {4, 7}, {5, 4, 7}, core::element_type_i64, numpy},
      {"equal_shapes",
       {3, 50},
       {3, 50},
       {3, 50},
       {3, 50},
       core::element_type_f16,
       {core::broadcast_kind::none, 0}},
      {"bytes", {2, 300}, {300}, {2, 300}, {2, 300}, core::element_type_u8, numpy},
      // The then shape fixes the output; the others line up from axis 1.
      {"axis_aligned",
       {4, 1},
       {2, 4, 6},
       {4, 6},
       {2, 4, 6},
       core::element_type_i32,
       {core::broadcast_kind::axis_aligned, 1}},
  };
  for (const select_case& c : cases) {
    const std::uint64_t bytes = core::element_type_byte_size(c.type);
    const auto count = [](const core::static_shape& s) {
      std::uint64_t n = 1;
      for (std::uint64_t d : s) n *= d;
      return n;
    };
    std::vector<std::uint8_t> condition(count(c.condition));
    for (std::size_t i = 0; i < condition.size(); ++i) condition[i] = (i * 7 + i / 3) % 3 == 0 ? 1 : 0;
    // The values' bytes: distinct patterns on the two sides.
    std::vector<std::uint8_t> then_bytes(count(c.then_shape) * bytes),
        else_bytes(count(c.else_shape) * bytes);
    for (std::size_t i = 0; i < then_bytes.size(); ++i) then_bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    for (std::size_t i = 0; i < else_bytes.size(); ++i)
      else_bytes[i] = static_cast<std::uint8_t>(i * 29 + 200);
    auto scores = graph::make_graph_input_node(c.type, core::partial_shape_from_static_shape(c.else_shape));
    auto mask =
        std::make_shared<graph::constant_node>(core::element_type_boolean, c.condition, condition.data());
    auto fill = std::make_shared<graph::constant_node>(c.type, c.then_shape, then_bytes.data());
    auto op = ops::make_select_op(mask->output_port(0), fill->output_port(0), scores->output_port(0), c.spec);
    ASSERT_EQ(core::partial_shape_to_lengths(op->output_partial_shape(0)), c.out) << c.name;
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(op->output_port(0))}, {scores}, "select");
    std::vector<std::uint8_t> want(count(c.out) * bytes);
    const bool axis_aligned = c.spec.kind == core::broadcast_kind::axis_aligned;
    const auto axis = static_cast<std::size_t>(c.spec.axis);
    for (std::uint64_t i = 0; i < count(c.out); ++i) {
      const bool take = condition[read_index(i, c.out, c.condition, axis_aligned, axis)] != 0;
      const std::uint8_t* from =
          take ? then_bytes.data() + read_index(i, c.out, c.then_shape, false, 0) * bytes
               : else_bytes.data() + read_index(i, c.out, c.else_shape, axis_aligned, axis) * bytes;
      std::memcpy(want.data() + i * bytes, from, bytes);
    }
    for (const int threads : {1, 3}) {
      const scoped_thread_count scope(threads);
      const auto plan = execution_plan::build(model);
      EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{}) << c.name;
      plan_workspace workspace(*plan);
      tensor_list outputs(1);
      plan->run(workspace, {core::tensor_handle_wrap_memory(c.type, c.else_shape, else_bytes.data())},
                outputs);
      ASSERT_EQ(core::tensor_handle_shape(outputs[0]), c.out) << c.name;
      EXPECT_EQ(std::memcmp(core::tensor_handle_data(outputs[0]), want.data(), want.size()), 0)
          << c.name << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace inferium::compute
