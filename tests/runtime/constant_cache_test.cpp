// The constant cache: sharing by key, the host group, device copies through the dispatcher's
// default context, the own-group rule, the chunk split of the refresh, and the weights that the
// execution graph binds from it.

#include "inferium/plugin/program_build/constant_cache.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "inferium/graph/constant_node.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/plugin/program_build/program_build_models.hpp"
#include "tests/runtime/test_devices.hpp"

namespace inferium::plugin {
namespace {

using testing::test_devices;

// Each call makes a new constant node, and the key is the expression built on it. The tests reuse
// one key object when they want the same entry again.
constant_expression_ptr constant_key(std::vector<float> values) {
  auto c = std::make_shared<graph::constant_node>(
      core::element_type_f32, core::static_shape{static_cast<std::uint64_t>(values.size())}, values);
  return make_constant_source_expression(c);
}

std::vector<float> values_of(const core::tensor_handle& t) {
  // Reads through a plain pointer, so the tensor must be dense f32 in memory the test can reach;
  // the cast does not check this. The test devices' tensors are read this way too.
  const auto* data = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(data, data + core::tensor_handle_element_count(t));
}

class ConstantCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters in test_devices() outlive a single test, so they are reset before anything can
    // create a context or a tensor.
    test_devices().reset();
    dispatcher_ = std::make_shared<dispatcher::plugin_dispatcher>();
    testing::register_test_devices(*dispatcher_, {"B", "ACC"});
  }
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
};

TEST_F(ConstantCache, TheSameKeySharesOneCacheWhileItLives) {
  auto first = cached_build_by_key("shared-key-1", dispatcher_, "");
  // The key alone decides: the cache exists already, so the second caller's group name is not
  // taken over.
  auto second = cached_build_by_key("shared-key-1", dispatcher_, "other");
  EXPECT_EQ(first, second);
  EXPECT_TRUE(second->own_group.empty());
  // Both holders must let go; only then does the key lead to a new cache, which has no groups yet.
  first.reset();
  second.reset();
  auto third = cached_build_by_key("shared-key-1", dispatcher_, "");
  EXPECT_TRUE(third->groups.empty());
  auto private_a = cached_build_by_key("", dispatcher_, "");
  auto private_b = cached_build_by_key("", dispatcher_, "");
  EXPECT_NE(private_a, private_b);
}

// Every key text names an entry only while its cache lives: a process that builds with many
// distinct keys keeps no entry of a cache that is gone.
TEST_F(ConstantCache, AKeysEntryGoesWithItsCache) {
  EXPECT_FALSE(constant_cache_key_is_registered("passing-key"));
  auto first = cached_build_by_key("passing-key", dispatcher_, "");
  auto second = cached_build_by_key("passing-key", dispatcher_, "");
  EXPECT_TRUE(constant_cache_key_is_registered("passing-key"));
  first.reset();
  // second still holds the cache, so the entry has to survive the first release.
  EXPECT_TRUE(constant_cache_key_is_registered("passing-key"));
  second.reset();
  EXPECT_FALSE(constant_cache_key_is_registered("passing-key"));
  for (int k = 0; k < 100; ++k) {
    const std::string key = "passing-key-" + std::to_string(k);
    (void)cached_build_by_key(key, dispatcher_, "");
    // The returned pointer is a temporary that dies with the statement above, so the entry must be
    // gone by now, with no later cleanup.
    EXPECT_FALSE(constant_cache_key_is_registered(key)) << key;
  }
  // A new cache under a key whose cache went is registered again, and the key is a new cache's.
  auto again = cached_build_by_key("passing-key", dispatcher_, "");
  EXPECT_TRUE(constant_cache_key_is_registered("passing-key"));
  EXPECT_EQ(cached_build_by_key("passing-key", dispatcher_, ""), again);
  EXPECT_FALSE(constant_cache_key_is_registered(""));
}

