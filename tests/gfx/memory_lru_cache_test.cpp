/*
 * Checks a keyed cache of shared memory handles that drops the least recently used entry once it
 * is full. Small integers stand in for device memory, so a returned handle can be matched to the
 * put that stored it. Fixed cases cover eviction order and the capacity limits, a random run
 * compares the cache with a simple list after each step, and a last test drives the guarded
 * variant from four threads.
 */
#include "inferium/gfx/memory_lru_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace inferium::gfx {
namespace {

std::shared_ptr<void> memory(int tag) { return std::make_shared<int>(tag); }
// A missing entry reads as -1, which differs from the tags stored here, since those start at 0.
int tag_of(const std::shared_ptr<void>& p) { return p ? *static_cast<int*>(p.get()) : -1; }

TEST(GfxMemoryCache, HundredFirstKeyEvictsLeastRecentlyUsed) {
  memory_lru_cache cache;
  ASSERT_EQ(cache.capacity(), 100u);
  for (int k = 0; k < 100; ++k) EXPECT_FALSE(cache.put(k, memory(k)));
  EXPECT_EQ(tag_of(cache.get(0)), 0);  // reading 0 protects it
  EXPECT_TRUE(cache.put(100, memory(100)));
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_EQ(tag_of(cache.get(0)), 0);
  EXPECT_FALSE(cache.put(0, memory(7)));  // replacing a present key evicts nothing
  EXPECT_EQ(tag_of(cache.get(0)), 7);
}

TEST(GfxMemoryCache, EvictAndZeroCapacity) {
  memory_lru_cache cache(3);
  for (int k = 1; k <= 3; ++k) cache.put(k, memory(k));
  cache.evict(2);
  // evict takes the number of entries to drop, oldest first: keys 1 and 2 go and 3 stays. Asking
  // for more than are held, as with 5 below, just empties the cache.
  EXPECT_EQ(cache.keys_in_use_order(), (std::list<std::uint64_t>{3}));
  cache.evict(5);
  EXPECT_EQ(cache.size(), 0u);
  // Capacity 0 means no limit, so put never reports an eviction.
  memory_lru_cache unbounded(0);
  for (int k = 0; k < 500; ++k) EXPECT_FALSE(unbounded.put(k, memory(k)));
  EXPECT_EQ(unbounded.size(), 500u);
}

TEST(GfxMemoryCache, MatchesAListReference) {
  // Reference: a plain vector in use order, most recent first.
  std::mt19937_64 random(7);
  memory_lru_cache cache(10);
  std::vector<std::pair<std::uint64_t, int>> reference;
  for (int step = 0; step < 5000; ++step) {
    // 25 possible keys against 10 places give a mix of hits, misses and evictions.
    const std::uint64_t key = random() % 25;
    auto at = std::find_if(reference.begin(), reference.end(), [&](const auto& e) { return e.first == key; });
    if (random() % 2 == 0) {
      bool evicted = false;
      if (at != reference.end()) {
        reference.erase(at);
      } else if (reference.size() == 10) {
        reference.pop_back();
        evicted = true;
      }
      reference.insert(reference.begin(), {key, step});
      ASSERT_EQ(cache.put(key, memory(step)), evicted) << step;
    } else {
      int expected = -1;
      if (at != reference.end()) {
        expected = at->second;
        // Copied before the erase, which invalidates the iterator.
        const auto moved = *at;
        reference.erase(at);
        reference.insert(reference.begin(), moved);
      }
      ASSERT_EQ(tag_of(cache.get(key)), expected) << step;
    }
    std::list<std::uint64_t> keys;
    for (const auto& e : reference) keys.push_back(e.first);
    ASSERT_EQ(cache.keys_in_use_order(), keys) << step;
  }
}

TEST(GfxMemoryCache, GuardedCacheFromSeveralThreads) {
  guarded_memory_cache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 1000; ++i) {
        // Each thread has its own range of 1000 keys, so threads compete for places but not for
        // the same key.
        cache.add(static_cast<std::uint64_t>(t * 1000 + i), memory(i));
        (void)cache.get(static_cast<std::uint64_t>(t * 1000 + i / 2));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Which keys survive depends on the interleaving; the cache must still work afterwards.
  cache.add(5000, memory(1));
  EXPECT_EQ(tag_of(cache.get(5000)), 1);
}

}  // namespace
}  // namespace inferium::gfx
