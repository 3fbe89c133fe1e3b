/*
 * Checks the tables that describe the machine's processors, built from an ordered list of package,
 * core and cache records. The order of the records matters: a cache listed before its cores can
 * give them another type and group than one listed after them. Reservations and owner changes then
 * mark processors as taken and recount what is free. The first tests use records written by hand,
 * others read a fake sysfs tree, and the last ones work on the real machine, its thread affinity
 * and its compilers.
 */
#include "inferium/host/topology/cpu_topology.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "inferium/host/topology/thread_affinity.hpp"
#include "tests/support/topology_records.hpp"

namespace inferium::host {
namespace {

using namespace inferium::testing;

// A processor row starts with the id; its fourth number is the core, the fifth the core type, the
// sixth the group, and the last is -1 while the processor is free. Type 1 is a main core, 2 an
// efficient one and 3 the sibling thread of a main core. A type row counts all, main, efficient
// and sibling processors and ends with its node and socket, both -1 in the totals row.
struct topology_case {
  const char* name;
  std::vector<processor_relation> relations;
  // The node of this processor moves to the front of the rotated table. In the two-socket case
  // processor 5 is on node 1, so the rows run totals, node 1, node 0, while the initial table
  // keeps node order.
  int current_processor;
  processor_table processors;
  processor_type_table initial_types;
  processor_type_table types;  // after the rotation
  // Blocked processors are left out of the first two counts: the case with two blocked ones has
  // six processor rows but a processor count and a core count of 4.
  std::int32_t processor_count, core_count, socket_count, blocked_count;
};

// Expected tables worked out by hand from the record order.
std::vector<topology_case> topology_cases() {
  // In the blocked case the cache over 0-3 makes those four cores efficient. The cache over just 4
  // and 5 then blocks that pair, and both rows get -100. The same kind of pair with no efficient
  // cores around it becomes one group of two main cores. An empty record list still gives one type
  // row of zeros and a socket count of 1.
  return {
      {"smt_pairs_alternate_sibling_then_main",
       testing::smt_machine(2),
       0,
       {{0, 0, 0, 0, 3, 0, -1}, {1, 0, 0, 0, 1, 0, -1}, {2, 0, 0, 1, 3, 1, -1}, {3, 0, 0, 1, 1, 1, -1}},
       {{4, 2, 0, 2, 0, 0}},
       {{4, 2, 0, 2, 0, 0}},
       4,
       2,
       1,
       0},
      {"single_thread_cores_cache_after_core",
       {package(), core({0}), testing::l2({0}), core({1}), l2({1}), testing::l3({0, 1})},
       0,
       {{0, 0, 0, 0, 1, 0, -1}, {1, 0, 0, 1, 1, 1, -1}},
       {{2, 2, 0, 0, 0, 0}},
       {{2, 2, 0, 0, 0, 0}},
       2,
       2,
       1,
       0},
      // No record types the core: it is taken as a main core of a group of its own.
      {"cache_before_its_core_makes_it_a_main_core",
       {package(), l2({0}), core({0})},
       0,
       {{0, 0, 0, 0, 1, 0, -1}},
       {{1, 1, 0, 0, 0, 0}},
       {{1, 1, 0, 0, 0, 0}},
       1,
       1,
       1,
       0},
      // The cluster cache after its cores opens no group: the rows take the pending group (0 here).
      {"hybrid_cluster_after_its_cores",
       {package(), core({0, 1}), l2({0, 1}), core({2, 3}), l2({2, 3}), core({4}), core({5}), core({6}),
        core({7}), l2({4, 5, 6, 7})},
       0,
       {{0, 0, 0, 0, 3, 0, -1},
        {1, 0, 0, 0, 1, 0, -1},
        {2, 0, 0, 1, 3, 1, -1},
        {3, 0, 0, 1, 1, 1, -1},
        {4, 0, 0, 2, 2, 0, -1},
        {5, 0, 0, 3, 2, 0, -1},
        {6, 0, 0, 4, 2, 0, -1},
        {7, 0, 0, 5, 2, 0, -1}},
       {{8, 2, 4, 2, 0, 0}},
       {{8, 2, 4, 2, 0, 0}},
       8,
       6,
       1,
       0},
      // Before its cores the cluster opens a pending range; its first core (P = start) is not in it
      // and, typed by no record, becomes a main core of a group of its own.
      {"hybrid_cluster_before_its_cores",
       {package(), l2({0, 1, 2, 3}), core({0}), core({1}), core({2}), core({3})},
       0,
       {{0, 0, 0, 0, 1, 1, -1}, {1, 0, 0, 1, 2, 0, -1}, {2, 0, 0, 2, 2, 0, -1}, {3, 0, 0, 3, 2, 0, -1}},
       {{4, 1, 3, 0, 0, 0}},
       {{4, 1, 3, 0, 0, 0}},
       4,
       4,
       1,
       0},
      {"cache_pair_on_a_part_with_efficient_cores_is_blocked",
       {package(), core({0}), core({1}), core({2}), core({3}), l2({0, 1, 2, 3}), core({4}), l2({4, 5}),
        core({5})},
       0,
       {{0, 0, 0, 0, 2, 0, -1},
        {1, 0, 0, 1, 2, 0, -1},
        {2, 0, 0, 2, 2, 0, -1},
        {3, 0, 0, 3, 2, 0, -1},
        {4, 0, 0, 4, 2, -100, -100},
        {5, 0, 0, 5, 2, -100, -100}},
       {{4, 0, 4, 0, 0, 0}},
       {{4, 0, 4, 0, 0, 0}},
       4,
       4,
       1,
       2},
      {"cache_pair_without_efficient_cores_is_one_main_group",
       {package(), core({0}), l2({0, 1}), core({1})},
       0,
       {{0, 0, 0, 0, 1, 0, -1}, {1, 0, 0, 1, 1, 0, -1}},
       {{2, 2, 0, 0, 0, 0}},
       {{2, 2, 0, 0, 0, 0}},
       2,
       2,
       1,
       0},
      {"two_sockets_current_socket_first",
       {package(), core({0, 1}), core({2, 3}), package(), core({4, 5}), core({6, 7})},
       5,
       {{0, 0, 0, 0, 3, 0, -1},
        {1, 0, 0, 0, 1, 0, -1},
        {2, 0, 0, 1, 3, 1, -1},
        {3, 0, 0, 1, 1, 1, -1},
        {4, 1, 1, 2, 3, 2, -1},
        {5, 1, 1, 2, 1, 2, -1},
        {6, 1, 1, 3, 3, 3, -1},
        {7, 1, 1, 3, 1, 3, -1}},
       {{8, 4, 0, 4, -1, -1}, {4, 2, 0, 2, 0, 0}, {4, 2, 0, 2, 1, 1}},
       {{8, 4, 0, 4, -1, -1}, {4, 2, 0, 2, 1, 1}, {4, 2, 0, 2, 0, 0}},
       8,
       4,
       2,
       0},
      {"no_records", {}, 0, {}, {{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}, 0, 0, 1, 0},
  };
}

TEST(CpuTopology, TablesFromRelationRecords) {
  for (const topology_case& c : topology_cases()) {
    SCOPED_TRACE(c.name);
    cpu_topology topology(c.relations, c.current_processor);
    EXPECT_EQ(topology.copy_processor_table(), c.processors);
    EXPECT_EQ(topology.copy_initial_type_table(), c.initial_types);
    EXPECT_EQ(topology.copy_type_table(), c.types);
    EXPECT_EQ(topology.processor_count(), c.processor_count);
    EXPECT_EQ(topology.core_count(), c.core_count);
    EXPECT_EQ(topology.socket_count(), c.socket_count);
    // Each package becomes one NUMA node, so the socket count serves as the expected value for
    // both.
    EXPECT_EQ(topology.numa_node_count(), c.socket_count);
    EXPECT_EQ(topology.blocked_count(), c.blocked_count);
  }
}

// Cores that no record types (here every level-2 record comes before its core; in the second
// machine a cache of three processors, which the rules do not read) are counted as main cores in
// every column, per socket and in the totals, so that a reservation's recount keeps them: a
// reservation that takes nothing leaves the table as it was, one that takes a stream leaves the rest.
TEST(CpuTopology, UntypedCoresStayCountedAfterAReservation) {
  struct machine {
    const char* name;
    std::vector<processor_relation> relations;
    processor_type_table types;
    processor_type_table after_one_stream_of_two;
  };
  const machine machines[] = {
      {"caches_before_their_cores",
       {package(), l2({0}), core({0}), l2({1}), core({1}), l2({2}), core({2})},
       {{3, 3, 0, 0, 0, 0}},
       {{1, 1, 0, 0, 0, 0}}},
      {"two_sockets_with_three_processor_caches",
       {package(), core({0}), core({1}), core({2}), l2({0, 1, 2}), package(), core({3}), core({4}), core({5}),
        l2({3, 4, 5})},
       {{6, 6, 0, 0, -1, -1}, {3, 3, 0, 0, 0, 0}, {3, 3, 0, 0, 1, 1}},
       {{4, 4, 0, 0, -1, -1}, {1, 1, 0, 0, 0, 0}, {3, 3, 0, 0, 1, 1}}},
  };
  for (const machine& m : machines) {
    SCOPED_TRACE(m.name);
    // Processor 0 is on the first node, so the rotation changes nothing and one expected table
    // serves for both the initial and the current one.
    cpu_topology topology(m.relations, 0);
    EXPECT_EQ(topology.copy_initial_type_table(), m.types);
    EXPECT_EQ(topology.copy_type_table(), m.types);
    for (const processor_row& row : topology.copy_processor_table()) {
      EXPECT_EQ(row[processor_column::core_type], core_type_main) << row[processor_column::id];
      EXPECT_GE(row[processor_column::group], 0) << row[processor_column::id];
    }
    // A row without a NUMA node takes nothing.
    stream_processor_lists lists;
    // The third number of a request is the processors per stream and the fourth the node. The
    // stream still gets its list, but the list stays empty.
    topology.reserve({{1, 1, 2, -1, 0}}, lists, 1);
    EXPECT_EQ(lists, (stream_processor_lists{{}}));
    EXPECT_EQ(topology.copy_type_table(), m.types);
    // Takes processors 0 and 1 from node 0. On the two-socket machine the totals go from 6 to 4
    // and node 0 from 3 to 1, while node 1 keeps its 3. The same lists object is passed again, and
    // its old content is replaced, not extended.
    topology.reserve({{1, 1, 2, 0, 0}}, lists, 1);
    EXPECT_EQ(lists, (stream_processor_lists{{0, 1}}));
    EXPECT_EQ(topology.copy_type_table(), m.after_one_stream_of_two);
  }
}

TEST(CpuTopology, ProcessorIdsAbove63) {
  std::vector<processor_relation> relations{package()};
  // Eighty processors do not fit in one 64-bit mask, so the ids from 64 to 79 show whether any
  // step is limited to such a mask.
  testing::add_main_cores(relations, 0, 80);
  cpu_topology topology(relations, 0);
  processor_table rows = topology.copy_processor_table();
  ASSERT_EQ(rows.size(), 80u);
  for (int id = 0; id < 80; ++id) {
    EXPECT_EQ(rows[id], (processor_row{id, 0, 0, id, 1, id, -1}));
  }
  EXPECT_EQ(topology.copy_type_table(), (processor_type_table{{80, 80, 0, 0, 0, 0}}));
  // Release of ids above 63 works like any other.
  stream_processor_lists lists;
  topology.reserve({{1, 1, 80, 0, 0}}, lists, 1);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].size(), 80u);
  // With every processor taken no node has a row left, and the table is empty instead of holding a
  // row of zeros.
  EXPECT_TRUE(topology.copy_type_table().empty());
  // Giving back two of the eighty brings the node's row back with a count of 2.
  topology.set_owner({70, 79}, -1);
  EXPECT_EQ(topology.copy_type_table(), (processor_type_table{{2, 2, 0, 0, 0, 0}}));
}

TEST(CpuTopology, LookupsByNumaNode) {
  cpu_topology two({package(), core({0, 1}), package(), core({2, 3})}, 0);
  EXPECT_EQ(two.lookup_id(1), 1);
  EXPECT_EQ(two.lookup_id(2), -1);
  EXPECT_EQ(two.value_for_column1(1), 1);
  // The argument is not a processor id: processor 3 exists, but there is no node 3, so the answer
  // is -1.
  EXPECT_EQ(two.value_for_column1(3), -1);
  EXPECT_TRUE(two.has_processor_table());
  EXPECT_EQ(two.numa_node_map(), (std::map<std::int32_t, std::int32_t>{{0, 0}, {1, 1}}));

  // A topology made without records answers every call here without raising. Its type table is
  // empty, unlike the one built from an empty record list, which has a row of zeros. A reservation
  // still returns one list for the one stream, with nothing in it.
  cpu_topology empty;
  EXPECT_EQ(empty.lookup_id(0), -1);
  EXPECT_EQ(empty.value_for_column1(0), -1);
  EXPECT_FALSE(empty.has_processor_table());
  EXPECT_TRUE(empty.copy_type_table().empty());
  stream_processor_lists lists;
  empty.reserve({{1, 1, 2, 0, 0}}, lists, 1);
  EXPECT_EQ(lists, (stream_processor_lists{{}}));
}

TEST(CpuTopology, SetOwnerRecomputesFreeProcessors) {
  const std::vector<processor_relation> relations{package(), core({0, 1}), core({2, 3}),
                                                  package(), core({4, 5}), core({6, 7})};
  struct row {
    std::vector<std::int32_t> ids;
    std::int32_t owner;
    processor_type_table expected;
  };
  // Processor 5 is the current one, so node 1 stands before node 0 until the first recount.
  const processor_type_table rotated{{8, 4, 0, 4, -1, -1}, {4, 2, 0, 2, 1, 1}, {4, 2, 0, 2, 0, 0}};
  const row rows[] = {
      // An empty list neither writes nor recomputes: the rotated order stays.
      {{}, 1, rotated},
      // Ids without rows are skipped, but the table is recomputed (node order).
      {{100, -5}, 1, {{8, 4, 0, 4, -1, -1}, {4, 2, 0, 2, 0, 0}, {4, 2, 0, 2, 1, 1}}},
      {{0, 1}, 1, {{6, 3, 0, 3, -1, -1}, {2, 1, 0, 1, 0, 0}, {4, 2, 0, 2, 1, 1}}},
      // A node without free processors loses its row; a single node row then replaces the totals.
      {{0, 1, 2, 3}, 1, {{4, 2, 0, 2, 1, 1}}},
  };
  for (const row& r : rows) {
    // Each row starts from a new topology, so the owners set for one row do not affect the next.
    cpu_topology topology(relations, 5);
    topology.set_owner(r.ids, r.owner);
    EXPECT_EQ(topology.copy_type_table(), r.expected);
  }
  cpu_topology topology(relations, 5);
  topology.set_owner({0, 1, 2, 3}, 1);
  // The owner -1 frees the processors again. The counts return to their first values, but the rows
  // are now in node order, because a recount does not repeat the rotation.
  topology.set_owner({0, 1, 2, 3}, -1);
  EXPECT_EQ(topology.copy_type_table(),
            (processor_type_table{{8, 4, 0, 4, -1, -1}, {4, 2, 0, 2, 0, 0}, {4, 2, 0, 2, 1, 1}}));
}

TEST(CpuTopology, RecomputeRejectsNodeWithoutRow) {
  // The only processor is on node 3, which has no row in the type table. The recount has to raise
  // instead of writing outside the table.
  processor_table rows{{0, 3, 3, 0, 1, 0, -1}};
  processor_type_table table;
  EXPECT_THROW(recompute_processor_type_table(rows, 2, table), std::out_of_range);
}

// A fake sysfs tree: an SMT core (0, 1) and a cluster of four efficient cores (2-5).
class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate folders.
    // root_ must be set before the first write, which builds its paths from it.
    root_ = std::filesystem::temp_directory_path() /
            ("inferium_sysfs_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left behind.
    std::filesystem::remove_all(root_);
    write("online", "0-5");
    // Processors 0 and 1 share a core and a level 2 cache; 2 to 5 are cores of their own behind
    // one common level 2 cache. The level 1 caches belong to one processor each and give no record
    // in the expected lists.
    for (int id = 0; id < 6; ++id) {
      const std::string cpu = "cpu" + std::to_string(id);
      write(cpu + "/topology/physical_package_id", "0");
      write(cpu + "/topology/core_cpus_list", id < 2 ? "0-1" : std::to_string(id));
      write(cpu + "/cache/index0/level", "1");
      write(cpu + "/cache/index0/type", "Data");
      write(cpu + "/cache/index0/shared_cpu_list", std::to_string(id));
      write(cpu + "/cache/index1/level", "2");
      write(cpu + "/cache/index1/type", "Unified");
      write(cpu + "/cache/index1/shared_cpu_list", id < 2 ? "0-1" : "2-5");
    }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates the missing folders first, since opening a file does not, and ends the text with a
  // line break as the kernel's files do.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  }
  std::filesystem::path root_;
};

// Order counts, because the topology rules depend on it. The level is compared for cache records
// only.
bool same_relations(const std::vector<processor_relation>& a, const std::vector<processor_relation>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].processors != b[i].processors ||
        (a[i].kind == processor_relation_kind::cache && a[i].cache_level != b[i].cache_level)) {
      return false;
    }
  }
  return true;
}

