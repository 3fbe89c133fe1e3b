/*
 * Tests helpers that walk a whole model, including bodies held by its nodes: upgrading untyped
 * shape_of nodes, merging equivalent readers of one value, and stamping node names. Most tests
 * wire a graph, run one walker and then look at what the results or kept readers take as their
 * source, since a replaced node can still be alive through the test's own pointer. Class casts and
 * integer parsing are checked directly, without a walker.
 */
#include "inferium/transformations/steps/first_rewrites/model_walkers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/graph/node_name_set.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/transformations/steps/first_rewrites/node_names_attribute_step.hpp"
#include "tests/transformations/steps/first_rewrites/first_rewrites_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace first_rewrites_test;
using core::partial_shape_from_text;

// Hands the untyped node back through `inner`, so the caller can still inspect it once the body
// belongs to another node.
std::shared_ptr<graph::model> body_with_shape_of(std::shared_ptr<ops::shape_of_op>& inner) {
  auto p = testing::make_input(partial_shape_from_text("[2,5]"));
  inner = ops::make_shape_of_op(p->output_port(0));
  return model_of({inner->output_port(0)}, {p});
}

TEST(ShapeOfUpgrade, UntypedShapeOfBecomesTypedInModelAndBodies) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto shape_of = ops::make_shape_of_op(x->output_port(0));
  shape_of->set_given_name("dims");
  // Only body index 1 is filled below. Index 0 stays as constructed, so the walk must cope with it
  // and still reach the later body.
  auto owner = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 2);
  std::shared_ptr<ops::shape_of_op> inner;
  owner->set_body(1, body_with_shape_of(inner));
  auto m = model_of({shape_of->output_port(0), owner->output_port(0)}, {x});
  EXPECT_TRUE(replace_shape_of_with_typed(m));
  // Fetched through the model's result, because `shape_of` still points to the node that was
  // replaced.
  auto typed = std::dynamic_pointer_cast<ops::shape_of_typed_op>(m->results()[0]->input_source_node(0));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->given_name(), "dims");
  // The typed node must produce the type the untyped one had, otherwise nodes reading it would see
  // a different element type.
  EXPECT_EQ(typed->get_output_element_type(), ops::shape_of_op::output_type);
  const auto& body = owner->multi_body_op_body(1);
  EXPECT_NE(std::dynamic_pointer_cast<ops::shape_of_typed_op>(body->results()[0]->input_source_node(0)),
            nullptr);
  m->validate();
  // The input has rank 2, so its shape is a vector of two lengths.
  EXPECT_EQ(typed->output_partial_shape(0), partial_shape_from_text("[2]"));
  // Nothing left to replace.
  EXPECT_FALSE(replace_shape_of_with_typed(m));
}

TEST(MergeEquivalentConsumers, NothingSharedNothingChanged) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto a = testing::make_op({x->output_port(0)});
  auto m = model_of({a->output_port(0)}, {x});
  // Goes through the step that combines the upgrade and the merge. With a single reader of x and
  // no shape_of node, neither half has work and the result must be false.
  shape_of_upgrade_and_merge_step step;
  EXPECT_FALSE(step.run_on_model(m));
  EXPECT_EQ(m->results()[0]->input_source_node(0), a);
}

TEST(MergeEquivalentConsumers, LaterEquivalentReadersMergeIntoTheFirst) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto a = ops::make_transpose_op(x->output_port(0), int_vector({1, 0}));
  auto b = ops::make_transpose_op(x->output_port(0), int_vector({1, 0}));
  auto c = ops::make_transpose_op(x->output_port(0), int_vector({1, 0}));
  // Each transpose gets its own reader, so a merge shows up as these readers sharing one source.
  auto ra = testing::make_op({a->output_port(0)});
  auto rb = testing::make_op({b->output_port(0)});
  auto rc = testing::make_op({c->output_port(0)});
  auto m = model_of({ra->output_port(0), rb->output_port(0), rc->output_port(0)}, {x});
  // The order constants are distinct nodes, so the transposes read different sources there.
  EXPECT_FALSE(merge_equivalent_consumers(m));
  // With one shared order constant they are the same computation.
  auto order = int_vector({1, 0});
  // Rewiring input 1 to the same port removes the last difference: the three transposes now agree
  // in both sources, not just in the values of their order constants.
  for (const auto& t : {a, b, c}) t->input_port(1).set_source(order);
  EXPECT_TRUE(merge_equivalent_consumers(m));
  // The surviving transpose is taken from the first reader and the others are compared with it, so
  // this checks that the three share one node.
  graph::node_ptr kept = ra->input_source_node(0);
  EXPECT_EQ(rb->input_source_node(0), kept);
  EXPECT_EQ(rc->input_source_node(0), kept);
}

