/*
 * Builds small graphs of constants and scripted nodes, folds them and looks at what the result
 * nodes read afterwards. model_of turns output ports into a model, and values_read_by fetches the
 * numbers behind a result. Most cases run the whole step, while a few call only the preparation or
 * the type restoring, so that markers, bound values and recorded types can be seen on nodes still
 * in place. Names and markers are set on nodes before the run, because the step is expected to act
 * on them.
 */
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/transformations/steps/constant_folding_step.hpp"

#include <gtest/gtest.h>

#include "tests/support/bound_test_ops.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/type_promotion.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using testing::i32_constant;
using testing::i32_elementwise;
using testing::i32_tensor;
using testing::scripted_op;

// The sum is computed by the lambda, where v holds one element of each input. Cases using this
// node test the folding step without depending on a real operation's evaluation.
std::shared_ptr<scripted_op> add_of(const graph::output_port& a, const graph::output_port& b) {
  return std::make_shared<scripted_op>(
      graph::output_port_list{a, b},
      i32_elementwise([](const std::vector<std::int32_t>& v) { return v[0] + v[1]; }));
}

// Results are made in the order of the ports, so results()[k] reads outputs[k] until folding
// replaces the source. A graph made only of constants needs no parameters.
std::shared_ptr<graph::model> model_of(const std::vector<graph::output_port>& outputs,
                                       const graph::parameter_list& parameters = {}) {
  graph::result_list results;
  for (const graph::output_port& p : outputs) results.push_back(graph::make_result_node(p));
  return graph::model::construct_results_parameters(results, parameters);
}

// Returns an empty list when the source is not a constant, so a node that failed to fold shows up
// as a failed comparison and not as a null access.
std::vector<std::int32_t> values_read_by(const std::shared_ptr<graph::result_node>& result) {
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(result->input_source_node(0));
  if (!constant) return {};
  return graph::constant_values_as_vector<std::int32_t>(*constant);
}

TEST(ConstantFolding, AddOfConstantsBecomesANamedConstant) {
  auto sum = add_of(i32_constant({1, 2})->output_port(0), i32_constant({10, 20})->output_port(0));
  sum->set_given_name("sum");
  auto m = model_of({sum->output_port(0)});
  constant_folding_step step;
  EXPECT_TRUE(step.run_on_model(m));
  const auto& result = m->results()[0];
  EXPECT_EQ(values_read_by(result), (std::vector<std::int32_t>{11, 22}));
  // The folded constant takes over the name of the node it replaces, so the value can still be
  // found by name.
  EXPECT_EQ(result->input_source_node(0)->given_name(), "sum");
}

// The same path with a real addition in place of the scripted one: 1 + 5 = 6 and 2 + 5 = 7.
TEST(ConstantFolding, AdditionOperationOfConstantsFolds) {
  auto sum = ops::make_element_wise_add_op(i32_constant({1, 2})->output_port(0),
                                           i32_constant({5, 5})->output_port(0));
  sum->set_given_name("sum");
  auto m = model_of({sum->output_port(0)});
  EXPECT_TRUE(constant_folding_step().run_on_model(m));
  EXPECT_EQ(values_read_by(m->results()[0]), (std::vector<std::int32_t>{6, 7}));
  EXPECT_EQ(m->results()[0]->input_source_node(0)->given_name(), "sum");
}

TEST(ConstantFolding, AFoldedModelIsLeftAloneByASecondRun) {
  auto sum = ops::make_element_wise_add_op(i32_constant({1, 2})->output_port(0),
                                           i32_constant({5, 5})->output_port(0));
  auto m = model_of({sum->output_port(0)});
  ASSERT_TRUE(constant_folding_step().run_on_model(m));
  // Counted after the first run, which has already changed the graph; only the second run must
  // leave it as it is.
  const std::size_t nodes = m->ordered_nodes().size();
  // Neither the constants nor the result that reads one are folded again into fresh copies.
  EXPECT_FALSE(constant_folding_step().run_on_model(m));
  EXPECT_EQ(m->ordered_nodes().size(), nodes);
  EXPECT_EQ(values_read_by(m->results()[0]), (std::vector<std::int32_t>{6, 7}));
}

TEST(ConstantFolding, HalfFloatNodesFoldThroughSingleFloatsAndKeepTheirType) {
  auto half = [](std::uint16_t bits) {
    return std::make_shared<graph::constant_node>(core::element_type_f16, core::static_shape{1}, &bits);
  };
  // 1 + 2 = 3 in half precision.
  auto sum = ops::make_element_wise_add_op(half(0x3C00)->output_port(0), half(0x4000)->output_port(0));
  sum->set_given_name("sum");
  auto m = model_of({sum->output_port(0)});
  EXPECT_TRUE(constant_folding_step().run_on_model(m));
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(m->results()[0]->input_source_node(0));
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->output_element_type(0), core::element_type_f16);
  // Compared as raw bits. 0x4200 has exponent 16 - 15 = 1 and fraction one half, so it is 1.5 * 2
  // = 3.
  EXPECT_EQ(*static_cast<const std::uint16_t*>(constant->data()), 0x4200);
  EXPECT_EQ(constant->given_name(), "sum");
  // The model no longer reads the node, but the local pointer keeps it alive, which lets the test
  // see that no promotion mark was left on it.
  EXPECT_FALSE(graph::has_promoted_folding_attribute(*sum));
}

