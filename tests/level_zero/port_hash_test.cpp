/*
 * Checks the port hash against a separately written reference, and the rule by which two node
 * pointers count as the same node. The reference hashes the node address and the output index on
 * their own with FNV-1a, then folds the two results into one value, address first.
 */
#include "inferium/level_zero/port_hash.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_nodes.hpp"

namespace inferium::level_zero {
namespace {

// Offers just node() and index(), so port_hash can be given a chosen address and index with no
// graph behind them.
struct fake_port {
  const void* address;
  uint64_t output;
  const void* node() const { return address; }
  uint64_t index() const { return output; }
};

// FNV-1a written out byte by byte, independent of the engine's routine.
uint64_t reference_fnv(uint64_t value) {
  uint64_t h = 14695981039346656037ULL;
  for (int i = 0; i < 8; ++i) {
    h ^= (value >> (8 * i)) & 0xff;
    h *= 1099511628211ULL;
  }
  return h;
}

// The fold depends on order: from h = 0 the first step gives reference_fnv(node) + 0x9e3779b9, and
// the second mixes shifted copies of that with the index hash.
uint64_t reference_hash(uint64_t node, uint64_t index) {
  uint64_t h = 0;
  for (const uint64_t v : {reference_fnv(node), reference_fnv(index)}) {
    h ^= v + 0x9e3779b9ULL + (h << 6) + (h >> 2);
  }
  return h;
}

TEST(port_hash, combines_the_node_address_and_output_index) {
  int nodes[2] = {0, 0};
  for (const void* node : {static_cast<const void*>(&nodes[0]), static_cast<const void*>(&nodes[1])}) {
    for (const uint64_t index : {uint64_t{0}, uint64_t{1}, uint64_t{7}}) {
      const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
      EXPECT_EQ(port_hash(fake_port{node, index}), reference_hash(address, index));
    }
  }
  EXPECT_NE(port_hash(fake_port{&nodes[0], 0}), port_hash(fake_port{&nodes[0], 1}));
  EXPECT_NE(port_hash(fake_port{&nodes[0], 0}), port_hash(fake_port{&nodes[1], 0}));
}

TEST(port_hash, a_null_node_is_hashed_like_address_zero) {
  EXPECT_EQ(port_hash(fake_port{nullptr, 3}), reference_hash(0, 3));
}

TEST(same_node, copies_match_by_counts_type_and_given_name) {
  using inferium::testing::pass_op;
  auto named = [](const std::string& name, std::uint64_t outputs) {
    auto node = std::make_shared<pass_op>(graph::output_port_list{}, outputs);
    node->set_given_name(name);
    return node;
  };
  const auto a = named("conv", 1);
  EXPECT_TRUE(ports_denote_same_node(a.get(), a.get()));
  // The temporary shared_ptr lives until the whole condition is evaluated, so the raw pointer
  // stays valid during the call.
  EXPECT_TRUE(ports_denote_same_node(a.get(), named("conv", 1).get()));
  EXPECT_FALSE(ports_denote_same_node(a.get(), named("relu", 1).get()));
  EXPECT_FALSE(ports_denote_same_node(a.get(), named("conv", 2).get()));
  EXPECT_FALSE(ports_denote_same_node(a.get(), nullptr));
}

}  // namespace
}  // namespace inferium::level_zero
