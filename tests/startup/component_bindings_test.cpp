#include "inferium/startup/component_bindings.hpp"

#include <gtest/gtest.h>

#include <set>

namespace inferium::startup {
namespace {

// The component table, restated from its runs: routines per component and which own a mutex.
std::vector<std::pair<std::size_t, bool>> expected_components() {
  std::vector<std::pair<std::size_t, bool>> all;
  auto add = [&](std::size_t first, std::size_t last, std::size_t routines, bool mutex) {
    for (std::size_t c = first; c <= last; ++c) all.emplace_back(routines, mutex);
  };
  add(1, 71, 4, false);
  add(72, 72, 8, false);
  add(73, 81, 4, false);
  add(82, 82, 2, false);
  add(83, 83, 4, false);
  add(84, 96, 2, false);
  add(97, 97, 4, false);
  add(98, 98, 6, false);
  add(99, 99, 4, false);
  add(100, 101, 2, true);
  add(102, 103, 4, false);
  add(104, 106, 2, true);
  add(107, 107, 4, false);
  add(108, 109, 2, true);
  add(110, 113, 4, false);
  add(114, 114, 2, true);
  add(115, 116, 4, false);
  add(117, 117, 2, false);
  add(118, 118, 2, true);
  return all;
}

TEST(ComponentBindings, ComponentTable) {
  const auto expected = expected_components();
  const auto& components = binding_components();
  ASSERT_EQ(expected.size(), components.size());
  std::size_t routines = 0, mutexes = 0, fours = 0, twos = 0;
  for (std::size_t c = 0; c < components.size(); ++c) {
    EXPECT_EQ(components[c].routine_count, expected[c].first) << "component " << c + 1;
    EXPECT_EQ(components[c].owns_mutex, expected[c].second) << "component " << c + 1;
    EXPECT_EQ(components[c].first_routine, routines);
    routines += components[c].routine_count;
    mutexes += components[c].owns_mutex;
    fours += components[c].routine_count == 4;
    twos += components[c].routine_count == 2;
  }
  EXPECT_EQ(routines, 430u);
  EXPECT_EQ(mutexes, 9u);
  EXPECT_EQ(fours, 92u);
  EXPECT_EQ(twos, 24u);
}

TEST(ComponentBindings, SlotsAfterLoad) {
  std::set<const void*> tags;
  for (std::size_t i = 0; i < binding_routine_count; ++i) {
    EXPECT_EQ(binding_tag_slot(i), binding_tag_address(i)) << i;
    EXPECT_EQ(binding_result_slot(i), binding_routine_result(i)) << i;
    tags.insert(binding_tag_address(i));
  }
  EXPECT_EQ(tags.size(), binding_routine_count) << "no two tags share an address";
  const auto& components = binding_components();
  for (std::size_t c = 0; c < components.size(); ++c) {
    EXPECT_EQ(component_mutex(c) != nullptr, components[c].owns_mutex) << c;
  }
  std::lock_guard<std::mutex> guard(*component_mutex(99));
  EXPECT_EQ(binding_routine(binding_routine_count), nullptr);
}

// Each routine ran exactly twice during load, and saw its component's slots as the two passes
// leave them: tags of the earlier routines only on its first call; all tags and the earlier
// results on its second; the component's mutex not yet made.
TEST(ComponentBindings, EachRoutineRanTwiceInPassOrder) {
  const auto& records = binding_call_records();
  ASSERT_EQ(records.size(), 2 * binding_routine_count);
  const auto& components = binding_components();
  std::size_t next = 0;
  for (std::size_t c = 0; c < components.size(); ++c) {
    const std::size_t k = components[c].routine_count;
    for (std::size_t pass = 1; pass <= 2; ++pass) {
      for (std::size_t i = 0; i < k; ++i) {
        const binding_call_record& r = records[next++];
        const std::size_t flat = components[c].first_routine + i;
        ASSERT_EQ(r.flat_index, flat);
        EXPECT_EQ(r.call, pass) << flat;
        EXPECT_EQ(r.tag_slots_set, pass == 1 ? i : k) << flat;
        EXPECT_EQ(r.result_slots_set, pass == 1 ? 0 : i) << flat;
        EXPECT_EQ(r.own_tag_set, pass == 2) << flat;
        EXPECT_FALSE(r.own_result_set) << flat;
        EXPECT_FALSE(r.mutex_present) << flat;
      }
    }
  }
  // Running the sequence again changes nothing.
  bind_device_components();
  EXPECT_EQ(binding_call_records().size(), 2 * binding_routine_count);
}

}  // namespace
}  // namespace inferium::startup
