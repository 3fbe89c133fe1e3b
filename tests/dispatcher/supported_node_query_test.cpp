// The supported-operation query: names through fused and removed nodes, state pairs, borders at
// constants, graph inputs and outputs and conversions, and the partial cut by constant data.

#include "inferium/dispatcher/supported_node_query.hpp"

#include <gtest/gtest.h>

#include <set>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_name_set.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::dispatcher {
namespace {

using testing::plain_op;

// Each float is 1.0f and takes 4 bytes, so `count` alone sets how much constant data the node
// adds: 100 floats make 400 bytes. The partial-query tests pick their cut points this way.
std::shared_ptr<graph::constant_node> constant(const std::string& name, std::size_t count) {
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{count},
                                                  std::vector<float>(count, 1.0f));
  c->set_given_name(name);
  return c;
}

// Hands back the same pointer with its own node type, so a node can be named in the middle of an
// expression and still be used as that type afterwards. The names matter because the query reports
// names, not nodes.
template <typename Node>
std::shared_ptr<Node> named(std::shared_ptr<Node> node, const std::string& name) {
  node->set_given_name(name);
  return node;
}

// x -> p1(x, c1) -> p2(p1, c2) -> r, constants of `first` and `second` floats.
std::shared_ptr<graph::model> chain(std::size_t first = 4, std::size_t second = 4,
                                    core::partial_shape shape = core::partial_shape_from_text("[4]")) {
  // The default shape [4] is static; the dynamic-rank test passes its own shape, which reaches the
  // graph input alone.
  auto x = named(graph::make_graph_input_node(core::element_type_f32, shape), "x");
  auto p1 =
      named(testing::make_op<plain_op>({x->output_port(0), constant("c1", first)->output_port(0)}), "p1");
  auto p2 =
      named(testing::make_op<plain_op>({p1->output_port(0), constant("c2", second)->output_port(0)}), "p2");
  auto r = named(graph::make_result_node(p2->output_port(0)), "r");
  return graph::model::construct_results_parameters({r}, {x});
}

// The set is captured by value, so the predicate stays usable after the argument is gone. It
// judges a node by its given name at the time of the call, and an empty set accepts every node.
node_support_predicate all_but(std::set<std::string> refused) {
  return [refused](const std::shared_ptr<graph::node_base>& node) {
    return refused.count(node->given_name()) == 0;
  };
}

// A sink that writes a state and keeps doing so in copies.
class state_writer final : public testing::test_sink, public testing::held_state_access {
 public:
  state_writer(const graph::output_port_list& inputs, std::shared_ptr<graph::state_variable> variable)
      : test_sink(inputs), held_state_access(std::move(variable)) {}
  // The copy gets the same `variable_` pointer, so copied writers that shared a state still share
  // it. With a fresh variable per copy, two nodes of one state could no longer be matched in a
  // copied model.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<state_writer>(inputs, variable_);
  }
};

// Does nothing, but is a callable that can be invoked, unlike the `{}` that other tests pass,
// which raises when called.
const model_transform keep = [](std::shared_ptr<graph::model>&) {};

// Turns the unordered result into an ordered set, so it can be compared with a `std::set` literal
// whatever the hash order.
std::set<std::string> sorted(const std::unordered_set<std::string>& names) {
  return {names.begin(), names.end()};
}

// Both callables are empty and would raise std::bad_function_call if invoked, so an empty result
// without an exception shows that the query returned before using either.
TEST(SupportedNodeQuery, ARatioOfZeroOrBelowGivesNothingWithoutCallingAnything) {
  for (float ratio : {0.0f, -1.0f}) EXPECT_TRUE(query_supported_node_names(chain(), {}, {}, ratio).empty());
}

// The first call lacks the transformation and the second the predicate, so each of the two is
// shown to be invoked at a ratio of 1.
TEST(SupportedNodeQuery, EmptyCallablesRaiseWhenCalled) {
  EXPECT_THROW(query_supported_node_names(chain(), {}, all_but({}), 1.0f), std::bad_function_call);
  EXPECT_THROW(query_supported_node_names(chain(), keep, {}, 1.0f), std::bad_function_call);
}

