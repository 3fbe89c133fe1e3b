/*
 * Checks how a model becomes a layer graph, either with one layer per layer node or with one layer
 * for the whole model. Inputs, constants, results and conversions of constants get no layer, but
 * they still appear among the recorded producers and consumers of the nodes that touch them. The
 * context holds everything that is built: the graph, the map from node to layer, the relations and
 * the port pairs. Further tests cover failing lookups, the settings and the release of the graph
 * when the context goes away.
 */
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/layer_graph/layer_merge.hpp"
#include "inferium/plugin/layer_graph/single_layer_mode.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;
using layer_testing::names_of;
using strings = std::vector<std::string>;

TEST(LayerGraphConstruction, OnlyFixedClassNodesGiveAnEmptyGraph) {
  model_builder m;
  auto x = m.input("x");
  m.result(x, "out");
  auto context = layer_testing::context_for(m.build());
  // The verbosity is global to the process, so it is set back to 0 right after the call. The
  // output is captured only around the build, so the trace holds nothing else.
  plugin::set_verbosity_level(5);
  ::testing::internal::CaptureStdout();
  build_layer_graph(*context);
  const std::string trace = ::testing::internal::GetCapturedStdout();
  plugin::set_verbosity_level(0);
  EXPECT_EQ(context->node_count(), 0u);
  EXPECT_TRUE(context->node_relations().empty());
  EXPECT_TRUE(context->node_layers().empty());
  EXPECT_TRUE(context->connection_ports().empty());
  // The count is printed directly after its label, so the label followed by 0 shows that no layer
  // was counted.
  EXPECT_NE(trace.find(std::string(layer_graph_count_text) + "0"), std::string::npos);
  EXPECT_NE(trace.find(layer_graph_end_text), std::string::npos);
}

TEST(LayerGraphConstruction, IndicesCountLayerNodesAndEdgesJoinLayers) {
  model_builder m;
  auto x = m.input("x");
  auto y = m.add(x, x, "y");
  auto z = m.add(y, y, "z");
  m.result(z, "out");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  const auto layers = layer_testing::layers_in_order(*context);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]->single_member(), y);
  EXPECT_EQ(layers[0]->index(), 0u);
  // The input comes before y in the model but uses up no index, so y has index 0 and z has index
  // 1.
  EXPECT_EQ(layers[1]->index(), 1u);
  EXPECT_TRUE(graph_has_edge(*context->graph(), layers[0]->graph_node(), layers[1]->graph_node()));
  // Both inputs of z read y, and the two links still make a single edge between the layers.
  EXPECT_EQ(context->graph()->edge_entries().size(), 1u);
  // One output read by both inputs of z: one edge, the port pair of the lower input index.
  EXPECT_EQ(context->connection_ports().at(node_pair_key(y, z)),
            std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  // The relations are kept for nodes and not for layers, so x and out show up here although
  // neither has a layer.
  EXPECT_EQ(names_of(node_producers_of(*context, y)), strings{"x"});
  EXPECT_EQ(names_of(node_consumers_of(*context, z)), strings{"out"});
  EXPECT_EQ(context->layer_of_node(z), layers[1]);
  EXPECT_EQ(grouping_context_graph(*context), context->graph());
  // Comparing addresses shows that the free functions hand out the context's own maps and not
  // copies.
  EXPECT_EQ(&grouping_context_connection_ports(*context), &context->connection_ports());
  EXPECT_EQ(&grouping_context_group_names(*context), &context->group_names());
}

TEST(LayerGraphConstruction, ConversionOfAConstantIsNoLayerAndKeysTheConsumer) {
  model_builder m;
  auto x = m.input("x");
  auto weights = m.constant("w", core::element_type_f16);
  auto unpacked = m.convert(weights, core::element_type_f32, "unpack");
  auto sum = m.add(x, unpacked, "sum");
  auto cast = m.convert(sum, core::element_type_f16, "cast");
  m.result(cast, "out");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  // A conversion can go either way: one that reads a constant gets no layer, one that reads a
  // layer node does.
  EXPECT_FALSE(is_layer_node(unpacked));
  EXPECT_TRUE(is_layer_node(cast));
  EXPECT_FALSE(is_layer_node(x));
  EXPECT_FALSE(is_layer_node(weights));
  EXPECT_FALSE(is_layer_node(m["out"]));
  ASSERT_EQ(context->node_count(), 2u);
  layer_ptr sum_layer = context->layer_of_node(sum);
  // The key holds the type of the constant before its conversion, f16, and not the f32 that the
  // addition reads. The plain input x adds nothing, so there is one value.
  EXPECT_EQ(sum_layer->key().values(), std::vector<std::int32_t>{core::element_type_f16.code()});
  EXPECT_EQ(names_of(node_producers_of(*context, sum)), (strings{"unpack", "x"}));
  // The port pair is recorded for the link between the nodes, even though unpack has no layer and
  // no edge comes from it.
  EXPECT_EQ(context->connection_ports().count(node_pair_key(unpacked, sum)), 1u);
  // The conversion of a layer node is a layer with an edge from its producer's layer.
  EXPECT_TRUE(sum_layer->producers().empty());
  EXPECT_TRUE(
      graph_has_edge(*context->graph(), sum_layer->graph_node(), context->layer_of_node(cast)->graph_node()));
}

