/*
 * Exercises the operations that tie a node's outer inputs and outputs to the parameters and
 * results of its bodies, and the description objects that record those ties. Two minimal node
 * types act as hosts; neither computes output types when validated, so the tests see what the port
 * operations change by themselves. A typical test sets small models as bodies, calls a port
 * operation, then reads the counts, the description lists and the returned port. Bodies are set
 * before ports are added, because parameters and results are looked up in the bodies held at that
 * moment.
 */
#include "inferium/ops/control/body_port_ops.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::ops {
namespace {

// Two bodies, outputs left undeclared: enough to watch the port operations.
class two_body_holder final : public multi_body_op_base {
 public:
  // The argument decides how many bodies the node has, whatever the class name says; two tests
  // below pass 1.
  explicit two_body_holder(std::uint64_t bodies) : multi_body_op_base(bodies) {}
  const core::type_info_record& node_type_info() const override { return testing::rewrite_plain_record(); }
  // Counting is all it does, so a body keeps its parameter types until a test calls
  // propagate_inputs_to_body itself.
  void validate_node() override { ++validations; }
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override {
    return std::make_shared<two_body_holder>(body_count());
  }
  int validations = 0;
};

// One body through the one-body base, whose port operations append to body 0.
class one_body_holder final : public single_body_op_base {
 public:
  const core::type_info_record& node_type_info() const override { return testing::rewrite_plain_record(); }
  void validate_node() override {}
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override {
    return std::make_shared<one_body_holder>();
  }
};

// A model of one f32 [2,3] parameter wired straight to one result. Members initialise in
// declaration order and later ones read earlier ones, so reordering them would use a pointer that
// is not yet set.
struct body_fixture {
  std::shared_ptr<graph::graph_input_node> parameter =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  std::shared_ptr<graph::result_node> result = graph::make_result_node(parameter->output_port(0));
  std::shared_ptr<graph::model> model = graph::model::construct_results_parameters({result}, {parameter});
};

// i32 [4] differs from the fixture's f32 [2,3] in both type and rank, so a test can tell whether a
// parameter took over the outer value.
graph::output_port outer_value() {
  return graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[4]"))
      ->output_port(0);
}

TEST(BodyPortOps, SetInputDescribesEveryBodyHoldingTheParameter) {
  body_fixture a, b;
  auto op = std::make_shared<two_body_holder>(2);
  op->set_body(0, a.model);
  op->set_body(1, b.model);
  auto stray = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1]"));
  auto v0 = outer_value();
  // Neither body holds stray, so the port is still appended as input 0 but no description is
  // recorded for it.
  multi_body_set_input(*op, v0, graph::parameter_list{stray});
  EXPECT_EQ(op->input_count(), 1u);
  EXPECT_TRUE(op->input_descriptions()[0].empty());
  EXPECT_TRUE(op->input_descriptions()[1].empty());
  // The same outer port becomes a second input, index 1, instead of reusing input 0. Each body
  // gets one description, with the parameter's position counted in its own model.
  multi_body_set_input(*op, v0, graph::parameter_list{a.parameter, b.parameter});
  ASSERT_EQ(op->input_descriptions()[0].size(), 1u);
  ASSERT_EQ(op->input_descriptions()[1].size(), 1u);
  for (int i = 0; i < 2; ++i) {
    const auto& d = op->input_descriptions()[i][0];
    EXPECT_NE(std::dynamic_pointer_cast<invariant_input_description>(d), nullptr);
    EXPECT_EQ(d->input_index, 1u);
    EXPECT_EQ(d->body_parameter_index, 0u);
  }
  // One validation for each multi_body_set_input call; the two set_body calls add none.
  EXPECT_EQ(op->validations, 2);
}

TEST(BodyPortOps, SetOutputGrowsOutputsByOne) {
  body_fixture a, b;
  auto op = std::make_shared<two_body_holder>(2);
  op->set_body(0, a.model);
  op->set_body(1, b.model);
  // Results passed in one call share one new output, while each body records the position of its
  // own result.
  const graph::output_port port = multi_body_set_output(*op, {a.result, b.result});
  EXPECT_EQ(op->output_count(), 1u);
  EXPECT_EQ(port.index(), 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(op->output_descriptions()[i].size(), 1u);
    EXPECT_EQ(op->output_descriptions()[i][0]->output_index, 0u);
    EXPECT_EQ(op->output_descriptions()[i][0]->body_result_index, 0u);
  }
}

