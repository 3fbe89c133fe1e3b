/*
 * Tests how a step finds model inputs whose dimensions must be equal. The inputs are relaxed to
 * dynamic lengths with fresh symbols, revalidation lets the operations merge those symbols, and
 * the saved shapes are then put back with the useful symbols attached. Some tests run the whole
 * step; others call the collecting, relaxing and restoring functions by hand, in that order, to
 * see the states in between. Shapes that cannot be handled and a validation that fails midway must
 * leave the inputs as they were.
 */
#include "inferium/transformations/steps/input_symbol_discovery_step.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/transformations/steps/batch_symbol_tracking.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::transformations {
namespace {

core::partial_shape ps(std::string_view text) { return core::partial_shape_from_text(text); }

// Equality of shapes covers the value ranges and not the symbols, as the tests compare
// symbol-carrying shapes with plain ps() ones. Symbols therefore need checks of their own.
bool intervals_equal(const core::partial_shape& a, const core::partial_shape& b) { return a == b; }

// Two inputs whose shapes an addition without broadcasting merges, and one result.
struct two_input_model {
  // The second dimensions differ in their ranges, any length here against 1..8 on the other input,
  // so a restore that mixed up the inputs or kept the merged range would show.
  std::shared_ptr<graph::graph_input_node> a =
      graph::make_graph_input_node(core::element_type_f32, ps("[2,?]"));
  std::shared_ptr<graph::graph_input_node> b =
      graph::make_graph_input_node(core::element_type_f32, ps("[2,1..8]"));
  std::shared_ptr<graph::model> model;
  two_input_model() {
    // Without broadcasting the two shapes must agree dimension by dimension, which is what forces
    // their symbols into one class. A broadcasting addition would allow a length of 1 against
    // another length and prove no equality.
    auto add = ops::make_element_wise_add_op(a->output_port(0), b->output_port(0),
                                             core::broadcast_spec{core::broadcast_kind::none, 0});
    model =
        graph::model::construct_results_parameters({graph::make_result_node(add->output_port(0))}, {a, b});
  }
};

TEST(InputSymbolDiscoveryStepTest, TiesInputsThatShareASymbolAndRestoresTheirIntervals) {
  two_input_model m;
  input_symbol_discovery_step step(false, false);
  // The step reports no change even though symbols have been attached to the inputs; the same
  // false is expected after each of its successful runs in these tests.
  EXPECT_FALSE(step.run_on_model(m.model));
  // The value ranges are exactly the saved ones.
  EXPECT_TRUE(intervals_equal(m.a->declared_shape(), ps("[2,?]")));
  EXPECT_TRUE(intervals_equal(m.b->declared_shape(), ps("[2,1..8]")));
  EXPECT_EQ(m.a->output_partial_shape(0), ps("[2,?]"));
  // The dimensions the addition merged keep symbols of one class on both inputs: the inputs are
  // tied, whichever member object the merged dimension carried.
  const core::symbol_ref sa = core::dimension_symbol(core::partial_shape_at(m.a->declared_shape(), 0));
  const core::symbol_ref sb = core::dimension_symbol(core::partial_shape_at(m.b->declared_shape(), 0));
  // Both pointers must be non-null first, since the comparison below is meant to show a shared
  // symbol and not two absent ones.
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_TRUE(core::dimension_symbols_equal(sa, sb));
  // The tie reaches the model output as well: the result's first dimension belongs to the same
  // symbol class as the inputs'.
  const core::symbol_ref result_symbol =
      core::dimension_symbol(core::partial_shape_at(m.model->results()[0]->output_partial_shape(0), 0));
  EXPECT_TRUE(core::dimension_symbols_equal(sa, result_symbol));
  // Only the first shared dimension is kept on each input.
  EXPECT_FALSE(core::dimension_has_symbol(core::partial_shape_at(m.a->declared_shape(), 1)));
}

// Follows one input through the states [3,4], relaxed, [?,?] and [3,4] again. The symbols given by
// the relaxation survive both restores, while the lengths come from the saved map.
TEST(InputSymbolDiscoveryStepTest, RestoreDynamicKeepsTheSavedLengths) {
  auto input = graph::make_graph_input_node(core::element_type_f32, ps("[3,4]"));
  auto pass = std::make_shared<testing::pass_op>(graph::output_port_list{input->output_port(0)});
  auto model =
      graph::model::construct_results_parameters({graph::make_result_node(pass->output_port(0))}, {input});
  // Must be collected before the relaxation, which overwrites the declared lengths; afterwards the
  // map is the only source for the 3 and the 4.
  const saved_input_shape_map saved = collect_input_shapes(*model);
  relax_model_inputs_with_fresh_symbols(*model);
  EXPECT_TRUE(core::dimension_has_symbol(core::partial_shape_at(input->declared_shape(), 0)));
  // The first restore of the restore-dynamic flag: symbol-carrying dimensions become dynamic.
  restore_model_inputs_with_symbols(*model, saved, true, false);
  EXPECT_EQ(input->declared_shape(), ps("[?,?]"));
  EXPECT_TRUE(core::dimension_has_symbol(core::partial_shape_at(input->declared_shape(), 1)));
  // With the flag off, the saved lengths return, even on dimensions the previous restore had made
  // dynamic.
  restore_model_inputs_with_symbols(*model, saved, false, false);
  EXPECT_EQ(input->declared_shape(), ps("[3,4]"));
  EXPECT_TRUE(core::dimension_has_symbol(core::partial_shape_at(input->declared_shape(), 0)));
  // The saved map itself never changed.
  EXPECT_EQ(saved.begin()->second, ps("[3,4]"));
  EXPECT_FALSE(core::dimension_has_symbol(core::partial_shape_at(saved.begin()->second, 0)));

  // The full step with restore-dynamic on must also end at the saved lengths, so [?,?] is only a
  // passing state inside it.
  input_symbol_discovery_step step(true, false);
  EXPECT_FALSE(step.run_on_model(model));
  EXPECT_EQ(input->declared_shape(), ps("[3,4]"));
}

TEST(InputSymbolDiscoveryStepTest, DynamicRankAndEmptyModelsAreLeftAlone) {
  auto input = graph::make_graph_input_node(core::element_type_f32, ps("..."));
  auto other = graph::make_graph_input_node(core::element_type_f32, ps("[2]"));
  auto pass = std::make_shared<testing::pass_op>(graph::output_port_list{input->output_port(0)});
  auto pass2 = std::make_shared<testing::pass_op>(graph::output_port_list{other->output_port(0)});
  auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(pass->output_port(0)), graph::make_result_node(pass2->output_port(0))},
      {input, other});
  // One input of dynamic rank empties the whole map, although the other input has the plain shape
  // [2]. The step then has nothing to work on and touches neither input.
  EXPECT_TRUE(collect_input_shapes(*model).empty());
  input_symbol_discovery_step step(true, true);
  EXPECT_FALSE(step.run_on_model(model));
  EXPECT_EQ(input->declared_shape(), ps("..."));
  EXPECT_FALSE(core::dimension_has_symbol(core::partial_shape_at(other->declared_shape(), 0)));

  // A model without inputs: its one operation takes none, so there are no shapes to collect and
  // the step must simply return false.
  auto constant_only = graph::model::construct_results_parameters(
      {graph::make_result_node(
          std::make_shared<testing::pass_op>(graph::output_port_list{})->output_port(0))},
      {});
  EXPECT_FALSE(step.run_on_model(constant_only));
}