TEST(ConstantFolding, EveryOutputOfAThreeOutputNodeGetsItsOwnName) {
  auto split = std::make_shared<scripted_op>(
      graph::output_port_list{i32_constant({4})->output_port(0)},
      [](graph::tensor_list& out, const graph::tensor_list& in) {
        // Output k gets the input times k + 1, so the input 4 gives 4, 8 and 12, and swapped
        // outputs would be noticed.
        const std::int32_t v =
            *core::tensor_handle_data_as<const std::int32_t>(in[0], core::element_type_i32);
        for (std::size_t k = 0; k < out.size(); ++k) {
          // The shape is set before the data pointer is taken, so that the pointer refers to a
          // tensor of one element.
          core::tensor_handle_set_shape(out[k], {1});
          *core::tensor_handle_data_as<std::int32_t>(out[k], core::element_type_i32) =
              v * static_cast<int>(k + 1);
        }
        // Returning true reports that the outputs have been computed.
        return true;
      },
      nullptr, 3);
  split->set_given_name("n");
  auto m = model_of({split->output_port(0), split->output_port(1), split->output_port(2)});
  EXPECT_TRUE(constant_folding_step().run_on_model(m));
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& result = m->results()[k];
    EXPECT_EQ(values_read_by(result), (std::vector<std::int32_t>{4 * static_cast<int>(k + 1)}));
    // With several outputs one name would be ambiguous, so the output index is appended: "n.0",
    // "n.1" and "n.2". The nodes with one output above keep their name without a suffix.
    EXPECT_EQ(result->input_source_node(0)->given_name(), "n." + std::to_string(k));
  }
}

TEST(ConstantFolding, DisabledNodeStaysAndIsMarkedNotFoldable) {
  auto sum = add_of(i32_constant({1})->output_port(0), i32_constant({2})->output_port(0));
  // Both inputs are constants and the node can be evaluated, so this marker, set before the run,
  // is the only thing that keeps it in the graph.
  graph::disable_constant_folding(*sum);
  auto m = model_of({sum->output_port(0)});
  constant_folding_step().run_on_model(m);
  EXPECT_EQ(m->results()[0]->input_source_node(0), sum);
  EXPECT_FALSE(graph::port_foldable(sum->output_port(0)));
  EXPECT_FALSE(graph::has_promoted_folding_attribute(*sum));
}

TEST(ConstantFolding, ExcludedFamilyIsMarkedNotFoldable) {
  // The third argument makes this type a child of the excluded one, so the node is recognised
  // through its parent. The record is static because the node is given its address, and it has to
  // outlive the node.
  static const core::type_info_record record("excluded", "test1", &ops::fold_excluded_op_type_info());
  auto node = std::make_shared<scripted_op>(
      graph::output_port_list{i32_constant({1})->output_port(0)},
      i32_elementwise([](const std::vector<std::int32_t>& v) { return v[0]; }), &record);
  // This reader is not excluded itself and its other input is a constant, so its own mark shows
  // that being not foldable spreads to the nodes that read such a port.
  auto reader = add_of(node->output_port(0), i32_constant({1})->output_port(0));
  auto m = model_of({reader->output_port(0)});
  // Only the preparation runs, so the marks can be read without any folding afterwards.
  prepare_constant_folding(m);
  EXPECT_FALSE(graph::port_foldable(node->output_port(0)));
  EXPECT_FALSE(graph::port_foldable(reader->output_port(0)));
}

// Folds whatever its marker says.
class stubborn_op : public scripted_op {
 public:
  using scripted_op::scripted_op;
  // Ignores the markers on purpose, so that a disabled node still offers a folded value.
  bool can_fold_constants(const graph::output_port_list&) const override { return true; }
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list&) override {
    outputs.assign(1, i32_constant({0})->output_port(0));
    return true;
  }
};

TEST(ConstantFolding, FoldingDespiteTheMarkerIsACheckFailure) {
  auto c = i32_constant({1});
  // Needs no evaluator, since the override of fold_constants supplies the output itself.
  auto node = std::make_shared<stubborn_op>(graph::output_port_list{c->output_port(0)}, nullptr);
  graph::disable_constant_folding(*node);
  auto m = model_of({node->output_port(0)});
  EXPECT_THROW(constant_folding_step().run_on_model(m), core::check_failure_error);
}

