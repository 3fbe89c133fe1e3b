#include "inferium/ops/framework/op_sets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {
namespace {

TEST(OpSetNames, SixteenDistinctNamesInTheMapWithTheirLengthsAndOwnNames) {
  const auto& getters = op_set_getters();
  ASSERT_EQ(getters.size(), 16u);
  std::set<std::string> names;
  for (std::size_t k = 1; k <= 16; ++k) {
    const std::string name = op_set_names[k - 1];
    names.insert(name);
    EXPECT_EQ(name.size(), k <= 9 ? 6u : 7u) << name;
    EXPECT_EQ(op_set_number_of_version(name.c_str()), k);
    auto it = getters.find(name);
    ASSERT_NE(it, getters.end()) << name;
    const op_set& set = it->second();
    EXPECT_EQ(&set, &op_set_by_number(k));
    EXPECT_EQ(set.name(), k <= 9 ? name : std::string()) << k;
  }
  EXPECT_EQ(names.size(), 16u);
  EXPECT_EQ(names.count(op_base_version_text), 0u);
  EXPECT_EQ(op_set_number_of_version(op_base_version_text), 0u);
  EXPECT_EQ(std::string(op_set_names[0]), graph::graph_class_version);
  EXPECT_THROW(op_set_by_number(0), core::check_failure_error);
  EXPECT_THROW(op_set_by_number(17), core::check_failure_error);
}

// Hand-worked records of several versions of one name: each row gives a record's own set and
// the sets that hold it.
TEST(OpSetMembership, RecordsReachTheSetBeforeTheirSuccessor) {
  struct row {
    std::vector<std::size_t> versions;  // every record of the name
    std::size_t version;                // the record under test
    std::size_t first, last;            // the sets that hold it; last 0 for none
  };
  const row rows[] = {
      {{1}, 1, 1, 15},
      {{1, 3, 4, 5, 9}, 1, 1, 2},
      {{1, 3, 4, 5, 9}, 3, 3, 3},
      {{1, 3, 4, 5, 9}, 4, 4, 4},
      {{1, 3, 4, 5, 9}, 5, 5, 8},
      {{1, 3, 4, 5, 9}, 9, 9, 15},
      {{1, 14}, 1, 1, 13},
      {{1, 15}, 1, 1, 14},
      {{4, 15}, 15, 15, 15},
      {{8, 9}, 8, 8, 8},
      {{12}, 12, 12, 15},
      {{16}, 16, 0, 0},
  };
  for (const row& r : rows) {
    std::vector<std::size_t> others;
    for (std::size_t v : r.versions) {
      if (v != r.version) others.push_back(v);
    }
    const op_set_mask expected = r.last == 0 ? 0 : op_set_range(r.first, r.last);
    EXPECT_EQ(op_sets_following_versions(r.version, others), expected) << "version " << r.version;
  }
}

// Whatever the table holds: every registered type is in exactly the sets its row names, its
// factory's objects report its record, and a set holds no two records under one name.
TEST(OpSetTable, SetsHoldTheirRowsAndFactoriesMakeTheirOwnClass) {
  for (const op_type_row& row : op_type_rows()) {
    const core::type_info_record& record = row.record();
    ASSERT_NE(record.name, nullptr);
    if (row.is_base) {
      EXPECT_STREQ(record.version, op_base_version_text);
      EXPECT_EQ(row.sets, 0u);
    } else {
      EXPECT_NE(op_set_number_of_version(record.version), 0u) << record.name;
      EXPECT_NE(row.sets, 0u) << record.to_text() << " belongs to no set";
    }
    for (std::size_t k = 1; k <= 16; ++k) {
      const bool expected = row.factory != nullptr && op_set_mask_has(row.sets, k);
      EXPECT_EQ(op_set_by_number(k).contains(record), expected) << record.to_text() << " in set " << k;
    }
  }
  for (std::size_t k = 1; k <= 16; ++k) {
    const op_set& set = op_set_by_number(k);
    std::set<std::string> keys;
    for (const core::type_info_record& record : set.types()) {
      EXPECT_TRUE(keys.insert(op_set_name_key(record.name)).second) << record.name << " twice in set " << k;
      auto node = set.create_ignoring_case(record.name);
      ASSERT_NE(node, nullptr) << record.name;
      EXPECT_EQ(node->node_type_info(), record) << record.to_text();
      EXPECT_EQ(node->input_count(), 0u) << record.to_text();
      EXPECT_EQ(node->output_count(), 0u) << record.to_text();
    }
  }
}

TEST(OpSetTable, GraphClassesAreCreatedThroughTheirSets) {
  auto input = op_set_by_number(1).create_ignoring_case("GRAPH_INPUT");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(&input->node_type_info(), &graph::graph_input_node::type_info());
  EXPECT_NE(op_set_by_number(16).create_ignoring_case("graph_input"), nullptr);
  EXPECT_NE(op_set_by_number(15).create_ignoring_case("Result"), nullptr);
  EXPECT_EQ(op_set_by_number(16).create_ignoring_case("result"), nullptr);
  auto constant = op_set_by_number(7).create_ignoring_case("Constant");
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(&constant->node_type_info(), &graph::constant_node::type_info());
  EXPECT_EQ(op_set_by_number(16).create_ignoring_case("constant"), nullptr);
}

TEST(OpSetGetter, ConcurrentFirstCallsShareOneBuild) {
  constexpr int thread_count = 8;
  std::atomic<int> waiting{thread_count};
  std::vector<const op_set*> seen(thread_count);
  std::vector<std::size_t> sizes(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      seen[t] = &op_set_getter<14>();
      sizes[t] = seen[t]->types().size();
    });
  }
  for (auto& thread : threads) thread.join();
  std::size_t expected = 0;
  for (const op_type_row& row : op_type_rows())
    expected += row.factory != nullptr && op_set_mask_has(row.sets, 14);
  for (int t = 0; t < thread_count; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(sizes[t], expected);
  }
}