TEST_F(SysfsTree, RecordsInPackageCoreCacheOrder) {
  // An empty list of allowed processors means no limit. A cache record follows the first core that
  // it covers, so the cluster's cache comes after core 2 and before cores 3, 4 and 5.
  const std::vector<processor_relation> relations = read_processor_relations(root_.c_str(), {});
  EXPECT_TRUE(same_relations(relations, {package(), core({0, 1}), testing::l2({0, 1}), core({2}),
                                         l2({2, 3, 4, 5}), core({3}), core({4}), core({5})}));
  cpu_topology topology(relations, 0);
  EXPECT_EQ(topology.copy_processor_table(), (processor_table{{0, 0, 0, 0, 3, 0, -1},
                                                              {1, 0, 0, 0, 1, 0, -1},
                                                              {2, 0, 0, 1, 2, 1, -1},
                                                              {3, 0, 0, 2, 2, 1, -1},
                                                              {4, 0, 0, 3, 2, 1, -1},
                                                              {5, 0, 0, 4, 2, 1, -1}}));
  // Six processors: one main thread, its sibling and four efficient cores.
  EXPECT_EQ(topology.copy_type_table(), (processor_type_table{{6, 1, 4, 1, 0, 0}}));
}

TEST_F(SysfsTree, RecordsLimitedToAllowedProcessors) {
  // Each record is cut down to the allowed processors and dropped when none are left. Core 0-1
  // shrinks to 1, cores 2 and 3 vanish, and the cache over 2-5 becomes 4-5 and now follows core 4.
  const std::vector<processor_relation> relations = read_processor_relations(root_.c_str(), {1, 4, 5});
  EXPECT_TRUE(
      same_relations(relations, {package(), core({1}), testing::l2({1}), core({4}), l2({4, 5}), core({5})}));
}

