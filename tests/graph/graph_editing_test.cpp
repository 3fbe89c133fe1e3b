/*
 * Checks the graph editing operations on small hand-built graphs: redirecting the readers of one
 * output, replacing whole nodes, and cloning a model. Replacement tests look at three things
 * together, namely who reads which port afterwards, where the name ends up, and how control
 * dependencies move; refused replacements must leave the readers where they were. Clone tests walk
 * from the copied results back to the parameters and compare each step with the original graph.
 */
#include "inferium/graph/graph_editing.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/host_test_ops.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::make_input;
using testing::make_pass;

// Gives one entry per reading input, so a node that reads the port through two inputs would appear
// twice.
std::vector<const node_base*> readers_of(const output_port& port) {
  std::vector<const node_base*> nodes;
  for (const input_port& input : port.target_inputs()) nodes.push_back(input.node());
  return nodes;
}

// When a result reads the old output, its name has to pass to the candidate, which works here only
// for a one-output candidate that is neither a graph input nor already read by a result. Without
// such a result no name moves, and even a two-output candidate is accepted.
TEST(ReplaceOutputPort, NameRuleDecidesWhenTheOldOutputFeedsAResult) {
  enum class candidate { one_output, two_outputs, graph_input, feeds_result };
  struct row {
    candidate kind;
    bool feeds_result;
    bool replaced;
  } rows[] = {
      {candidate::one_output, true, true},   {candidate::two_outputs, true, false},
      {candidate::graph_input, true, false}, {candidate::feeds_result, true, false},
      {candidate::one_output, false, true},  {candidate::two_outputs, false, true},
  };
  for (const row& r : rows) {
    // The trace number packs the row into two digits: kind in the tens, the result flag in the
    // units. For example, two_outputs with a result prints 11 and feeds_result prints 31.
    SCOPED_TRACE(static_cast<int>(r.kind) * 10 + r.feeds_result);
    auto p = make_input();
    auto old_node = make_pass({p->output_port(0)});
    auto other = make_pass({old_node->output_port(0)});
    // Stays null in the rows without a result, so it may be dereferenced only under
    // r.feeds_result.
    std::shared_ptr<result_node> result;
    if (r.feeds_result) result = make_result_node(old_node->output_port(0));
    node_ptr candidate_node;
    // Declared outside the switch so that the handle made in the feeds_result case is still held
    // when the replacement runs.
    std::shared_ptr<result_node> candidate_result;
    switch (r.kind) {
      case candidate::one_output:
        candidate_node = make_pass({p->output_port(0)});
        break;
      case candidate::two_outputs:
        candidate_node = make_pass({p->output_port(0)}, 2);
        break;
      case candidate::graph_input:
        candidate_node = make_input();
        break;
      case candidate::feeds_result:
        candidate_node = make_pass({p->output_port(0)});
        candidate_result = make_result_node(candidate_node->output_port(0));
        break;
    }
    old_node->set_given_name("old");
    // Taken before the call, as a successful replacement may rename the candidate.
    const std::string candidate_name = candidate_node->given_name();
    const output_port target = candidate_node->output_port(0);

    EXPECT_EQ(replace_output_port(old_node->output_port(0), target), r.replaced);
    if (!r.replaced) {
      // A refusal moves nobody: the old output keeps `other` as a reader, plus the result where
      // the row has one, hence 2 or 1.
      EXPECT_EQ(readers_of(old_node->output_port(0)).size(), r.feeds_result ? 2u : 1u);
      EXPECT_EQ(candidate_node->given_name(), candidate_name);
      continue;
    }
    EXPECT_TRUE(readers_of(old_node->output_port(0)).empty());
    EXPECT_EQ(other->input_source_node_ptr(0), candidate_node.get());
    if (r.feeds_result) {
      EXPECT_EQ(result->input_source_node_ptr(0), candidate_node.get());
    }
    // The candidate takes the name "old" only if a result was fed; otherwise it keeps its own. The
    // old node keeps its name in both cases.
    EXPECT_EQ(candidate_node->given_name(), r.feeds_result ? "old" : candidate_name);
    EXPECT_EQ(old_node->given_name(), "old");
  }
}

