#include "inferium/transformations/steps/batch_symbol_tracking.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/steps/input_symbol_discovery_step.hpp"

namespace inferium::transformations {
namespace {

// Which dimensions of the input's declared shape still carry a symbol.
std::vector<bool> symbol_pattern(const graph::graph_input_node& input) {
  std::vector<bool> pattern;
  for (const core::dimension& d : core::partial_shape_dimensions(input.declared_shape())) {
    pattern.push_back(core::dimension_has_symbol(d));
  }
  return pattern;
}

std::shared_ptr<graph::model> model_of(const graph::node_ptr& output, const graph::parameter_list& inputs) {
  return graph::model::construct_results_parameters({graph::make_result_node(output->output_port(0))},
                                                    inputs);
}

TEST(BatchSymbolTrackingWalk, AConvolutionKeepsOnlyTheBatchSymbol) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?,3,8,8]"));
  auto filter =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{4, 3, 3, 3});
  auto conv =
      ops::make_convolution_op(x->output_port(0), filter->output_port(0), {1, 1}, {0, 0}, {0, 0}, {1, 1});
  auto m = model_of(conv, {x});
  relax_model_inputs_with_fresh_symbols(*m);
  const core::symbol_ref batch = core::dimension_symbol(core::partial_shape_at(x->declared_shape(), 0));
  ASSERT_NE(batch, nullptr);
  const input_symbol_record record = track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(x->declared_shape(), 0)), batch);
  ASSERT_EQ(record.count(x.get()), 1u);
  EXPECT_EQ(record.at(x.get()).size(), 1u);
}

TEST(BatchSymbolTrackingWalk, AnInputReachingOnlyOutputsKeepsItsFirstSharedSymbol) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  // Without broadcasting the addition's output keeps the input's symbols.
  auto add = ops::make_element_wise_add_op(x->output_port(0), x->output_port(0),
                                           core::broadcast_spec{core::broadcast_kind::none, 0});
  auto m = model_of(add, {x});
  relax_model_inputs_with_fresh_symbols(*m);
  track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{true, false}));
}

TEST(BatchSymbolTrackingWalk, ANodeWithoutSymbolsStripsTheInput) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  auto target = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                       std::vector<std::int64_t>{6});
  auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), target->output_port(0), false);
  auto m = model_of(reshape, {x});
  relax_model_inputs_with_fresh_symbols(*m);
  ASSERT_EQ(symbol_pattern(*x), (std::vector<bool>{true, true}));
  const input_symbol_record record = track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{false, false}));
  EXPECT_EQ(record.count(x.get()), 0u);
  // The output's static shape carries no symbol: symbols count as lost.
  EXPECT_TRUE(has_lost_symbols(*m));
}

}  // namespace
}  // namespace inferium::transformations
