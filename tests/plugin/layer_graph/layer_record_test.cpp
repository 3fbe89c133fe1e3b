/*
 * Checks a layer record by itself: how it is created, how groups, names, labels and keys build up
 * on it, and how it reads its neighbours from the vertex graph. The fixture prepares a model and a
 * context but does not build the layer graph; records and edges are made by hand on a separate
 * pass graph. The last test releases a long chain of layer_cell objects linked by their forward
 * pointers.
 */
#include "inferium/plugin/layer_graph/layer_record.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/layer_graph/grouping_context.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;

struct record_fixture : ::testing::Test {
  model_builder m;
  std::shared_ptr<pass_graph> graph = std::make_shared<pass_graph>();
  std::shared_ptr<graph::model> model;
  std::shared_ptr<grouping_context> context;
  void SetUp() override {
    auto x = m.input("x");
    auto a = m.add(x, x, "a");
    auto b = m.add(a, a, "b");
    auto c = m.add(b, b, "c");
    m.result(c, "out");
    model = m.build();
    context = layer_testing::context_for(model);
  }
  layer_ptr one_node_layer(const std::string& name, std::uint64_t index = 0) {
    // Each call adds a new vertex, so asking twice for one name gives two separate layers over the
    // same node.
    return make_layer_record(m[name], index, graph_add_node(*graph), graph, context);
  }
};

TEST_F(record_fixture, ConstructionForms) {
  layer_ptr one = one_node_layer("a", 4);
  EXPECT_EQ(one->member_count(), 1u);
  EXPECT_EQ(one->single_member(), m["a"]);
  // A lone node starts as both entry and exit, before any edge is considered.
  EXPECT_EQ(one->entry_nodes().count(m["a"]), 1u);
  EXPECT_EQ(one->exit_nodes().count(m["a"]), 1u);
  EXPECT_EQ(one->index(), 4u);
  EXPECT_FALSE(one->is_frozen());
  EXPECT_FALSE(one->is_listed());
  EXPECT_TRUE(one->name().empty());
  EXPECT_EQ(one->group(), nullptr);

  graph_node_ref vertex = graph_add_node(*graph);
  layer_ptr empty = make_empty_layer_record(7, vertex, graph, context);
  EXPECT_EQ(empty->member_count(), 0u);
  EXPECT_EQ(empty->graph_node().lock(), vertex.lock());
  try {
    // The error is caught by hand because its text matters too: it must carry the layer's index,
    // 7, and the member count, 0.
    empty->single_member();
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("layer 7 was expected to hold exactly one node but holds 0"),
              std::string::npos);
  }
}

TEST_F(record_fixture, SetGroupRegistersOncePerCall) {
  layer_ptr layer = one_node_layer("a");
  layer->add_member(m["b"]);
  layer->add_member(m["c"]);
  layer->set_group(nullptr);
  EXPECT_TRUE(layer->node_groups().empty());
  auto g = std::make_shared<layer_group>();
  layer->set_group(g);
  // A repeated group is not filtered out: each call appends once per current member, so two calls
  // leave g twice in all three lists.
  layer->set_group(g);
  EXPECT_EQ(layer->group(), g);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(layer->groups_of_member(m[name]), (layer_group_list{g, g})) << name;
  }
  layer->set_group(nullptr);
  EXPECT_EQ(layer->group(), nullptr);
  // Clearing the current group leaves the member lists as they were.
  EXPECT_EQ(layer->groups_of_member(m["a"]).size(), 2u);
}

TEST_F(record_fixture, GroupsOfAnUnregisteredMemberNameTheNode) {
  layer_ptr layer = one_node_layer("a");
  try {
    layer->groups_of_member(m["b"]);
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("has no group list: b"), std::string::npos);
  }
}

TEST_F(record_fixture, NamesLabelsAndDisplayName) {
  layer_ptr layer = one_node_layer("a");
  EXPECT_EQ(layer->display_name(), "");
  layer->mark_listed();
  EXPECT_EQ(layer->display_name(), std::string(listed_layer_prefix));
  EXPECT_EQ(std::string(listed_layer_prefix).size(), 6u);
  layer->set_name("block");
  EXPECT_EQ(layer->display_name(), std::string(listed_layer_prefix) + "block");
  // The layer is handed its own current name, which must survive the assignment.
  layer->set_name(layer->name());
  EXPECT_EQ(layer->name(), "block");
  layer->clear_name();
  EXPECT_EQ(layer->name(), "");
  layer->add_label("zeta");
  layer->add_label("alpha");
  layer->add_label("zeta");
  EXPECT_EQ(std::vector<std::string>(layer->labels().begin(), layer->labels().end()),
            (std::vector<std::string>{"alpha", "zeta"}));
  layer->freeze();
  EXPECT_TRUE(layer->is_frozen());
  layer->append_key({3, 4});
  layer->append_key({5});
  EXPECT_EQ(layer->key().values(), (std::vector<std::int32_t>{3, 4, 5}));
}

TEST_F(record_fixture, ProducersAndConsumersFollowTheVertexEdges) {
  layer_ptr a = one_node_layer("a");
  layer_ptr b = one_node_layer("b");
  layer_ptr c = one_node_layer("c");
  graph_add_edge(*graph, a->graph_node(), b->graph_node());
  // In the model c reads b, but this edge runs from c to b: producers follow the vertex graph, not
  // the model, in the order the edges were added.
  graph_add_edge(*graph, c->graph_node(), b->graph_node());
  const auto producers = b->producers();
  ASSERT_EQ(producers.size(), 2u);
  EXPECT_EQ(producers[0].lock(), a->graph_node().lock());
  EXPECT_EQ(producers[1].lock(), c->graph_node().lock());
  ASSERT_EQ(a->consumers().size(), 1u);
  graph_remove_node(*graph, b->graph_node());
  // With its vertex gone, the query reports an error rather than an empty list.
  EXPECT_THROW(b->consumers(), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

TEST(LayerCell, LongForwardingChainIsReleasedWithoutRecursion) {
  // Each merge of a chain of layers makes the absorbed layer's cell forward to the absorbing one's;
  // a model-long chain must be released without one stack frame per cell.
  auto first = std::make_shared<layer_cell>();
  // A raw pointer walks the tail, so each later cell is owned by the one before it and by nothing
  // else.
  layer_cell* last = first.get();
  for (int i = 0; i < 1000000; ++i) {
    last->forward = std::make_shared<layer_cell>();
    last = last->forward.get();
  }
  // The weak reference does not keep the second cell alive, so its expiry shows that dropping the
  // head released it.
  std::weak_ptr<layer_cell> watch = first->forward;
  first.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace inferium::transformations