TEST(LayerGraphConstruction, LookupsOfNodesWithoutRelationThrowNamingTheNode) {
  model_builder m;
  auto x = m.input("x");
  auto y = m.add(x, x, "y");
  m.result(y, "out");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  try {
    node_producers_of(*context, x);
    // Without this line the test would pass if the lookup did not throw. The try block is used in
    // place of EXPECT_THROW because the message is checked as well.
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("no entry for node"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("x"), std::string::npos);
  }
  EXPECT_THROW(context->layer_of_node(x), core::general_error);
  // Inputs and results are not layer nodes, so asking for their grouping key is an error and does
  // not give an empty key.
  EXPECT_THROW(layer_grouping_key(x), core::general_error);
  EXPECT_THROW(layer_grouping_key(m["out"]), core::general_error);
}

TEST(SingleLayerMode, EntriesExitsAndMembers) {
  model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  auto b = m.multiply(x, a, "b");
  auto c = m.add(b, b, "c");
  m.result(c, "out");
  auto context = layer_testing::context_for(m.build());
  build_single_layer(*context);
  ASSERT_EQ(context->node_count(), 1u);
  layer_ptr layer = layer_testing::layers_in_order(*context)[0];
  // Both a and b read the input x, so both are entries, although b also reads a, which lies inside
  // the layer. Only c feeds something outside, the result.
  EXPECT_EQ(names_of(layer->entry_nodes()), (strings{"a", "b"}));
  EXPECT_EQ(names_of(layer->exit_nodes()), strings{"c"});
  EXPECT_EQ(names_of(layer->members()), (strings{"a", "b", "c"}));
  EXPECT_EQ(layer->index(), 0u);
  // This way of building fills neither the map from node to layer nor the relations, so the layer
  // has to be fetched from the graph, as above.
  EXPECT_TRUE(context->node_layers().empty());
  EXPECT_TRUE(context->node_relations().empty());
}

TEST(SingleLayerMode, InputReadByAResultAndModelsWithoutLayerNodes) {
  model_builder m;
  auto x = m.input("x");
  m.result(x, "out");
  auto context = layer_testing::context_for(m.build());
  build_single_layer(*context);
  layer_ptr layer = layer_testing::layers_in_order(*context)[0];
  // Here the input feeds the result directly. The result is the entry because it reads an input,
  // the input is the exit because it feeds a result, and neither counts as a member.
  EXPECT_EQ(names_of(layer->entry_nodes()), strings{"out"});
  EXPECT_EQ(names_of(layer->exit_nodes()), strings{"x"});
  EXPECT_TRUE(layer->members().empty());
  // A second call finds a vertex already there.
  EXPECT_THROW(build_single_layer(*context), core::general_error);
}

TEST(GroupingContext, SettingsFromItsOwnStorageStayUnchanged) {
  model_builder m;
  m.result(m.input("x"), "out");
  // The context is made directly and not through the test helper, so the three checks below see
  // the built-in default of 10 for each limit.
  auto context = make_grouping_context(m.build());
  EXPECT_EQ(context->min_nodes(), 10u);
  EXPECT_EQ(context->min_repeats(), 10u);
  EXPECT_EQ(context->min_layer_size(), 10u);
  grouping_settings s;
  s.min_nodes = 11;
  s.min_repeats = 12;
  s.min_layer_size = 13;
  s.label_rules = {marking_rule{0, "Add", "label"}};
  s.listed_names = {"one", "two"};
  context->set_grouping_settings(s);
  // Hands the context its own settings. If the setter cleared its lists before reading the
  // argument, the rules and names checked below would be lost.
  context->set_grouping_settings(context->settings());
  EXPECT_EQ(context->min_nodes(), 11u);
  EXPECT_EQ(context->min_layer_size(), 13u);
  ASSERT_EQ(context->label_rules().size(), 1u);
  EXPECT_EQ(context->label_rules()[0].value, "label");
  EXPECT_EQ(context->listed_names(), (strings{"one", "two"}));
  EXPECT_THROW(make_grouping_context(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

TEST(GroupingContext, DroppingTheContextReleasesGraphAndLayers) {
  layer_testing::model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  auto b = m.add(a, a, "b");
  m.result(b, "out");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  // Weak pointers watch the layer and the graph without keeping them alive. A shared pointer held
  // here would make the checks at the end fail.
  std::weak_ptr<layer_record> layer = context->layer_of_node(a);
  std::weak_ptr<pass_graph> graph = context->graph();
  // One layer absorbs the other first, so links left behind by a merge are covered too. If they
  // formed a cycle of shared pointers, the objects would outlive the context.
  layer_record_absorb(*context->layer_of_node(a), context->layer_of_node(b));
  context.reset();
  EXPECT_TRUE(layer.expired());
  EXPECT_TRUE(graph.expired());
}

}  // namespace
}  // namespace inferium::transformations