// The old node was given no name here, so its generated name is what the replacement receives as
// its given name.
TEST(ReplaceOutputPort, GeneratedNamePassesOnAndOwnInputsKeepReading) {
  auto p = make_input();
  auto old_node = make_pass({p->output_port(0)});
  auto result = make_result_node(old_node->output_port(0));
  // The new node reads the old output itself: that input must stay on the old output.
  auto fresh = make_pass({old_node->output_port(0)});
  const std::string generated = old_node->generated_name();
  ASSERT_TRUE(replace_output_port(old_node->output_port(0), fresh->output_port(0)));
  EXPECT_EQ(fresh->given_name(), generated);
  // Moving this input as well would make the new node read its own output, a cycle in the graph.
  EXPECT_EQ(fresh->input_source_node_ptr(0), old_node.get());
  EXPECT_EQ(result->input_source_node_ptr(0), fresh.get());
}

// Node `a` has two outputs, each with a reader, so a partly done replacement would show up in
// either reader. Every refused call is made first and the wiring is checked once after them; the
// last call then proves that the same nodes can still be replaced.
TEST(ReplaceNode, RefusesResultsAndCountMismatchesBeforeMovingReaders) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)}, 2);
  auto reader = make_pass({a->output_port(1)});
  auto result = make_result_node(a->output_port(0));
  auto one = make_pass({p->output_port(0)});
  auto two = make_pass({p->output_port(0)}, 2);

  // A result node cannot be replaced at all, which is a different error from the count mismatches
  // that follow.
  EXPECT_THROW(replace_node(result, one), core::general_error);
  EXPECT_THROW(replace_node(a, one), core::check_failure_error);
  // The order list needs one entry per output of the old node; {0} has one for two outputs.
  EXPECT_THROW(replace_node_with_output_order(a, two, {0}), core::check_failure_error);
  EXPECT_THROW(replace_node_with_outputs(a, {two->output_port(0)}), core::check_failure_error);
  EXPECT_THROW(replace_node_with_outputs(result, {two->output_port(0)}), core::general_error);
  EXPECT_EQ(reader->input_source_node_ptr(0), a.get());
  EXPECT_EQ(result->input_source_node_ptr(0), a.get());

  // Swapped order: old output 0 goes to new output 1 and the other way round.
  replace_node_with_output_order(a, two, {1, 0});
  // The list is indexed by old output and holds the new index: {1, 0} sends the result from output
  // 0 to 1 and the reader from output 1 to 0.
  EXPECT_EQ(result->input_source(0).index(), 1u);
  EXPECT_EQ(reader->input_source(0).index(), 0u);
  EXPECT_EQ(result->input_source_node_ptr(0), two.get());
}

// Control edges exist in both directions, so both ends are checked: `fresh` must depend on
// `before`, `after` must depend on `fresh`, and the old node must no longer be listed as something
// others wait for.
TEST(ReplaceNode, NewNodeTakesOverControlDependenciesAndDependents) {
  auto p = make_input();
  auto before = make_pass({p->output_port(0)});
  auto old_node = make_pass({p->output_port(0)});
  auto after = make_pass({p->output_port(0)});
  old_node->add_control_dependency(before);
  after->add_control_dependency(old_node);
  auto fresh = make_pass({p->output_port(0)});

  replace_node(old_node, fresh);
  EXPECT_EQ(fresh->control_dependencies(), node_list{before});
  EXPECT_EQ(after->control_dependencies(), node_list{fresh});
  EXPECT_TRUE(old_node->control_dependents().empty());
}