TEST(BodyPortOps, SingleBodyPortsRejectForeignParametersAndResultsBeforeChanging) {
  body_fixture a, other;
  auto op = std::make_shared<one_body_holder>();
  op->set_first_body(a.model);
  // other.parameter belongs to a model this node does not hold. Both calls must throw before they
  // append a port or a description, hence the zero counts and empty lists checked next.
  EXPECT_THROW(body_set_invariant_input(*op, other.parameter, outer_value()), graph::node_check_error);
  EXPECT_THROW(body_get_iter_value(*op, other.parameter->output_port(0)), graph::node_check_error);
  EXPECT_EQ(op->input_count(), 0u);
  EXPECT_EQ(op->output_count(), 0u);
  EXPECT_TRUE(op->input_descriptions()[0].empty());
  EXPECT_TRUE(op->output_descriptions()[0].empty());

  // The last argument is the value carried into the next iteration. It is given as a port inside
  // the body but stored as the position of the result reading that port, here 0, because the
  // fixture's result reads the parameter directly.
  body_set_merged_input(*op, a.parameter, outer_value(), a.parameter->output_port(0));
  auto merged = std::dynamic_pointer_cast<merged_input_description>(op->input_descriptions()[0][0]);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->body_result_index, 0u);
  auto out = body_get_concatenated_slices(*op, a.parameter->output_port(0), 1);
  EXPECT_EQ(out.index(), 0u);
  auto concat = std::dynamic_pointer_cast<concat_output_description>(op->output_descriptions()[0][0]);
  ASSERT_NE(concat, nullptr);
  EXPECT_EQ(concat->axis, 1);
}

TEST(BodyPortOps, UniqueOutputDescriptions) {
  auto op = std::make_shared<two_body_holder>(1);
  // The check works on the list it is given: this node has no body set, and an empty list simply
  // yields an empty map.
  EXPECT_TRUE(check_unique_output_descriptions(*op, {}).empty());
  // The constructor takes the result index first and the output index second, so the first entry
  // sends result 1 to output 0. The map is keyed by output, which is why at(0) holds result 1.
  const output_description_list good{std::make_shared<body_output_description>(1, 0),
                                     std::make_shared<body_output_description>(0, 1)};
  auto map = check_unique_output_descriptions(*op, good);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(0)->body_result_index, 1u);
  // Results 0 and 1 both claim output 0, which would leave that output with two sources.
  const output_description_list same_output{std::make_shared<body_output_description>(0, 0),
                                            std::make_shared<body_output_description>(1, 0)};
  EXPECT_THROW(check_unique_output_descriptions(*op, same_output), graph::node_check_error);
  // The mirror case: one result claims outputs 0 and 1. The digit 7 matches neither output index,
  // so finding it in the message shows that the repeated result is named.
  const output_description_list same_value{std::make_shared<body_output_description>(7, 0),
                                           std::make_shared<body_output_description>(7, 1)};
  try {
    check_unique_output_descriptions(*op, same_value);
    FAIL();
  } catch (const graph::node_check_error& e) {
    EXPECT_NE(std::string(e.what()).find('7'), std::string::npos);
  }
}

TEST(BodyPortOps, PropagateCopiesShapeAndTypeOrChangesNothing) {
  body_fixture a;
  auto op = std::make_shared<two_body_holder>(1);
  op->set_first_body(a.model);
  multi_body_set_input(*op, outer_value(), graph::parameter_list{a.parameter});
  // The first entry is valid, but the second names parameter 5 of a body that has one parameter.
  // The type staying f32 shows that the whole list is checked before the first entry is applied.
  input_description_list bad{op->input_descriptions()[0][0],
                             std::make_shared<invariant_input_description>(0, 5)};
  EXPECT_THROW(propagate_inputs_to_body(*op, *a.model, bad), graph::node_check_error);
  EXPECT_EQ(a.parameter->declared_element_type(), core::element_type_f32);
  propagate_inputs_to_body(*op, *a.model, op->input_descriptions()[0]);
  EXPECT_EQ(a.parameter->declared_element_type(), core::element_type_i32);
  // The result sees [4] too, so the new shape has travelled through the body and not just into the
  // parameter's declaration.
  EXPECT_EQ(a.result->input_partial_shape(0), (core::partial_shape_from_text("[4]")));
}