TEST(ConstantFolding, KnownValuesReplaceInputsOnlyWhenSharedAndNotBehindAConstant) {
  // Producers over constants that cannot evaluate, but whose values are known from bounds.
  auto c = i32_constant({1});
  // The null evaluator means the node cannot compute its output, so its value can come only from
  // the bounds set below.
  auto shared = std::make_shared<scripted_op>(graph::output_port_list{c->output_port(0)}, nullptr);
  shared->set_given_name("shared");
  auto apart = std::make_shared<scripted_op>(graph::output_port_list{c->output_port(0)}, nullptr);
  auto m = model_of({shared->output_port(0), apart->output_port(0), c->output_port(0)});
  const core::tensor_handle value = i32_tensor({7}, {1});
  // One tensor handle serves as both bounds, which marks the value 7 as known exactly.
  shared->output_descriptor(0).set_value_tensor_1(value);
  shared->output_descriptor(0).set_value_tensor_2(value);
  // Equal contents in two separate tensors do not count. The bounds must be the same tensor, so
  // this node stays in place although both sides hold 7.
  apart->output_descriptor(0).set_value_tensor_1(i32_tensor({7}, {1}));
  apart->output_descriptor(0).set_value_tensor_2(i32_tensor({7}, {1}));
  EXPECT_TRUE(prepare_constant_folding(m));
  EXPECT_EQ(values_read_by(m->results()[0]), (std::vector<std::int32_t>{7}));
  EXPECT_EQ(m->results()[0]->input_source_node(0)->given_name(), "shared");
  EXPECT_EQ(m->results()[1]->input_source_node(0), apart);
  // The source is already a constant, so the result still reads that same node and not a fresh
  // copy.
  EXPECT_EQ(m->results()[2]->input_source_node(0), c);
}

TEST(ConstantFolding, ModelWithNothingToFoldIsUnchanged) {
  // The value of a graph input is unknown while folding, so there is nothing to compute and the
  // step reports no change.
  auto input = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({1}));
  auto m = model_of({input->output_port(0)}, {input});
  EXPECT_FALSE(constant_folding_step().run_on_model(m));
}

TEST(ConstantFolding, RecordedInputTypesComeBackAsConvertedConstants) {
  auto c = i32_constant({3});
  c->set_given_name("c");
  auto reader = add_of(c->output_port(0), c->output_port(0));
  // Records the current type, i32, for both inputs; the entry of input 1 is then overwritten to
  // create a difference.
  ops::save_input_element_types(*reader);
  // Input 1 is recorded as f32 while it reads i32 now.
  reader->input_port(1).entry_attributes()[ops::saved_element_type_key] =
      core::make_any_value(core::element_type_f32);
  EXPECT_TRUE(restore_recorded_input_types(*reader));
  // The recorded and current types of input 0 agree, so it goes on reading the original constant.
  // Only input 1 gets a converted one, although both read c before.
  EXPECT_EQ(reader->input_source_node(0), c);
  EXPECT_EQ(reader->input_element_type(1), core::element_type_f32);
  EXPECT_EQ(reader->input_source_node(1)->given_name(), "c");
  // Restoring uses up the records, even where nothing had to be converted. That is why the second
  // call finds nothing to do and returns false.
  EXPECT_FALSE(ops::input_has_saved_element_type(reader->input_port(0)));
  EXPECT_FALSE(restore_recorded_input_types(*reader));
}

TEST(ConstantFolding, BodiesOfAnOperationThatCannotFoldAreFoldedInOrder) {
  auto make_body = [](std::int32_t v) {
    auto sum = add_of(i32_constant({v})->output_port(0), i32_constant({1})->output_port(0));
    sum->set_given_name("body_sum");
    return model_of({sum->output_port(0)});
  };
  auto input = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({1}));
  // The owner reads a graph input, so it cannot be folded itself, and the step has to go into its
  // two bodies instead.
  auto owner = std::make_shared<testing::test_body_op>(graph::output_port_list{input->output_port(0)}, 2);
  owner->set_body(0, make_body(1));
  owner->set_body(1, make_body(5));
  auto m = model_of({owner->output_port(0)}, {input});
  // The outer graph keeps its nodes, so the reported change comes from the bodies.
  EXPECT_TRUE(constant_folding_step().run_on_model(m));
  // Body 0 computes 1 + 1 = 2 and body 1 computes 5 + 1 = 6; the different values show that each
  // body kept its own result.
  EXPECT_EQ(values_read_by(owner->multi_body_op_body(0)->results()[0]), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(values_read_by(owner->multi_body_op_body(1)->results()[0]), (std::vector<std::int32_t>{6}));
  EXPECT_EQ(m->results()[0]->input_source_node(0), owner);
}

}  // namespace
}  // namespace inferium::transformations
