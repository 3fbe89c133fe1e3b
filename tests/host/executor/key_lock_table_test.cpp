#include "inferium/host/executor/key_lock_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace inferium::host {
namespace {

using namespace std::chrono_literals;

// Time a blocked thread is given to show that it really waits.
constexpr auto settle_time = 50ms;
// Upper bound for something that must happen; far above any real delay.
constexpr auto deadline = 10s;

TEST(KeyLockTable, SameKeySerialisesWhileAnotherKeyProceeds) {
  key_lock_table table;
  std::unique_ptr<key_lock_guard> first;
  key_lock_acquire(table, first, "model-a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key(), "model-a");

  std::atomic<bool> second_holds{false};
  std::thread second([&] {
    std::unique_ptr<key_lock_guard> guard;
    key_lock_acquire(table, guard, "model-a");
    second_holds = true;
  });

  // Another key is taken at once while model-a is held and awaited.
  auto other = std::async(std::launch::async, [&] {
    std::unique_ptr<key_lock_guard> guard;
    key_lock_acquire(table, guard, "model-b");
    return true;
  });
  ASSERT_EQ(other.wait_for(deadline), std::future_status::ready);
  EXPECT_TRUE(other.get());

  std::this_thread::sleep_for(settle_time);
  EXPECT_FALSE(second_holds.load());
  // The waiter keeps the entry alive when the first guard goes, then proceeds.
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds.load());
  EXPECT_EQ(table.entry_count(), 0u);
}

TEST(KeyLockTable, EntriesLiveWhileGuardsDo) {
  key_lock_table table;
  std::unique_ptr<key_lock_guard> a, b;
  key_lock_acquire(table, a, "a");
  key_lock_acquire(table, b, "b");
  EXPECT_EQ(table.entry_count(), 2u);
  a.reset();
  EXPECT_EQ(table.entry_count(), 1u);
  // A fresh acquisition of a released key makes a fresh entry.
  key_lock_acquire(table, a, "a");
  EXPECT_EQ(table.entry_count(), 2u);
  a.reset();
  b.reset();
  EXPECT_EQ(table.entry_count(), 0u);
}

TEST(KeyLockTable, ReusedDestinationReleasesItsGuardFirst) {
  key_lock_table table;
  auto reuse = std::async(std::launch::async, [&] {
    std::unique_ptr<key_lock_guard> guard;
    key_lock_acquire(table, guard, "k");
    // The same key again into the holder of its own guard, then another key.
    key_lock_acquire(table, guard, "k");
    key_lock_acquire(table, guard, "other");
    return guard->key();
  });
  ASSERT_EQ(reuse.wait_for(deadline), std::future_status::ready) << "acquisition deadlocked";
  EXPECT_EQ(reuse.get(), "other");
  EXPECT_EQ(table.entry_count(), 0u);
}

TEST(KeyLockTable, ManyThreadsOnFewKeysNeverOverlapPerKey) {
  key_lock_table table;
  constexpr int keys = 3;
  std::atomic<int> inside[keys] = {};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int k = (t + i) % keys;
        std::unique_ptr<key_lock_guard> guard;
        key_lock_acquire(table, guard, "key" + std::to_string(k));
        if (inside[k].fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside[k].fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(table.entry_count(), 0u);
}

}  // namespace
}  // namespace inferium::host