TEST(SysfsCpuList, Texts) {
  struct row {
    const char* text;
    std::vector<std::int32_t> ids;
  };
  // Parts that cannot be read are skipped without spoiling the rest. In "x,2,3-1,4-" the first is
  // no number, the third runs backwards and the last has no end, so 2 is what remains.
  const row rows[] = {{"0-3,8,10-11", {0, 1, 2, 3, 8, 10, 11}},
                      {"5", {5}},
                      {"", {}},
                      {"x,2,3-1,4-", {2}},
                      {"64-66", {64, 65, 66}}};
  for (const row& r : rows) EXPECT_EQ(parse_sysfs_cpu_list(r.text), r.ids) << r.text;
}

TEST(CpuTopology, ThisMachineCountsTheAllowedProcessors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The id 0 asks for the calling thread, so the set holds the processors this test may use and
  // not all that the machine has.
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  cpu_topology& topology = cpu_topology_instance();
  // Blocked processors are left out of processor_count, so they are added back before the
  // comparison with the allowed set.
  EXPECT_EQ(topology.processor_count() + topology.blocked_count(), CPU_COUNT(&set));
  EXPECT_TRUE(topology.has_processor_table());
  // Uses the initial table, which reservations and owner changes do not alter. Its first row holds
  // the totals, or the single node when there is just one.
  EXPECT_EQ(topology.copy_initial_type_table()[0][type_column::all], topology.processor_count());
}