TEST(BodyPortOps, AFreshOneBodyOperationHasOneEmptyBodyAndNoIterationCount) {
  const one_body_holder op;
  // -1 means that the iteration count is not known. The body slot exists from construction but
  // holds null until a model is set.
  EXPECT_EQ(op.num_iterations, -1);
  ASSERT_EQ(op.body_count(), 1u);
  EXPECT_EQ(op.first_body(), nullptr);
  EXPECT_TRUE(op.input_descriptions()[0].empty());
  EXPECT_TRUE(op.output_descriptions()[0].empty());
  EXPECT_EQ(op.input_count(), 0u);
  EXPECT_EQ(single_body_op_base::type_info().parent, &multi_body_op_base::type_info());
}

// Each kind is told apart by its record: a description casts to its own kind and its abstract
// kind only, and its copy is a new description of the same kind with equal fields.
TEST(BodyPortOps, DescriptionKindsCastByRecordAndCopyThemselves) {
  // The leading 3 and 1 are the outer input and the body parameter. A slice then takes start,
  // stride, part size, end and axis; a merge takes the index of the result that feeds the next
  // iteration.
  const std::shared_ptr<input_description> inputs[] = {
      std::make_shared<invariant_input_description>(3, 1),
      std::make_shared<sliced_input_description>(3, 1, 2, -1, 1, 0, 2),
      std::make_shared<merged_input_description>(3, 1, 4),
  };
  for (const auto& d : inputs) {
    // Each successful cast adds one, so a sum of 1 rules out both a kind that matches nothing and
    // one that also passes for another.
    const int kinds = (description_cast<invariant_input_description>(d) != nullptr) +
                      (description_cast<sliced_input_description>(d) != nullptr) +
                      (description_cast<merged_input_description>(d) != nullptr);
    EXPECT_EQ(kinds, 1) << d->get_type_info().name;
    EXPECT_EQ(description_cast<input_description>(d), d);
    const std::shared_ptr<input_description> copy = d->copy();
    EXPECT_NE(copy, d);
    // Comparing addresses demands the very same record, not merely one with equal contents.
    EXPECT_EQ(&copy->get_type_info(), &d->get_type_info());
    EXPECT_EQ(copy->input_index, 3u);
    EXPECT_EQ(copy->body_parameter_index, 1u);
  }
  const auto sliced = description_cast<sliced_input_description>(inputs[1]->copy());
  ASSERT_NE(sliced, nullptr);
  EXPECT_EQ(std::vector<std::int64_t>(
                {sliced->start, sliced->stride, sliced->part_size, sliced->end, sliced->axis}),
            std::vector<std::int64_t>({2, -1, 1, 0, 2}));
  EXPECT_EQ(description_cast<merged_input_description>(inputs[2]->copy())->body_result_index, 4u);
  EXPECT_EQ(description_as<merged_input_description>(inputs[0].get()), nullptr);

  // The leading pair is result 2, then output 0, so the body index comes first here, unlike in the
  // input kinds. The 5 is the iteration whose value is taken; the concatenation continues with
  // start 1, stride 2, part size 2, end -1 and axis 3.
  const std::shared_ptr<output_description> outputs[] = {
      std::make_shared<body_output_description>(2, 0, 5),
      std::make_shared<concat_output_description>(2, 0, 1, 2, 2, -1, 3),
  };
  EXPECT_NE(description_cast<body_output_description>(outputs[0]), nullptr);
  EXPECT_EQ(description_cast<concat_output_description>(outputs[0]), nullptr);
  EXPECT_EQ(description_cast<body_output_description>(outputs[1]), nullptr);
  EXPECT_EQ(description_cast<body_output_description>(outputs[0]->copy())->iteration, 5);
  const auto concat = description_cast<concat_output_description>(outputs[1]->copy());
  ASSERT_NE(concat, nullptr);
  EXPECT_NE(concat, outputs[1]);
  EXPECT_EQ(std::vector<std::int64_t>(
                {concat->start, concat->stride, concat->part_size, concat->end, concat->axis}),
            std::vector<std::int64_t>({1, 2, 2, -1, 3}));
  // A null pointer may be cast and comes back as null.
  EXPECT_EQ(description_cast<concat_output_description>(std::shared_ptr<output_description>()), nullptr);
  EXPECT_TRUE(concat_output_description::type_info().is_castable(output_description::type_info()));
  EXPECT_FALSE(concat_output_description::type_info().is_castable(input_description::type_info()));
}

}  // namespace
}  // namespace inferium::ops
