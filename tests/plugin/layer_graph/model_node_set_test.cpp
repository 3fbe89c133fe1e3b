/*
 * Compares model_node_set with a std::set of node addresses through thousands of random steps,
 * then checks swap and clear.
 */
#include "inferium/plugin/layer_graph/model_node_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

// Random inserts and erases on both sides of the size where the set adds its index, checked against
// a standard set of addresses.
TEST(ModelNodeSet, BehavesAsASetOfAddressesAtEverySize) {
  layer_testing::model_builder m;
  std::vector<model_node_ptr> pool;
  for (int i = 0; i < 200; ++i) pool.push_back(m.input("n" + std::to_string(i)));
  // The fixed seed repeats the same steps in every run.
  std::mt19937 random(3);
  model_node_set set;
  std::set<const graph::node_base*> reference;
  for (int step = 0; step < 6000; ++step) {
    const model_node_ptr& node = pool[random() % pool.size()];
    // One step in three erases. From empty, the set therefore grows towards about two thirds of
    // the pool, some 133 of 200 nodes, passing through the small sizes first.
    if (random() % 3 == 0) {
      EXPECT_EQ(set.erase(node), reference.erase(node.get()));
    } else {
      EXPECT_EQ(set.insert(node), reference.insert(node.get()).second);
    }
    ASSERT_EQ(set.size(), reference.size());
    if (step % 97 == 0) {
      // Checking a copy covers copying, iteration and lookup together.
      const model_node_set copy = set;
      std::set<const graph::node_base*> listed;
      for (const model_node_ptr& n : copy) listed.insert(n.get());
      EXPECT_EQ(listed, reference);
      for (const model_node_ptr& n : pool) EXPECT_EQ(copy.count(n), reference.count(n.get()));
    }
  }
  model_node_set other{pool[0], pool[1]};
  // The sizes must trade places: two for "set", the random contents for "other".
  other.swap(set);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(other.size(), reference.size());
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(pool[0]));
}

}  // namespace
}  // namespace inferium::transformations