TEST(ThreadAffinity, PinAndRestore) {
  const std::vector<std::int32_t> allowed = thread_affinity_processors();
  ASSERT_FALSE(allowed.empty());
  // Runs in a thread of its own, because affinity belongs to a thread: the changes end with it and
  // the test's main thread keeps its processors.
  std::thread([&] {
    // The mask has to be saved before the first pin, since the restore below depends on it.
    auto [mask, count] = save_process_affinity_mask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(count, 0);
    const std::vector<std::int32_t> list{allowed.back()};
    // The first argument is a position in the list. The list has one entry, so -2 and 1 both lie
    // outside it; the call returns false and leaves the affinity unchanged.
    EXPECT_FALSE(pin_thread_to_processor(-2, 0, 0, mask, list));
    EXPECT_FALSE(pin_thread_to_processor(1, 0, 0, mask, list));
    EXPECT_EQ(thread_affinity_processors(), allowed);
    EXPECT_TRUE(pin_thread_to_processor(0, 0, 0, mask, list));
    EXPECT_EQ(thread_affinity_processors(), list);
    EXPECT_TRUE(restore_thread_affinity_mask(0, mask));
    EXPECT_EQ(thread_affinity_processors(), allowed);
    EXPECT_FALSE(restore_thread_affinity_mask(0, nullptr));
    // A processor the kernel does not have cannot be pinned to.
    EXPECT_FALSE(pin_thread_to_processor(0, 0, 0, mask, {4000}));
    // A negative id is refused like one that is too large, and neither failure changes the
    // processors the thread may use.
    EXPECT_FALSE(pin_thread_to_processor(0, 0, 0, mask, {-3}));
    EXPECT_EQ(thread_affinity_processors(), allowed);
  }).join();
}

