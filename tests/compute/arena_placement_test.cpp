#include "inferium/compute/arena_placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace inferium::compute {
namespace {

// The placement worked the plain way: each slot, larger first, against every slot placed before
// it whose lifetime meets its own.
std::uint64_t place_against_all(std::vector<lifetime_slot>& slots) {
  std::vector<std::size_t> order(slots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return slots[a].bytes > slots[b].bytes; });
  std::vector<std::size_t> placed;
  std::uint64_t total = 0;
  for (std::size_t id : order) {
    lifetime_slot& v = slots[id];
    std::vector<std::pair<std::uint64_t, std::uint64_t>> busy;
    for (std::size_t other : placed) {
      const lifetime_slot& o = slots[other];
      if (o.first_step <= v.last_step && v.first_step <= o.last_step)
        busy.emplace_back(o.offset, o.offset + o.bytes);
    }
    std::sort(busy.begin(), busy.end());
    std::uint64_t offset = 0;
    for (const auto& [begin, end] : busy) {
      if (offset + v.bytes <= begin) break;
      offset = std::max(offset, end);
    }
    v.offset = offset;
    total = std::max(total, offset + v.bytes);
    placed.push_back(id);
  }
  return total;
}

TEST(ArenaPlacement, PlacesAHandWorkedSetOfLifetimes) {
  // a [0,2] 128 B, b [1,3] 64 B, c [3,4] 128 B, d [2,2] 64 B: a at 0; c at 0 (a is dead at 3);
  // b meets a and c: 128; d meets a and b: at 192.
  std::vector<lifetime_slot> slots = {{0, 2, 128, 0}, {1, 3, 64, 0}, {3, 4, 128, 0}, {2, 2, 64, 0}};
  EXPECT_EQ(place_by_lifetimes(slots), 256u);
  EXPECT_EQ(slots[0].offset, 0u);
  EXPECT_EQ(slots[1].offset, 128u);
  EXPECT_EQ(slots[2].offset, 0u);
  EXPECT_EQ(slots[3].offset, 192u);
}

// Random sets of lifetimes, short and long (some alive to the last step, as model outputs are),
// with sizes that tie often: the same offsets as the plain placement, and no two slots alive at a
// common step share a byte.
TEST(ArenaPlacement, PlacesAsThePlainPlacementDoesAndNeverOverlapsLiveSlots) {
  std::mt19937 random(121);
  for (int round = 0; round < 200; ++round) {
    const std::size_t steps = 1 + random() % 60;
    const std::size_t count = random() % 80;
    std::vector<lifetime_slot> slots;
    for (std::size_t i = 0; i < count; ++i) {
      lifetime_slot s;
      s.first_step = random() % steps;
      const std::size_t kind = random() % 4;
      s.last_step = kind == 0 ? steps : std::min(steps, s.first_step + random() % (kind == 1 ? steps : 4));
      s.bytes = 64 * (1 + random() % 6);
      slots.push_back(s);
    }
    std::vector<lifetime_slot> plain = slots;
    const std::uint64_t total = place_by_lifetimes(slots);
    ASSERT_EQ(total, place_against_all(plain)) << "round " << round;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(slots[i].offset, plain[i].offset) << "round " << round << " slot " << i;
      ASSERT_LE(slots[i].offset + slots[i].bytes, total);
      for (std::size_t j = 0; j < i; ++j) {
        const bool alive_together =
            slots[i].first_step <= slots[j].last_step && slots[j].first_step <= slots[i].last_step;
        const bool share = slots[i].offset < slots[j].offset + slots[j].bytes &&
                           slots[j].offset < slots[i].offset + slots[i].bytes;
        ASSERT_FALSE(alive_together && share) << "round " << round << " slots " << j << ", " << i;
      }
    }
  }
}

}  // namespace
}  // namespace inferium::compute