TEST(MergeEquivalentConsumers, ReadersOfDifferentSecondInputsStayApart) {
  // add(x, p) and add(x, q) are equal in class and attributes but compute different values.
  auto x = testing::make_input(partial_shape_from_text("[3]"));
  auto p = testing::make_input(partial_shape_from_text("[3]"));
  auto q = testing::make_input(partial_shape_from_text("[3]"));
  auto first = ops::make_element_wise_add_op(x->output_port(0), p->output_port(0));
  auto second = ops::make_element_wise_add_op(x->output_port(0), q->output_port(0));
  auto m = model_of({first->output_port(0), second->output_port(0)}, {x, p, q});
  // evaluate scales x, p and q by 1, 2 and 3. The first elements of the sums are -1 - 2 = -3 and
  // -1 - 3 = -4, so a wrong merge would also show in the numbers.
  const auto before = evaluate(m, {x, p, q});
  EXPECT_FALSE(merge_equivalent_consumers(m));
  EXPECT_EQ(m->results()[1]->input_source_node(0), second);
  EXPECT_EQ(evaluate(m, {x, p, q}), before);
}

TEST(MergeEquivalentConsumers, BodyOwnersAndSelfReadersAreNotMerged) {
  auto x = testing::make_input(partial_shape_from_text("[3]"));
  // Both owners have the same class and the same input and would look equivalent by those alone,
  // yet nodes that own bodies must stay separate.
  auto a = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 1);
  auto b = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 1);
  // A node reading x twice stands twice in its group.
  auto twice = testing::make_op({x->output_port(0), x->output_port(0)});
  // Exposing the three nodes as results lets the checks below see whether b or the double reader
  // was replaced.
  auto m = model_of({a->output_port(0), b->output_port(0), twice->output_port(0)}, {x});
  EXPECT_FALSE(merge_equivalent_consumers(m));
  EXPECT_EQ(m->results()[1]->input_source_node(0), b);
  EXPECT_EQ(m->results()[2]->input_source_node(0), twice);
}

TEST(ModelWalkerCasts, ClassTests) {
  auto x = testing::make_input(partial_shape_from_text("[3]"));
  auto owner = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 1);
  auto untyped = ops::make_shape_of_op(x->output_port(0));
  auto typed = ops::make_shape_of_typed_op(x->output_port(0), core::element_type_i32);
  EXPECT_EQ(cast_to_multi_body_op(owner), owner);
  // The qualified name turns off argument-dependent lookup, so a function of the same name in the
  // argument's own namespace is not considered.
  EXPECT_TRUE(transformations::is_multi_body_op(owner));
  EXPECT_EQ(cast_to_multi_body_op(untyped), nullptr);
  EXPECT_EQ(cast_to_shape_of_op(untyped), untyped);
  EXPECT_TRUE(transformations::is_shape_of_op(untyped));
  EXPECT_FALSE(transformations::is_shape_of_op(typed));
  // A null node is accepted and gives null back, so callers may pass the result of a failed cast.
  EXPECT_EQ(cast_to_shape_of_op(nullptr), nullptr);
}

TEST(ParseInt64FromText, FirstWordChecked) {
  EXPECT_EQ(parse_int64_from_text("42"), 42);
  // Leading blanks are skipped and parsing stops after the 7, so text after the first number is
  // ignored.
  EXPECT_EQ(parse_int64_from_text("  -7 tail"), -7);
  EXPECT_EQ(parse_int64_from_text("9223372036854775807"), INT64_MAX);
  EXPECT_THROW(parse_int64_from_text("abc"), std::invalid_argument);
  EXPECT_THROW(parse_int64_from_text(""), std::invalid_argument);
  // This is one above the largest 64-bit value accepted earlier; it must throw and not wrap or
  // clamp. Text with no number at its start gives the other exception type.
  EXPECT_THROW(parse_int64_from_text("9223372036854775808"), std::out_of_range);
}

TEST(NodeNamesAttributeStep, StampsOwnNamesAndKeepsExistingSets) {
  auto x = testing::make_input(partial_shape_from_text("[3]"));
  auto a = testing::make_op({x->output_port(0)});
  auto named = testing::make_op({a->output_port(0)});
  named->set_given_name("kept");
  // The set is attached before the step runs, and neither name in it is the node's own. The step
  // must leave it as it is, without adding "kept" or the generated name.
  named->attributes().emplace(node_names_attribute::key(), make_node_names_holder({"earlier", "other"}));
  auto owner = std::make_shared<testing::test_body_op>(graph::output_port_list{named->output_port(0)}, 1);
  std::shared_ptr<ops::shape_of_op> inner;
  owner->set_body(0, body_with_shape_of(inner));
  auto m = model_of({owner->output_port(0)}, {x});
  node_names_attribute_step step;
  // The step returns false although it adds attributes, so its result does not tell whether names
  // were stamped.
  EXPECT_FALSE(step.run_on_model(m));
  EXPECT_EQ(graph::node_name_set_names(*a), (std::vector<std::string>{a->generated_name()}));
  EXPECT_EQ(graph::node_name_set_names(*x), (std::vector<std::string>{x->generated_name()}));
  EXPECT_EQ(graph::node_name_set_names(*named), (std::vector<std::string>{"earlier", "other"}));
  // The node inside the body is stamped too, so the walk goes below the top level of the model.
  EXPECT_EQ(graph::node_name_set_names(*inner), (std::vector<std::string>{inner->generated_name()}));
  // Holders clone their set.
  const core::any_value copy = clone_node_names_holder(a->attributes().at(node_names_attribute::key()));
  EXPECT_EQ(copy.as<node_names_attribute>().names, graph::name_set{a->generated_name()});
}

}  // namespace
}  // namespace inferium::transformations