// The header decides at compile time whether the task library may be asked topology questions;
// clang marks sanitized builds differently from GCC, so each compiler is asked about the header
// with each sanitizer. Only the compilers installed here take part.
TEST(cpu_topology, sanitized_builds_of_either_compiler_ask_the_task_library_nothing) {
  // The headers are included by paths that start at the folder above the tests, so that folder is
  // passed to the compiler with -I.
  const std::filesystem::path root = std::filesystem::path(INFERIUM_TEST_SOURCE_DIR).parent_path();
  const std::filesystem::path probe =
      std::filesystem::temp_directory_path() / ("topology_probe_" + std::to_string(::getpid()) + ".cpp");
  struct build_case {
    const char* flags;
    bool queries;
  };
  const build_case cases[] = {{"", true}, {"-fsanitize=address", false}, {"-fsanitize=thread", false}};
  int compilers = 0;
  for (const char* compiler : {"g++", "clang++"}) {
    // The shell returns 0 when it finds the compiler; one that is not installed is passed over
    // without a failure.
    if (std::system((std::string("command -v ") + compiler + " >/dev/null 2>&1").c_str()) != 0) continue;
    ++compilers;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(compiler) + " " + c.flags);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the compiler reads it. The static_assert turns a wrong value into a compile error, and the
      // compiler's exit code becomes the test result.
      std::ofstream(probe) << "#include \"inferium/host/topology/cpu_topology.hpp\"\n"
                           << "static_assert(inferium::host::task_library_topology_queries == "
                           << (c.queries ? "true" : "false") << ");\n";
      // -fsyntax-only evaluates the assertion without writing an object file, so the probe source
      // is all that has to be removed afterwards.
      const std::string command = std::string(compiler) + " -std=c++20 -fsyntax-only " + c.flags + " -I" +
                                  root.string() + " " + probe.string() + " 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
  }
  std::filesystem::remove(probe);
  // With no compiler at all nothing was checked, and the test reports itself as skipped instead of
  // passed.
  if (compilers == 0) GTEST_SKIP() << "no compiler found";
}

}  // namespace
}  // namespace inferium::host