// The catalogue once every operation class is registered: per set the number of types, those
// carried from the previous set, names new to every earlier set, newer versions of the previous
// set's names, and the previous set's records that were replaced or left without successor.
TEST(OpSetCatalogue, PerSetCountsOfTheFullCatalogue) {
  struct counts {
    std::size_t types, carried, new_names, newer, left_replaced, left_gone;
  };
  const counts expected[16] = {
      {109, 0, 109, 0, 0, 0}, {111, 105, 6, 0, 0, 4}, {126, 107, 13, 4, 4, 0}, {137, 121, 11, 5, 5, 0},
      {145, 135, 8, 2, 2, 0}, {152, 142, 7, 3, 3, 0}, {156, 150, 4, 2, 2, 0},  {167, 149, 11, 7, 7, 0},
      {173, 164, 6, 3, 3, 0}, {177, 173, 4, 0, 0, 0}, {177, 175, 0, 2, 2, 0},  {178, 175, 1, 2, 2, 0},
      {186, 178, 8, 0, 0, 0}, {188, 184, 2, 2, 2, 0}, {199, 186, 11, 2, 2, 0}, {4, 3, 1, 0, 0, 196},
  };
  std::set<std::string> names_so_far;
  std::set<std::pair<std::string, std::string>> all_records;
  std::size_t registrations = 0;
  const op_set* previous = nullptr;
  for (std::size_t k = 1; k <= 16; ++k) {
    const op_set& set = op_set_by_number(k);
    counts got{set.types().size(), 0, 0, 0, 0, 0};
    registrations += got.types;
    for (const core::type_info_record& record : set.types()) {
      all_records.emplace(record.name, record.version);
      if (names_so_far.insert(record.name).second) ++got.new_names;
      if (previous == nullptr) continue;
      if (previous->contains(record)) {
        ++got.carried;
      } else if (previous->find_by_name(record.name) != nullptr) {
        ++got.newer;
      }
    }
    if (previous != nullptr) {
      for (const core::type_info_record& record : previous->types()) {
        if (set.contains(record)) continue;
        if (set.find_by_name(record.name) != nullptr) {
          ++got.left_replaced;
        } else {
          ++got.left_gone;
        }
      }
    }
    const counts& want = expected[k - 1];
    EXPECT_EQ(got.types, want.types) << "set " << k;
    EXPECT_EQ(got.carried, want.carried) << "set " << k;
    EXPECT_EQ(got.new_names, want.new_names) << "set " << k;
    EXPECT_EQ(got.newer, want.newer) << "set " << k;
    EXPECT_EQ(got.left_replaced, want.left_replaced) << "set " << k;
    EXPECT_EQ(got.left_gone, want.left_gone) << "set " << k;
    previous = &set;
  }
  EXPECT_EQ(all_records.size(), 236u);
  EXPECT_EQ(names_so_far.size(), 202u);
  EXPECT_EQ(registrations, 2385u);
}