// A saved shape is applied dimension by dimension, so it needs a static rank equal to the input's.
// Rank 2 against rank 1 and an unknown rank must both throw.
TEST(InputSymbolDiscoveryStepTest, RestoreChecksRanks) {
  auto input = graph::make_graph_input_node(core::element_type_f32, ps("[3]"));
  auto pass = std::make_shared<testing::pass_op>(graph::output_port_list{input->output_port(0)});
  auto model =
      graph::model::construct_results_parameters({graph::make_result_node(pass->output_port(0))}, {input});
  saved_input_shape_map wrong{{input, ps("[3,1]")}};
  EXPECT_THROW(restore_model_inputs_with_symbols(*model, wrong, false, false), core::check_failure_error);
  saved_input_shape_map dynamic{{input, ps("...")}};
  EXPECT_THROW(restore_model_inputs_with_symbols(*model, dynamic, false, false), core::check_failure_error);
}

// A node whose validation fails once its input is relaxed to a dynamic length.
class static_only_op : public graph::node_base {
 public:
  // Validates at once, so the node can be built only over an input that is static at that moment.
  // The check fails later, when the step relaxes that input.
  explicit static_only_op(const graph::output_port& in) : graph::node_base({in}, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    // A function-local static gives the type a single record, created on first use, so the
    // references handed out refer to the same object.
    static const core::type_info_record record("static_only", "test1", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    INFERIUM_NODE_CHECK(*this, core::partial_shape_is_static(input_partial_shape(0)), "static input only");
    set_output_type(0, input_element_type(0), input_partial_shape(0));
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<static_only_op>(inputs.at(0));
  }
};

// The error must reach the caller, but only after the step has undone its own relaxation. The
// input is back at [3,2] without symbols, and the node's output shape is static again.
TEST(InputSymbolDiscoveryStepTest, AFailedRevalidationPutsTheInputsBack) {
  auto input = graph::make_graph_input_node(core::element_type_f32, ps("[3,2]"));
  auto node = std::make_shared<static_only_op>(input->output_port(0));
  auto model =
      graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))}, {input});
  input_symbol_discovery_step step(false, false);
  EXPECT_THROW(step.run_on_model(model), graph::node_check_error);
  EXPECT_EQ(input->declared_shape(), ps("[3,2]"));
  EXPECT_FALSE(core::dimension_has_symbol(core::partial_shape_at(input->declared_shape(), 0)));
  EXPECT_EQ(node->output_partial_shape(0), ps("[3,2]"));
}

TEST(BatchSymbolTrackingTest, LostSymbolsAreReported) {
  // A fully static output shape carries no symbol.
  auto input = graph::make_graph_input_node(core::element_type_f32, ps("[3]"));
  auto pass = std::make_shared<testing::pass_op>(graph::output_port_list{input->output_port(0)});
  auto model =
      graph::model::construct_results_parameters({graph::make_result_node(pass->output_port(0))}, {input});
  EXPECT_TRUE(has_lost_symbols(*model));
  // Relaxing gives the input a symbol that the pass-through operation carries to the output, which
  // turns the lost-symbol answer from true to false.
  relax_model_inputs_with_fresh_symbols(*model);
  EXPECT_FALSE(has_lost_symbols(*model));
  // Has to run on a relaxed model, since the tracking works on the symbols that the relaxation put
  // in place.
  const input_symbol_record record = track_batch_symbols(*model);
  // The input reaches only the model output, so it keeps the symbol the output shares.
  ASSERT_EQ(record.size(), 1u);
  EXPECT_TRUE(core::dimension_has_symbol(core::partial_shape_at(input->declared_shape(), 0)));
}

}  // namespace
}  // namespace inferium::transformations
