#include "inferium/transformations/steps/batch_symbol_tracking.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/offset_convolution_ops.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/identity_shape_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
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

std::shared_ptr<graph::model> model_of(const graph::node_list& outputs, const graph::parameter_list& inputs) {
  graph::result_list results;
  for (const auto& output : outputs) results.push_back(graph::make_result_node(output->output_port(0)));
  return graph::model::construct_results_parameters(results, inputs);
}

std::shared_ptr<graph::graph_input_node> f32_input(const char* shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
}

core::symbol_ref symbol_of(const graph::graph_input_node& input, std::int64_t i) {
  return core::dimension_symbol(core::partial_shape_at(input.declared_shape(), i));
}

TEST(BatchSymbolTrackingWalk, AConvolutionKeepsOnlyTheBatchSymbol) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?,3,8,8]"));
  auto filter =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{4, 3, 3, 3});
  auto conv =
      ops::make_convolution_op(x->output_port(0), filter->output_port(0), {1, 1}, {0, 0}, {0, 0}, {1, 1});
  auto m = model_of({conv}, {x});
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
  auto m = model_of({add}, {x});
  relax_model_inputs_with_fresh_symbols(*m);
  track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{true, false}));
}

TEST(BatchSymbolTrackingWalk, ANodeWithoutSymbolsStripsTheInput) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  auto target = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                       std::vector<std::int64_t>{6});
  auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), target->output_port(0), false);
  auto m = model_of({reshape}, {x});
  relax_model_inputs_with_fresh_symbols(*m);
  ASSERT_EQ(symbol_pattern(*x), (std::vector<bool>{true, true}));
  const input_symbol_record record = track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{false, false}));
  EXPECT_EQ(record.count(x.get()), 0u);
  // The output's static shape carries no symbol: symbols count as lost.
  EXPECT_TRUE(has_lost_symbols(*m));
}

TEST(BatchSymbolTrackingWalk, AnOffsetConvolutionIsAnAnchor) {
  // Kernel 3x3, one offset group: the offsets carry 2 * 3 * 3 channels.
  auto x = f32_input("[?,2,5,5]");
  auto offsets = f32_input("[?,18,3,3]");
  auto filter =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{4, 2, 3, 3});
  auto conv = ops::make_offset_convolution_op_v1(x->output_port(0), offsets->output_port(0),
                                                 filter->output_port(0), {1, 1}, {0, 0}, {0, 0}, {1, 1},
                                                 ops::padding_mode::explicit_pads, 1, 1);
  // Behind the anchor the walk would meet a node whose output carries no symbol and strip the
  // input; the anchor ends the walk first.
  auto target = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                       std::vector<std::int64_t>{2, -1});
  auto flat = ops::make_shape_reinterpret_op(conv->output_port(0), target->output_port(0), false);
  auto m = model_of({flat}, {x, offsets});
  relax_model_inputs_with_fresh_symbols(*m);
  const core::symbol_ref batch = symbol_of(*x, 0);
  ASSERT_NE(batch, nullptr);
  for (const core::dimension& d : core::partial_shape_dimensions(flat->output_partial_shape(0)))
    ASSERT_FALSE(core::dimension_has_symbol(d));
  const input_symbol_record record = track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(symbol_of(*x, 0), batch);
  ASSERT_EQ(record.count(x.get()), 1u);
}

TEST(BatchSymbolTrackingWalk, TheWalkDoesNotEnterAShapePreservingIdentity) {
  // The walk stops at the identity, so it meets no output and leaves the input's symbols as they
  // are; entering it would reach the output and keep only the first symbol the output shares.
  auto x = f32_input("[2,3]");
  auto identity = std::make_shared<ops::identity_shape_op>(x->output_port(0));
  auto m = model_of({identity}, {x});
  relax_model_inputs_with_fresh_symbols(*m);
  const input_symbol_record record = track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{true, true}));
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(has_lost_symbols(*m));
}

