// A compile on the device runs the device simplification pipeline over its copy of the model: a
// model full of work the pipeline removes still gives, through an inference request, exactly what
// host evaluation of the caller's (unchanged) model gives.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/math/negative_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/executable_model.hpp"
#include "inferium/plugin/program_build/device_rewrite_pipeline.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "tests/support/property_map_text.hpp"

namespace inferium::plugin {
namespace {

using graph::output_port;

output_port out(const graph::node_ptr& node) { return node->output_port(0); }
// Serves both as the target shape of a reshape, such as {6}, and as the permutation of a
// transpose, such as {1, 0}.
output_port order(const std::vector<std::int64_t>& values) {
  return transformations::make_index_constant(values)->output_port(0);
}
// A one-element f32 constant of shape {1} rather than rank 0; it broadcasts against the [2,3]
// operands, so the results keep their shape.
output_port scalar(float value) {
  return out(std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                    std::vector<float>{value}));
}

// Double negations, a reshape there and back, a multiplication by one, a doubling, a division by a
// power of two, transposes that undo each other, a maximum with zero behind a relu, nested clamps
// and a same-type conversion.
std::shared_ptr<graph::model> redundant_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  auto y = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  // Each negation flips the sign bit, so the pair gives back the very same bits, -0.0 included.
  auto a = ops::make_negative_op(out(ops::make_negative_op(out(x))));
  auto flat = ops::make_shape_reinterpret_op(out(a), order({6}), false);
  auto back = ops::make_shape_reinterpret_op(out(flat), order({2, 3}), false);
  auto one = ops::make_multiply_op(out(back), scalar(1));
  // The permutation {1, 0} is its own inverse: [2,3] becomes [3,2] and then [2,3] again, so the
  // element order is restored.
  auto swapped = ops::make_transpose_op(out(ops::make_transpose_op(out(one), order({1, 0}))), order({1, 0}));
  auto difference = ops::make_element_wise_add_op(out(swapped), out(ops::make_negative_op(out(y))));
  // Doubling and then dividing by -0.5 scales x - y by -4. Both factors are powers of two, so
  // folding them loses no bits short of overflow or underflow.
  auto doubled = ops::make_multiply_op(out(difference), scalar(2));
  auto flipped = ops::make_division_op(out(doubled), scalar(-0.5f));
  // The relu already leaves nothing below zero, so the maximum cannot change a value; nor can the
  // outer clamp below, since [0, 6] lies inside [-10, 10].
  auto floor = ops::make_elementwise_maximum_op(out(ops::make_rectify_op(out(flipped))), scalar(0));
  auto clamped = ops::make_clamp_op(out(ops::make_clamp_op(out(floor), 0.0, 6.0)), -10.0, 10.0);
  auto same = ops::make_element_type_conversion_op(out(clamped), core::element_type_f32);
  // Joining along axis 0 gives [4,3], 12 floats. It also gives the unclamped values a second
  // reader, so a wrong sign or scale shows even where the clamp would hide it.
  auto joined = ops::make_concatenation_op({out(same), out(flipped)}, 0);
  return graph::model::construct_results_parameters({graph::make_result_node(out(joined))}, {x, y},
                                                    "redundant");
}

TEST(DeviceSimplificationCompile, RequestsEqualHostEvaluationOfTheCallersModel) {
  // The differences x - y are -3.5, 4, -0.25, 0.5, 6 and -2.25. Scaled by -4 they are 14, -16, 1,
  // -2, -24 and 9, which the relu and clamp turn into 6, 0, 1, 0, 0 and 6, so both limits and the
  // range between are reached.
  const std::vector<float> xv{-2.5f, -0.0f, 0.0f, 0.5f, 3.0f, 7.25f};
  const std::vector<float> yv{1.0f, -4.0f, 0.25f, 0.0f, -3.0f, 9.5f};
  auto source = redundant_model();
  const auto nodes = source->ordered_nodes().size();

  graph::tensor_list outputs(1);
  std::vector<float> xh = xv, yh = yv;
  graph::tensor_list inputs = {core::tensor_handle_wrap_memory(core::element_type_f32, {2, 3}, xh.data()),
                               core::tensor_handle_wrap_memory(core::element_type_f32, {2, 3}, yh.data())};
  core::property_map context;
  graph::model_evaluate(*source, outputs, inputs, context);
  ASSERT_EQ(core::tensor_handle_byte_size(outputs[0]), 12 * sizeof(float));
  std::vector<float> expected(12);
  std::memcpy(expected.data(), core::tensor_handle_data(outputs[0]), 12 * sizeof(float));

  // The pipeline has work to do on this model.
  auto copy = graph::model_clone(*source);
  // Run on a clone because the pipeline edits the graph it is given, and the source must still
  // have its full node count at the end.
  EXPECT_TRUE(run_device_simplification_pipeline(copy));
  EXPECT_LT(copy->ordered_nodes().size(), nodes);

  auto plugin = std::dynamic_pointer_cast<device_plugin>(make_device_plugin());
  ASSERT_TRUE(plugin);
  for (const char* compiler : {"DRIVER", "LOAD"}) {
    SCOPED_TRACE(compiler);
    auto compiled = std::dynamic_pointer_cast<executable_model>(
        plugin->compile_model(source, testing::text_map({{"COMPILER_BACK_END", compiler}})));
    ASSERT_TRUE(compiled);
    auto request = compiled->create_request();
    // 24 bytes are the six f32 values of one [2,3] input; the inputs follow the parameter order
    // {x, y} given to the model.
    std::memcpy(core::tensor_handle_data(request->get_tensor(request->inputs()[0])), xv.data(), 24);
    std::memcpy(core::tensor_handle_data(request->get_tensor(request->inputs()[1])), yv.data(), 24);
    request->run();
    const auto result = request->get_tensor(request->outputs()[0]);
    ASSERT_EQ(core::tensor_handle_byte_size(result), 12 * sizeof(float));
    std::vector<float> actual(12);
    std::memcpy(actual.data(), core::tensor_handle_data(result), 12 * sizeof(float));
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), 12 * sizeof(float)), 0)
        << ::testing::PrintToString(actual) << " against " << ::testing::PrintToString(expected);
  }
  EXPECT_EQ(source->ordered_nodes().size(), nodes);
}

}  // namespace
}  // namespace inferium::plugin