// The replacement is given as ports, and both belong to the same node. Handling each port
// separately must not add the dependency to that node twice.
TEST(ReplaceNode, TwoPortsOfOneNodeTakeTheDependenciesOnce) {
  auto p = make_input();
  auto dependency = make_pass({p->output_port(0)});
  auto old_node = make_pass({p->output_port(0)}, 2);
  old_node->add_control_dependency(dependency);
  auto r0 = make_result_node(old_node->output_port(0));
  auto r1 = make_result_node(old_node->output_port(1));
  auto fresh = make_pass({p->output_port(0)}, 2);

  // The position in the list is the old output index, so old output 0 is now read from port 1 of
  // the new node and old output 1 from port 0.
  replace_node_with_outputs(old_node, {fresh->output_port(1), fresh->output_port(0)});
  EXPECT_EQ(fresh->control_dependencies(), node_list{dependency});
  EXPECT_EQ(dependency->control_dependents().size(), 2u);  // the old node and the new one
  EXPECT_EQ(r0->input_source(0).index(), 1u);
  EXPECT_EQ(r1->input_source(0).index(), 0u);
}

TEST(ReplaceNode, KeepNameCarriesTheNameUnlessAResultWouldReadAGraphInput) {
  auto p = make_input();
  auto middle = make_pass({p->output_port(0)});
  auto old_node = make_pass({middle->output_port(0)});
  old_node->set_given_name("kept");
  auto result = make_result_node(old_node->output_port(0));

  // This candidate reads the graph input directly. The call leaves the result on the old node and
  // the name unmoved, so the same old node can be used for the second attempt.
  auto on_input = make_pass({p->output_port(0)});
  replace_node_keep_name(old_node, on_input);
  EXPECT_EQ(result->input_source_node_ptr(0), old_node.get());
  EXPECT_NE(on_input->given_name(), "kept");

  // The candidate differs from the refused one only in its source, an ordinary node instead of a
  // graph input, and now both reader and name move.
  auto on_middle = make_pass({middle->output_port(0)});
  replace_node_keep_name(old_node, on_middle);
  EXPECT_EQ(result->input_source_node_ptr(0), on_middle.get());
  EXPECT_EQ(on_middle->given_name(), "kept");
}

TEST(ModelClone, CopiesNamesAttributesDescriptorsAndWiring) {
  auto p = make_input();
  auto c = make_pass({p->output_port(0)});
  auto a = make_pass({p->output_port(0)});
  // No data path leads from `c` to a result, so the copy can reach it only by following this
  // control dependency.
  a->add_control_dependency(c);
  a->set_given_name("a");
  a->attributes()["note"] = core::any_value("x");
  a->input_port(0).entry_attributes()["in"] = core::any_value("y");
  a->output_descriptor(0).set_names({"t1", "t2"});
  auto split = std::make_shared<testing::split_op>(output_port_list{a->output_port(0)});
  auto r0 = make_result_node(split->output_port(0));
  auto r1 = make_result_node(split->output_port(1));
  auto m = model::construct_results_parameters({r0, r1}, {p});
  m->attributes()["model_note"] = core::any_value("z");

  auto copy = model_clone(*m);
  EXPECT_EQ(copy->name(), m->generated_name());  // the generated name becomes the given one
  EXPECT_EQ(copy->attributes().at("model_note"), core::any_value("z"));
  ASSERT_EQ(copy->results().size(), 2u);
  ASSERT_EQ(copy->parameters().size(), 1u);
  // Parameters are copied too; the clone must not share its inputs with the source model.
  EXPECT_NE(copy->parameters()[0], p);
  node_base* split_copy = copy->results()[1]->input_source_node_ptr(0);
  EXPECT_NE(split_copy, split.get());
  EXPECT_EQ(copy->results()[1]->input_source(0).index(), 1u);
  // Both results must read one shared copy of the split node, not a copy each.
  EXPECT_EQ(copy->results()[0]->input_source_node_ptr(0), split_copy);
  node_base* a_copy = split_copy->input_source_node_ptr(0);
  EXPECT_EQ(a_copy->given_name(), "a");
  EXPECT_EQ(a_copy->attributes().at("note"), core::any_value("x"));
  EXPECT_EQ(a_copy->input_port(0).entry_attributes().at("in"), core::any_value("y"));
  EXPECT_EQ(a_copy->output_descriptor(0).names(), (tensor_name_set{"t1", "t2"}));
  ASSERT_EQ(a_copy->control_dependencies().size(), 1u);
  // The dependency must lead to the copy of `c`; pointing at the original would tie the two models
  // together.
  EXPECT_NE(a_copy->control_dependencies()[0], c);
  EXPECT_EQ(a_copy->input_source_node_ptr(0), copy->parameters()[0].get());
  // Both copied nodes read the same parameter copy, so one source node gives one copy however many
  // paths lead to it.
  EXPECT_EQ(a_copy->control_dependencies()[0]->input_source_node_ptr(0), copy->parameters()[0].get());
}