// This is the baseline for the tests below: with nothing refused and nothing cut, the graph input,
// both constants and the result are reported beside the two operations.
TEST(SupportedNodeQuery, EveryAcceptedNodeAtFullRatio) {
  EXPECT_EQ(sorted(query_supported_node_names(chain(), keep, all_but({}), 1.0f)),
            (std::set<std::string>{"x", "c1", "p1", "c2", "p2", "r"}));
}

// The first query passes a ratio of 2.0, which cuts nothing, just like 1.0. In the second, c1 goes
// with p1 as well, while p2 keeps c2 and r although its other input comes from the refused p1.
TEST(SupportedNodeQuery, BordersDropConstantsAndOutputsOfUnsupportedNodes) {
  // p2 unsupported: its constant and the graph output behind it go too.
  EXPECT_EQ(sorted(query_supported_node_names(chain(), keep, all_but({"p2"}), 2.0f)),
            (std::set<std::string>{"x", "c1", "p1"}));
  // p1 unsupported: the graph input whose only consumer it is goes too.
  EXPECT_EQ(sorted(query_supported_node_names(chain(), keep, all_but({"p1"}), 1.0f)),
            (std::set<std::string>{"c2", "p2", "r"}));
}

TEST(SupportedNodeQuery, FusedNamesFollowTheNodeThatCarriesThem) {
  // In the copy, p2 also stands for p1: p1 is unsupported as soon as p2 is.
  const model_transform fuse = [](std::shared_ptr<graph::model>& m) {
    // Only p2's attributes change; p1 is still a node of the copy, and the predicate would accept
    // it by itself. It is the name recorded on p2 that takes p1 down, and x and c1 then lose their
    // last supported consumer.
    for (const auto& node : m->nodes()) {
      if (node->given_name() == "p2")
        node->attributes()[graph::node_name_set_attribute::key()] =
            graph::name_set_to_any(graph::node_name_set_attribute({"p1"}));
    }
  };
  // Without the fusion p1 would stay (see the border test); with it nothing of the chain stays.
  EXPECT_TRUE(query_supported_node_names(chain(), fuse, all_but({"p2"}), 1.0f).empty());
}

TEST(SupportedNodeQuery, NodesRemovedWithoutTraceCountAsSupported) {
  // The transformation bypasses p1 and c1.
  const model_transform drop = [](std::shared_ptr<graph::model>& m) {
    // After the rewiring no path from r leads to p1 or c1, and no remaining node carries their
    // names. They are still expected in the result, since a node that was optimised away needs no
    // support of its own.
    auto x = m->parameters()[0];
    auto r = m->results()[0];
    auto p2 = r->input_source_node(0);
    p2->set_input_source(0, x->output_port(0));
    // The model is taken by reference to the pointer, so a transformation may put a newly built
    // model in its place, as here, instead of editing the one it got.
    m = graph::model::construct_results_parameters({r}, {x});
  };
  EXPECT_EQ(sorted(query_supported_node_names(chain(), drop, all_but({}), 1.0f)),
            (std::set<std::string>{"x", "c1", "p1", "c2", "p2", "r"}));
}

// Writer and reader are both `state_writer` nodes holding the same variable; the predicate alone
// makes one supported and the other not.
TEST(SupportedNodeQuery, AStateWrittenByASupportedNodeAndReadByAnUnsupportedOneIsDropped) {
  auto variable = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape(), core::element_type_f32, "v"});
  auto x = named(testing::make_input("[4]"), "x");
  auto p = named(testing::make_op<plain_op>({x->output_port(0)}), "p");
  auto writer =
      named(std::make_shared<state_writer>(graph::output_port_list{p->output_port(0)}, variable), "w");
  auto reader =
      named(std::make_shared<state_writer>(graph::output_port_list{p->output_port(0)}, variable), "rd");
  auto r = named(graph::make_result_node(p->output_port(0)), "r");
  // w and rd have no consumers, so the results do not lead to them; they are passed as sinks to
  // belong to the model.
  auto m = graph::model::construct({r}, {writer, reader}, {x});
  const auto result = sorted(query_supported_node_names(m, keep, all_but({"rd"}), 1.0f));
  // w was accepted by the predicate and goes because rd, which shares its state, was refused. p
  // feeds both of them and r, and stays: being read by an unsupported node does not drop an
  // ordinary operation.
  EXPECT_EQ(result.count("w"), 0u);
  EXPECT_EQ(result.count("rd"), 0u);
  EXPECT_EQ(result.count("p"), 1u);
  // Both supported: both stay.
  EXPECT_EQ(sorted(query_supported_node_names(m, keep, all_but({}), 1.0f)).count("w"), 1u);
}