// The records of the full catalogue: versions, parents and the depth of each below the root.
TEST(OpSetCatalogue, RecordHierarchyOfTheFullCatalogue) {
  std::map<std::string, const core::type_info_record*> classes;  // by name and version
  for (std::size_t k = 1; k <= 16; ++k) {
    for (const core::type_info_record& record : op_set_by_number(k).types())
      classes[record.to_text()] = &record;
  }
  ASSERT_EQ(classes.size(), 236u);
  const core::type_info_record& root = graph::common_op_type_info();
  std::map<std::size_t, std::size_t> by_version, class_depths, base_depths;
  std::size_t under_root = 0, under_base = 0, under_class = 0;
  std::map<std::string, const core::type_info_record*> bases;
  for (const auto& [text, record] : classes) {
    ++by_version[op_set_number_of_version(record->version)];
    const core::type_info_record* parent = record->parent;
    ASSERT_NE(parent, nullptr) << text;
    if (*parent == root) {
      ++under_root;
    } else if (std::strcmp(parent->version, op_base_version_text) == 0) {
      ++under_base;
    } else {
      ++under_class;
      EXPECT_STREQ(parent->name, record->name) << text;
    }
    std::size_t depth = 0;
    for (const core::type_info_record* r = record; !(*r == root); r = r->parent) {
      ASSERT_NE(r->parent, nullptr) << text;
      EXPECT_NE(r->hash.load(), 0u) << text;
      if (r != record && std::strcmp(r->version, op_base_version_text) == 0) bases[r->to_text()] = r;
      ++depth;
    }
    ++class_depths[depth];
  }
  for (const auto& [text, base] : bases) {
    std::size_t depth = 0;
    for (const core::type_info_record* r = base; !(*r == root); r = r->parent) ++depth;
    ++base_depths[depth];
  }
  const std::map<std::size_t, std::size_t> want_versions = {
      {1, 108}, {2, 7},  {3, 17}, {4, 16}, {5, 10}, {6, 10}, {7, 6},   {8, 18},
      {9, 9},   {10, 4}, {11, 2}, {12, 3}, {13, 8}, {14, 4}, {15, 13}, {16, 1}};
  EXPECT_EQ(by_version, want_versions);
  EXPECT_EQ(under_root, 100u);
  EXPECT_EQ(under_base, 134u);
  EXPECT_EQ(under_class, 2u);
  // The loop and the sliced iteration sit one level deeper, below the one-body base, which adds
  // one base of the third level.
  EXPECT_EQ(class_depths, (std::map<std::size_t, std::size_t>{{1, 100}, {2, 115}, {3, 8}, {4, 13}}));
  EXPECT_EQ(bases.size(), 41u);
  EXPECT_EQ(base_depths, (std::map<std::size_t, std::size_t>{{1, 30}, {2, 7}, {3, 4}}));
}

}  // namespace
}  // namespace inferium::ops