TEST(BatchSymbolTrackingWalk, AnInputReachingTwoAnchorsWithDifferentBatchesKeepsNoSymbol) {
  // The first multiply reads the input as it is (batch: its dimension 0), the second through a
  // transpose (batch: its dimension 1). The second anchor keeps only what both allow: nothing.
  auto x = f32_input("[4,6]");
  auto w1 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{6, 2});
  auto w2 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{4, 2});
  auto order = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                      std::vector<std::int64_t>{1, 0});
  auto direct = ops::make_matrix_multiply_op(x->output_port(0), w1->output_port(0));
  auto transposed = ops::make_transpose_op(x->output_port(0), order->output_port(0));
  auto swapped = ops::make_matrix_multiply_op(transposed->output_port(0), w2->output_port(0));
  auto m = model_of({direct, swapped}, {x});
  relax_model_inputs_with_fresh_symbols(*m);
  track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{false, false}));

  // Two anchors that both read the input directly agree on its batch.
  auto y = f32_input("[4,6]");
  auto a = ops::make_matrix_multiply_op(y->output_port(0), w1->output_port(0));
  auto b = ops::make_matrix_multiply_op(y->output_port(0), w1->output_port(0));
  auto m2 = model_of({a, b}, {y});
  relax_model_inputs_with_fresh_symbols(*m2);
  const core::symbol_ref batch = symbol_of(*y, 0);
  const input_symbol_record record = track_batch_symbols(*m2);
  EXPECT_EQ(symbol_pattern(*y), (std::vector<bool>{true, false}));
  EXPECT_EQ(symbol_of(*y, 0), batch);
  ASSERT_EQ(record.count(y.get()), 1u);
}

TEST(BatchSymbolTrackingWalk, TwoInputsReachingOneAnchor) {
  // Added without broadcasting, the two inputs' dimensions are proved equal, and both reach the
  // multiply through the sum: both keep the batch symbol.
  auto x = f32_input("[4,6]");
  auto y = f32_input("[4,6]");
  auto w = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{6, 2});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), y->output_port(0),
                                           core::broadcast_spec{core::broadcast_kind::none, 0});
  auto mm = ops::make_matrix_multiply_op(sum->output_port(0), w->output_port(0));
  auto m = model_of({mm}, {x, y});
  relax_model_inputs_with_fresh_symbols(*m);
  const input_symbol_record record = track_batch_symbols(*m);
  EXPECT_EQ(symbol_pattern(*x), (std::vector<bool>{true, false}));
  EXPECT_EQ(symbol_pattern(*y), (std::vector<bool>{true, false}));
  EXPECT_EQ(record.count(x.get()), 1u);
  EXPECT_EQ(record.count(y.get()), 1u);

  // The second operand of a multiply holds no batch: it keeps no symbol.
  auto a = f32_input("[4,6]");
  auto b = f32_input("[6,2]");
  auto product = ops::make_matrix_multiply_op(a->output_port(0), b->output_port(0));
  auto m2 = model_of({product}, {a, b});
  relax_model_inputs_with_fresh_symbols(*m2);
  track_batch_symbols(*m2);
  EXPECT_EQ(symbol_pattern(*a), (std::vector<bool>{true, false}));
  EXPECT_EQ(symbol_pattern(*b), (std::vector<bool>{false, false}));
}

TEST(BatchSymbolTrackingWalk, AnInputOfDynamicRank) {
  auto x = f32_input("[2,3]");
  auto y = f32_input("...");
  auto add = ops::make_element_wise_add_op(x->output_port(0), y->output_port(0),
                                           core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  auto m = model_of({add}, {x, y});
  // One input of dynamic rank: nothing is collected, so the inputs are not relaxed.
  EXPECT_TRUE(collect_input_shapes(*m).empty());
  // Walked anyway, the dynamic-rank input carries no symbol to keep and is left as it is.
  relax_model_inputs_with_fresh_symbols(*m);
  EXPECT_FALSE(core::partial_shape_rank_is_static(y->declared_shape()));
  EXPECT_NO_THROW(track_batch_symbols(*m));
  EXPECT_FALSE(core::partial_shape_rank_is_static(y->declared_shape()));
  EXPECT_TRUE(has_lost_symbols(*m));
}

}  // namespace
}  // namespace inferium::transformations