// The predicate refuses p alone. cv would be accepted, but p is its only consumer, so it goes,
// then x behind it, and r goes as the output of p, which leaves nothing.
TEST(SupportedNodeQuery, AConversionOfAGraphInputGoesWithItsUnsupportedConsumers) {
  auto x = named(testing::make_input("[4]"), "x");
  auto convert = named(ops::make_element_type_conversion_op(x->output_port(0), core::element_type_f16), "cv");
  auto p = named(testing::make_op<plain_op>({convert->output_port(0)}), "p");
  auto r = named(graph::make_result_node(p->output_port(0)), "r");
  auto m = graph::model::construct_results_parameters({r}, {x});
  EXPECT_TRUE(query_supported_node_names(m, keep, all_but({"p"}), 1.0f).empty());
}

// The limit is half of 800 bytes, and c1 with exactly 400 still fits, so reaching the limit is
// allowed. c2 would bring the sum to 800, so p2 goes with it, and r goes with p2.
TEST(SupportedNodeQuery, APartialQueryCutsAtTheShareOfConstantData) {
  // 400 + 400 bytes at ratio 0.5: the cut falls after c1.
  EXPECT_EQ(sorted(query_supported_node_names(chain(100, 100), keep, all_but({}), 0.5f)),
            (std::set<std::string>{"x", "c1", "p1"}));
}

// c1 holds 700 of the 800 bytes, above the limit of 400, so p1 is already cut. x goes too, as p1
// is its only consumer.
TEST(SupportedNodeQuery, APartialQueryWhoseFirstConstantIsTooLargeGivesNothing) {
  EXPECT_TRUE(query_supported_node_names(chain(175, 25), keep, all_but({}), 0.5f).empty());
}

// Constants of zero floats make the total 0 bytes, so there is no share to measure, and all six
// names of the chain stay despite the ratio of 0.5.
TEST(SupportedNodeQuery, APartialQueryWithoutConstantDataDoesNotCut) {
  EXPECT_EQ(query_supported_node_names(chain(0, 0), keep, all_but({}), 0.5f).size(), 6u);
}

TEST(SupportedNodeQuery, APartialQueryOverADynamicRankBoundaryDoesNotFail) {
  // x is unsupported, so p1 reads across the boundary; its output has no static rank.
  const auto m = chain(100, 100, core::partial_shape_make_dynamic());
  // Declared outside the macro because EXPECT_NO_THROW runs its statement in a scope of its own,
  // and the result is checked afterwards.
  std::unordered_set<std::string> result;
  EXPECT_NO_THROW(result = query_supported_node_names(m, keep, all_but({"x"}), 0.5f));
  EXPECT_EQ(result.count("x"), 0u);
}

TEST(SupportedNodeQuery, TheGivenModelIsNotChanged) {
  const auto m = chain();
  // Renames every node of the model it is handed. If the query passed on the caller's model
  // instead of a copy, the names read back below would end in "_copy".
  const model_transform rename = [](std::shared_ptr<graph::model>& copy) {
    for (const auto& node : copy->nodes()) node->set_given_name(node->given_name() + "_copy");
  };
  query_supported_node_names(m, rename, all_but({}), 1.0f);
  std::set<std::string> names;
  for (const auto& node : m->nodes()) names.insert(node->given_name());
  EXPECT_EQ(names, (std::set<std::string>{"x", "c1", "p1", "c2", "p2", "r"}));
}

// The two chains differ in one name: p1 in the first is q in the second. Only p1 is reported, so
// the comparison runs one way and names new in the transformed model are left out.
TEST(CollectRemovedNames, NamesWithoutATraceInTheTransformedModel) {
  const auto m = chain();
  auto other = chain();
  for (const auto& node : other->nodes())
    if (node->given_name() == "p1") node->set_given_name("q");
  EXPECT_EQ(sorted(collect_removed_names(*m, *other)), (std::set<std::string>{"p1"}));
}

}  // namespace
}  // namespace inferium::dispatcher
