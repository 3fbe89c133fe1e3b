/*
 * Checks how processors are dealt out to streams: the call fills one id list per stream, writes
 * the owner into the rows it takes and lowers the counts in the type table. Both tables come from
 * parsing a described machine and are changed in place, so the tests work on copies and keep the
 * parsed originals for comparison. Worked cases fix exact results, and malformed tables are held
 * only to general rules such as no processor being given twice.
 */
#include <gtest/gtest.h>

#include <set>

#include "inferium/host/topology/cpu_topology.hpp"
#include "tests/support/topology_records.hpp"

namespace inferium::host {
namespace {

using namespace inferium::testing;

// Main cores 0-5, efficient cores 6-9 (one cluster).
std::vector<processor_relation> six_main_four_efficient() { return testing::hybrid_machine(6, 1); }

// One call with its complete outcome: the lists, in stream order, and the type table as it stands
// afterwards.
struct assignment_case {
  const char* name;
  std::vector<processor_relation> machine;
  stream_info_table streams;
  // Written into the rows of the processors taken; -1 still fills the lists but leaves both tables
  // as they were.
  std::int32_t owner;
  stream_processor_lists expected;
  // What remains free. Two streams of two main cores turn 10 processors with 6 main into 6 with 2
  // main.
  processor_type_table types_after;
};

// Any-type streams draw on the composition rows below them: 8 threads made of 4 main and 4
// efficient give processors 0-3 and 6-9 in one list. With -1 rows the same threads become two
// separate lists, and the leading row adds no list of its own. When supply runs out, later streams
// get empty lists, and a type table whose processors are all used ends up empty.
std::vector<assignment_case> assignment_cases() {
  // The counts of the machine with 6 main and 4 efficient cores, for cases on it that take
  // nothing.
  const processor_type_table untouched{{10, 6, 4, 0, 0, 0}};
  return {
      {"two_streams_of_two_main_cores",
       six_main_four_efficient(),
       {{2, 1, 2, 0, 0}},
       1,
       {{0, 1}, {2, 3}},
       {{6, 2, 4, 0, 0, 0}}},
      {"any_type_stream_with_composition_rows",
       six_main_four_efficient(),
       {{1, 0, 8, 0, 0}, {0, 1, 4, 0, 0}, {0, 2, 4, 0, 0}},
       1,
       {{0, 1, 2, 3, 6, 7, 8, 9}},
       {{2, 2, 0, 0, 0, 0}}},
      {"sub_stream_rows_restart_the_positions",
       six_main_four_efficient(),
       {{1, 0, 8, -1, -1}, {-1, 1, 4, 0, 0}, {-1, 2, 4, 0, 0}},
       1,
       {{0, 1, 2, 3}, {6, 7, 8, 9}},
       {{2, 2, 0, 0, 0, 0}}},
      {"owner_minus_one_marks_nothing",
       six_main_four_efficient(),
       {{2, 1, 2, 0, 0}},
       -1,
       {{0, 1}, {2, 3}},
       untouched},
      {"more_streams_than_processors",
       testing::hybrid_machine(4, 0),
       {{3, 1, 2, 0, 0}},
       1,
       {{0, 1}, {2, 3}, {}},
       {}},
      // A row that asks for no threads (or fewer) gets no processor; the rows after it still do.
      {"zero_threads_takes_nothing",
       hybrid_machine(3, 0),
       {{2, 1, 0, 0, 0}},
       1,
       {{}, {}},
       {{3, 3, 0, 0, 0, 0}}},
      {"negative_threads_take_nothing",
       hybrid_machine(3, 0),
       {{1, 1, -2, 0, 0}},
       1,
       {{}},
       {{3, 3, 0, 0, 0, 0}}},
      {"zero_thread_row_before_another",
       hybrid_machine(3, 0),
       {{1, 1, 0, 0, 0}, {1, 1, 2, 0, 0}},
       1,
       {{}, {0, 1}},
       {{1, 1, 0, 0, 0, 0}}},
      {"zero_thread_any_type_stream_with_composition_rows",
       six_main_four_efficient(),
       {{1, 0, 0, 0, 0}, {0, 1, 4, 0, 0}, {0, 2, 4, 0, 0}},
       1,
       {{}},
       untouched},
      {"row_without_numa_node_takes_nothing",
       six_main_four_efficient(),
       {{1, 1, 2, -1, 0}},
       1,
       {{}},
       untouched},
      {"row_without_socket_takes_nothing", six_main_four_efficient(), {{1, 2, 2, 0, -1}}, 1, {{}}, untouched},
      // SMT: the sibling row comes before the main row of each core, and type 3 rows ask for siblings.
      {"smt_siblings_in_table_order",
       testing::smt_machine(4),
       {{1, 0, 4, 0, 0}, {0, 1, 2, 0, 0}, {0, 3, 2, 0, 0}},
       1,
       {{0, 1, 2, 3}},
       {{4, 2, 0, 2, 0, 0}}},
      {"streams_per_type_follow_each_other",
       six_main_four_efficient(),
       {{1, 1, 3, 0, 0}, {2, 2, 2, 0, 0}},
       1,
       {{0, 1, 2}, {6, 7}, {8, 9}},
       {{3, 3, 0, 0, 0, 0}}},
  };
}

TEST(StreamAssignment, WorkedCases) {
  for (const assignment_case& c : assignment_cases()) {
    SCOPED_TRACE(c.name);
    // Parsed afresh for each case, because the call changes the rows and counts it is given.
    parsed_processor_relations parsed = parse_processor_relations(c.machine);
    processor_table rows = parsed.processors;
    processor_type_table types = parsed.type_table;
    stream_processor_lists lists{{99}};  // replaced by the call
    assign_processors_to_streams(c.streams, 1, rows, types, lists, c.owner);
    EXPECT_EQ(lists, c.expected);
    // With owner -1 the reference is the parsed table itself, since nothing may be deducted when
    // nothing is marked.
    EXPECT_EQ(types, c.owner > -1 ? c.types_after : parsed.type_table);
    // The lists and the owner column must tell the same story: an id in some list carries the
    // owner, and a row outside the lists keeps -1. This catches a processor marked but not listed
    // as well as the reverse.
    std::set<std::int32_t> taken;
    for (const auto& list : lists) taken.insert(list.begin(), list.end());
    for (const processor_row& row : rows) {
      const bool was_taken = taken.count(row[processor_column::id]) > 0;
      EXPECT_EQ(row[processor_column::owner], was_taken && c.owner > -1 ? c.owner : -1);
    }
  }
}

// Six efficient cores are asked for and only three are given: processor 1 already belongs to owner
// 7, and 4 and 5, the pair that shares an L2, are withheld. The stream then gets a shorter list,
// not a failure.
TEST(StreamAssignment, TakenAndBlockedProcessorsAreNeverHandedOut) {
  parsed_processor_relations parsed =
      parse_processor_relations({package(), core({0}), core({1}), core({2}), core({3}),
                                 testing::l2({0, 1, 2, 3}), core({4}), l2({4, 5}), core({5})});
  processor_table rows = parsed.processors;
  // Set before the call, as if an earlier assignment had taken this processor. Any owner other
  // than -1 would serve.
  rows[1][processor_column::owner] = 7;
  processor_type_table types = parsed.type_table;
  stream_processor_lists lists;
  assign_processors_to_streams({{1, 2, 6, 0, 0}}, 1, rows, types, lists, 1);
  EXPECT_EQ(lists, (stream_processor_lists{{0, 2, 3}}));
}

// Malformed tables address conditions or stream rows that do not exist; every processor handed out
// must be a free processor of the table, given once, and the call must stay inside its lists.
TEST(StreamAssignment, MalformedTablesStayInsideTheirLists) {
  const stream_info_table tables[] = {
      {{1, 1, 2, 0, 0}, {0, 2, 2, 0, 0}},                    // composition row after a typed stream row
      {{0, 1, 4, 0, 0}},                                     // composition row without a stream row
      {{-1, 1, 2, 0, 0}},                                    // negative row first
      {{-2, 1, 2, 0, 0}, {1, 2, 2, 0, 0}, {0, 1, 1, 0, 0}},  // positive row after negative ones
      {{1, 0, 4, 0, 0}, {-1, 1, 2, 0, 0}, {0, 2, 2, 0, 0}, {2, 1, 1, 0, 0}},
      {{1, 1, 2, 0, 0}, {0, 1, 2, 0, 0}, {0, 2, 2, 0, 0}, {0, 3, 2, 0, 0}},
      {{1, 9, 2, 0, 0}, {1, -4, 2, 0, 0}, {0, 1, 3, 0, 0}},
      {{3, 1, -2, 0, 0}, {0, 2, 1, 0, 0}},
      {{1, 0, 2, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {0, 2, 9, 0, 0}},
  };
  for (const stream_info_table& table : tables) {
    parsed_processor_relations parsed = parse_processor_relations(six_main_four_efficient());
    processor_table rows = parsed.processors;
    processor_type_table types = parsed.type_table;
    stream_processor_lists lists;
    assign_processors_to_streams(table, 1, rows, types, lists, 1);
    // Upper bound on the number of lists. Negative counts are added by magnitude because
    // sub-stream rows may open lists too; rows {1, ...}, {-1, ...}, {0, ...}, {2, ...} allow at
    // most 4.
    std::int64_t total = 0;
    for (const stream_info_row& row : table) total += std::abs(row[stream_column::streams]);
    EXPECT_LE(lists.size(), static_cast<std::size_t>(total));
    // Shared by all lists of one table, so an id repeated in another stream is caught as well as
    // one repeated within a stream.
    std::set<std::int32_t> seen;
    for (const auto& list : lists) {
      for (std::int32_t id : list) {
        EXPECT_TRUE(id >= 0 && id < 10) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
        // Indexing by id relies on this machine's table listing its processors in id order, from 0
        // to 9.
        EXPECT_EQ(rows[id][processor_column::owner], 1);
      }
    }
  }
}

}  // namespace
}  // namespace inferium::host