TEST_F(ConstantCache, TheHostGroupKeepsTheHostTensorWithoutAContext) {
  // No dispatcher is given: the host group needs no device context.
  auto cache = make_constant_cache(nullptr, "");
  const auto key = constant_key({1.0f, 2.0f});
  // Finding without an insert before it evaluates the entry on the spot; the second find below
  // returns the same tensor.
  const core::tensor_handle found = keyed_cache_find(*cache, key, host_group_name);
  EXPECT_EQ(values_of(found), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(test_devices().contexts.load(), 0);
  EXPECT_EQ(keyed_cache_find(*cache, key, host_group_name).implementation(), found.implementation());
}

TEST_F(ConstantCache, ADeviceGroupCopiesOnceThroughTheDefaultContext) {
  auto cache = make_constant_cache(dispatcher_, "");
  const auto key = constant_key({3.0f, 4.0f, 5.0f});
  // Inserting only reserves a null handle, and a repeated insert adds nothing.
  // keyed_cache_refresh() then makes the device copy, and the later finds return that one tensor,
  // so the count stays at 1.
  keyed_cache_insert(*cache, key, "B");
  keyed_cache_insert(*cache, key, "B");
  EXPECT_EQ(cache->groups.at("B").size(), 1u);
  EXPECT_TRUE(core::handle_is_null(cache->groups.at("B").at(key)));
  keyed_cache_refresh(*cache);
  EXPECT_EQ(test_devices().device_tensors.load(), 1);
  const core::tensor_handle a = keyed_cache_find(*cache, key, "B");
  const core::tensor_handle b = keyed_cache_find(*cache, key, "B");
  EXPECT_EQ(a.implementation(), b.implementation());
  EXPECT_EQ(test_devices().device_tensors.load(), 1);
  EXPECT_EQ(values_of(a), (std::vector<float>{3.0f, 4.0f, 5.0f}));
  EXPECT_EQ(cache->context->device_name(), "B");
  EXPECT_FALSE(keyed_cache_has_plugin_group(*cache, key, "ACC"));
}

TEST_F(ConstantCache, ManyKeysRefreshInParallelChunks) {
  auto cache = make_constant_cache(dispatcher_, "");
  std::vector<constant_expression_ptr> keys;
  for (int k = 0; k < 40; ++k) {
    // Each key has its own value, so a chunk that stored a result under a neighbour's key would
    // show up.
    keys.push_back(constant_key({static_cast<float>(k)}));
    keyed_cache_insert(*cache, keys.back(), "B");
  }
  keyed_cache_refresh(*cache);
  EXPECT_EQ(test_devices().device_tensors.load(), 40);
  for (int k = 0; k < 40; ++k) {
    EXPECT_EQ(values_of(keyed_cache_find(*cache, keys[k], "B")), std::vector<float>{static_cast<float>(k)});
  }
  EXPECT_EQ(test_devices().device_tensors.load(), 40);
}

TEST_F(ConstantCache, TheOwnGroupTakesEveryEntry) {
  // A cache with an own group puts entries there whatever group is asked for: the insert and the
  // find name B, yet both end up in ACC and no B group appears.
  auto cache = make_constant_cache(dispatcher_, "ACC");
  const auto key = constant_key({7.0f});
  keyed_cache_insert(*cache, key, "B");
  keyed_cache_find(*cache, key, "B");
  EXPECT_EQ(cache->groups.count("B"), 0u);
  EXPECT_EQ(cache->groups.at("ACC").size(), 1u);
  EXPECT_TRUE(keyed_cache_has_plugin_group(*cache, key, "ACC"));
  auto host = make_constant_cache(dispatcher_, host_group_name);
  keyed_cache_find(*host, key, "B");
  // Here the own group is the host's, so the entry does not count as one of ACC.
  EXPECT_FALSE(keyed_cache_has_plugin_group(*host, key, "ACC"));
}

TEST_F(ConstantCache, AFailedEvaluationLeavesTheEntryReserved) {
  auto cache = make_constant_cache(dispatcher_, "");
  EXPECT_ANY_THROW(keyed_cache_insert(*cache, nullptr, "B"));
  // A device without a context: the copy fails and the entry stays reserved for a later try.
  auto lost = make_constant_cache(nullptr, "");
  const auto key = constant_key({1.0f});
  // Reserving works without a dispatcher; the error comes with the refresh, which needs a context
  // for B.
  keyed_cache_insert(*lost, key, "B");
  EXPECT_ANY_THROW(keyed_cache_refresh(*lost));
  // at() also proves the entry was not removed, since it would throw for a missing key.
  EXPECT_TRUE(core::handle_is_null(lost->groups.at("B").at(key)));
}

TEST(ConstantCacheChunks, ChunksDifferByAtMostOneLargerFirst) {
  struct chunk_case {
    std::uint64_t count, chunks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  };
  // Ranges are half-open. For 10 items in 4 chunks each gets 10 / 4 = 2, and the remainder 2 gives
  // one more to the first two: sizes 3, 3, 2, 2.
  const chunk_case cases[] = {
      {10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
      {8, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
      {5, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {7, 2, {{0, 4}, {4, 7}}},
      {1, 1, {{0, 1}}},
  };
  for (const auto& c : cases) {
    for (std::uint64_t d = 0; d < c.chunks; ++d) {
      EXPECT_EQ(parallel_chunk_range(c.count, c.chunks, d), c.ranges[d])
          << c.count << "/" << c.chunks << " " << d;
    }
  }
  // Zero items give zero chunks rather than one empty one.
  EXPECT_EQ(parallel_chunk_count(0), 0u);
  EXPECT_EQ(parallel_chunk_count(1), 1u);
}

// Two compiles with the same cache key share the cache and so one device tensor per constant.
class SharedWeights : public ::testing::Test {
 protected:
  void SetUp() override {
    test_devices().reset();
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
    testing::register_test_devices(*dispatcher_, {"B"});
    plugin_ = dispatcher_->get_or_create_plugin("ACC").plugin();
  }
  runtime::execution_graph_ptr compile(const std::string& key) {
    // Each compile builds its own model, so a cache shared between two graphs has to come from the
    // cache key.
    build_testing::chain_model chain;
    core::property_map config{{"NEXG_DEVICES", core::any_value("B")},
                              {"NEXG_LAYER_GROUP_MDE", core::any_value("NONE")},
                              {"NEXG_SHARED_CACHE", core::any_value(key)}};
    return runtime::execution_graph_construct(chain.model, plugin_, config);
  }
  // Gives step 0 the weights (given: the program's tensor, or empty: from the cache).
  static void add_weights(runtime::execution_graph& graph, const std::vector<constant_expression_ptr>& keys,
                          const std::vector<core::tensor_handle>& given) {
    // Replaces the weight lists of step 0. Keys, tensors and flags run in parallel by index, so
    // keys and given need the same length. The flags start as true to let the tests see
    // bind_step_weights() clear them.
    auto& step = graph.steps[0];
    step.owner_index = 0;
    step.weight_keys = keys;
    step.weights = given;
    step.weight_on_device.assign(keys.size(), true);
  }

  // Members are destroyed in reverse order, so the backend, declared first, outlives the
  // dispatcher and the plugin.
  testing::scoped_fake_backend backend_{{"3720"}};
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
  std::shared_ptr<dispatcher::plugin_interface> plugin_;
};

TEST_F(SharedWeights, TwoCompilesWithOneKeyShareOneDeviceTensor) {
  const auto first = compile("weights-key");
  const auto second = compile("weights-key");
  ASSERT_EQ(first->constant_cache, second->constant_cache);
  const auto key = constant_key({1.5f, 2.5f});
  // A null tensor asks for the weight to be taken from the cache.
  add_weights(*first, {key}, {core::tensor_handle()});
  add_weights(*second, {key}, {core::tensor_handle()});
  runtime::bind_step_weights(*first);
  runtime::bind_step_weights(*second);
  EXPECT_EQ(test_devices().device_tensors.load(), 1);
  EXPECT_EQ(first->steps[0].weights[0].implementation(), second->steps[0].weights[0].implementation());
  EXPECT_EQ(values_of(second->steps[0].weights[0]), (std::vector<float>{1.5f, 2.5f}));
  EXPECT_FALSE(first->steps[0].weight_on_device[0]);  // the group is "B", not the plugin's own
  const auto other = compile("another-key");
  EXPECT_NE(other->constant_cache, first->constant_cache);
}

TEST_F(SharedWeights, AWeightTheProgramGivesIsKept) {
  const auto graph = compile("");
  const auto key = constant_key({9.0f});
  // A tensor the step already has wins over the cache: it is kept by identity, and no device copy
  // is made for the key.
  core::tensor_handle given =
      core::tensor_handle_allocate(core::element_type_f32, {1}, core::make_default_allocator());
  add_weights(*graph, {key}, {given});
  runtime::bind_step_weights(*graph);
  EXPECT_EQ(graph->steps[0].weights[0].implementation(), given.implementation());
  EXPECT_FALSE(graph->steps[0].weight_on_device[0]);
  EXPECT_EQ(test_devices().device_tensors.load(), 0);
}

}  // namespace
}  // namespace inferium::plugin