// Both variables carry the identifier "s" and differ in shape, [2] against [3]. Matching them by
// identifier would give both readers the same copy; the shapes and pointers below show which
// variable each reader got.
TEST(ModelClone, StateReadersKeepTheirOwnVariableWhenIdentifiersClash) {
  auto v1 = std::make_shared<state_variable>(
      state_variable{core::partial_shape_from_text("[2]"), core::element_type_f32, "s"});
  auto v2 = std::make_shared<state_variable>(
      state_variable{core::partial_shape_from_text("[3]"), core::element_type_f32, "s"});
  auto read1 = std::make_shared<testing::state_read_op>(v1);
  auto read2 = std::make_shared<testing::state_read_op>(v2);
  auto r1 = make_result_node(read1->output_port(0));
  auto r2 = make_result_node(read2->output_port(0));
  auto m = model::construct_with_states({r1, r2}, {}, {}, {v1, v2}, "stateful");

  auto copy = model_clone(*m);
  EXPECT_EQ(copy->name(), "stateful");
  ASSERT_EQ(copy->state_variables().size(), 2u);
  const auto& states = copy->state_variables();
  EXPECT_NE(states[0], v1);
  EXPECT_NE(states[1], v2);
  EXPECT_EQ(states[0]->shape, v1->shape);
  EXPECT_EQ(states[1]->shape, v2->shape);
  auto* copy1 = dynamic_cast<testing::state_read_op*>(copy->results()[0]->input_source_node_ptr(0));
  auto* copy2 = dynamic_cast<testing::state_read_op*>(copy->results()[1]->input_source_node_ptr(0));
  // The casts give null if a copied node is not a state reader, so this has to hold before they
  // are dereferenced.
  ASSERT_TRUE(copy1 && copy2);
  EXPECT_EQ(copy1->state_access_variable(), states[0]);
  EXPECT_EQ(copy2->state_access_variable(), states[1]);
  // The originals are untouched.
  EXPECT_EQ(read1->state_access_variable(), v1);
}

TEST(ModelClone, PrefilledEntriesStandForCopiesAndMissingSourcesFail) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  auto m = model::construct_results_parameters({make_result_node(a->output_port(0))}, {p});

  auto substitute = make_input();
  node_map map = make_node_map();
  // The map goes from an original node to its copy. An entry put in beforehand is used as it is,
  // so the parameter is not cloned.
  map[p.get()] = substitute;
  auto copy = model_copy_with_node_map(*m, map);
  EXPECT_EQ(copy->parameters()[0], substitute);
  // Two steps back from the result: first the copy of `a`, then the node standing in for `p`.
  EXPECT_EQ(copy->results()[0]->input_source_node_ptr(0)->input_source_node_ptr(0), substitute.get());

  node_map partial = make_node_map();
  // Only `a` is to be copied and the map has no entry for its source `p`, so the lookup of that
  // source fails.
  EXPECT_THROW(copy_nodes_into_map({a}, partial), std::out_of_range);
}

}  // namespace
}  // namespace inferium::graph
