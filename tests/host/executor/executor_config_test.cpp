/*
 * Builds executor configurations on made-up processor topologies and compares the normalised
 * fields with values worked out by hand. The table-driven test gives every case a topology of its
 * own, so cases cannot take processors from one another. The reservation test does the opposite:
 * its configurations share one topology, and what a constructor finds free depends on those before
 * it, so their order matters. The last test covers a topology without processors, where the
 * request comes back as it was made.
 */
#include "inferium/host/executor/executor_config.hpp"

#include <gtest/gtest.h>

#include "tests/support/topology_records.hpp"

namespace inferium::host {
namespace {

using namespace inferium::testing;

// What a caller asks for; core_type is 0 for any, 1 for main and 2 for efficient cores. An empty
// table lets the constructor build the rows, while a given one is kept if it fits the machine and
// rebuilt if not.
struct request {
  std::int32_t streams, threads, core_type;
  bool reserve = false, pin = false;
  stream_info_table table = {};
};

struct expected_config {
  // A row holds the stream count, the core type, the threads per stream and two placement columns,
  // which are -1 when a stream spans sockets. A count of 0 marks a part of the mixed row above it,
  // and a negative count stands for sub-streams.
  stream_info_table table;
  // The total adds streams times threads over rows with a positive count: rows {1, 1, 6} and {1,
  // 2, 4} give 6 + 4 = 10, while threads is the first row's 6. A request for zero streams differs,
  // as its fallback row leaves the total at 0.
  std::int32_t streams, threads, total_threads, core_type;
  bool pin;
  std::int32_t sub_streams = 0;
};

struct config_case {
  const char* name;
  std::vector<processor_relation> machine;
  request in;
  expected_config out;
};

// Two SMT cores (0-3) and one cluster of four efficient cores (4-7).
std::vector<processor_relation> smt_hybrid_machine() {
  std::vector<processor_relation> out;
  testing::add_smt_package(out, 0, 2);
  // The 4 is the first processor number of the cluster, because the two SMT cores above already
  // use 0 to 3.
  testing::add_efficient_clusters(out, 4, 1);
  return out;
}

// With 16 cores in a socket, one stream of 32 threads has to span both sockets, while streams of 8
// fit two to a socket.
std::vector<processor_relation> sixteen_per_socket() { return testing::multi_socket_machine(2, 16); }

// Expected results worked out by hand from the normalisation steps.
std::vector<config_case> config_cases() {
  // Some numbers traced: 12 threads on eight SMT cores take the 8 main processors and then 4
  // siblings. Two streams of 6 on eight main and four efficient cores put the first on main cores,
  // and as only 2 of those remain, the second gets the 4 efficient ones. Four streams of 3 on 10
  // processors are cut to 10 / 4 = 2 threads, and eight streams of 1 on 3 processors become three
  // streams.
  return {
      {"smt_two_streams_of_four", testing::smt_machine(8), {2, 4, 0}, {{{2, 1, 4, 0, 0}}, 2, 4, 8, 0, false}},
      {"smt_one_stream_wider_than_main_cores",
       smt_machine(8),
       {1, 12, 0},
       {{{1, 0, 12, 0, 0}, {0, 1, 8, 0, 0}, {0, 3, 4, 0, 0}}, 1, 12, 12, 0, false}},
      {"two_sockets_one_stream_of_32",
       sixteen_per_socket(),
       {1, 32, 0},
       {{{1, 0, 32, -1, -1}, {0, 1, 16, 0, 0}, {0, 1, 16, 1, 1}}, 1, 32, 32, 0, false}},
      {"two_sockets_main_core_preference_reset",
       sixteen_per_socket(),
       {2, 8, 1},
       {{{2, 1, 8, 0, 0}}, 2, 8, 16, 0, false}},
      {"two_sockets_streams_spread_over_sockets",
       sixteen_per_socket(),
       {4, 8, 0},
       {{{2, 1, 8, 0, 0}, {2, 1, 8, 1, 1}}, 4, 8, 32, 0, false}},
      {"hybrid_two_streams_of_six",
       testing::hybrid_machine(8, 1),
       {2, 6, 0},
       {{{1, 1, 6, 0, 0}, {1, 2, 4, 0, 0}}, 2, 6, 10, 0, false}},
      {"hybrid_efficient_preference_is_one_row",
       hybrid_machine(8, 1),
       {3, 2, 2},
       {{{3, 2, 1, 0, 0}}, 3, 1, 3, 2, false}},
      {"hybrid_main_preference_exact_fit",
       hybrid_machine(4, 1),
       {1, 6, 1},
       {{{1, 1, 4, 0, 0}}, 1, 4, 4, 1, false}},
      // Main cores with siblings and efficient cores: the composition skips the efficient cores.
      {"hybrid_main_preference_skips_efficient",
       smt_hybrid_machine(),
       {1, 4, 1},
       {{{1, 0, 4, 0, 0}, {0, 1, 2, 0, 0}, {0, 3, 2, 0, 0}}, 1, 4, 4, 1, false}},
      {"hybrid_any_type_takes_efficient_before_siblings",
       smt_hybrid_machine(),
       {1, 6, 0},
       {{{1, 0, 6, 0, 0}, {0, 1, 2, 0, 0}, {0, 2, 4, 0, 0}}, 1, 6, 6, 0, false}},
      {"efficient_preference_without_efficient_cores",
       smt_machine(2),
       {1, 2, 2},
       {{{1, 1, 2, 0, 0}}, 1, 2, 2, 0, false}},
      {"threads_capped_by_processors",
       hybrid_machine(10, 0),
       {4, 3, 0},
       {{{4, 1, 2, 0, 0}}, 4, 2, 8, 0, false}},
      {"streams_capped_by_processors",
       hybrid_machine(3, 0),
       {8, 1, 0},
       {{{3, 1, 1, 0, 0}}, 3, 1, 3, 0, false}},
      {"fitting_table_is_kept",
       smt_machine(8),
       {5, 7, 1, false, false, {{1, 1, 4, 0, 0}, {1, 3, 2, 0, 0}}},
       {{{1, 1, 4, 0, 0}, {1, 3, 2, 0, 0}}, 2, 4, 6, 1, false}},
      {"kept_table_counts_sub_streams",
       smt_machine(8),
       {1, 1, 0, false, false, {{1, 0, 8, 0, 0}, {-1, 1, 4, 0, 0}, {-1, 3, 4, 0, 0}}},
       {{{1, 0, 8, 0, 0}, {-1, 1, 4, 0, 0}, {-1, 3, 4, 0, 0}}, 1, 8, 8, 0, false, 2}},
      {"oversized_table_is_rebuilt",
       smt_machine(8),
       {2, 4, 0, false, false, {{1, 1, 9, 0, 0}}},
       {{{2, 1, 4, 0, 0}}, 2, 4, 8, 0, false}},
      {"table_with_unknown_core_type_is_rebuilt",
       smt_machine(8),
       {1, 2, 0, false, false, {{1, 7, 1, 0, 0}}},
       {{{1, 1, 2, 0, 0}}, 1, 2, 2, 0, false}},
      {"zero_streams_fall_back_to_one_row",
       smt_machine(2),
       {0, 4, 0, false, true},
       {{{1, 1, 1, 0, 0}}, 0, 4, 0, 0, false}},
      {"zero_streams_on_efficient_only_machine",
       hybrid_machine(0, 1),
       {0, 1, 0},
       {{{1, 2, 1, 0, 0}}, 0, 1, 0, 0, false}},
      {"no_threads_leave_an_empty_table", smt_machine(2), {2, 0, 0}, {{}, 2, 0, 0, 0, false}},
      {"negative_threads_become_zero", smt_machine(2), {2, -3, 0}, {{}, 2, 0, 0, 0, false}},
      // A negative stream request with a core type other than 2 builds no rows; the requested
      // threads per stream stay.
      {"negative_streams_keep_requested_threads", smt_machine(2), {-1, 3, 0}, {{}, -1, 3, 0, 0, false}},
      {"negative_streams_efficient_make_a_sub_stream_row",
       hybrid_machine(2, 1),
       {-1, 3, 2},
       {{{-1, 2, 3, 0, 0}}, -1, 3, 0, 2, false, 1}},
      {"reserve_forces_pinning",
       smt_machine(4),
       {1, 2, 1, true, false},
       {{{1, 1, 2, 0, 0}}, 1, 2, 2, 1, true}},
  };
}

TEST(ExecutorConfig, NormalisationCases) {
  for (const config_case& c : config_cases()) {
    SCOPED_TRACE(c.name);
    cpu_topology topology(c.machine, 0);
    executor_config config(topology, "x", c.in.streams, c.in.threads, c.in.core_type, c.in.reserve, c.in.pin,
                           c.in.table, {7, 8});
    EXPECT_EQ(config.stream_info, c.out.table);
    EXPECT_EQ(config.streams, c.out.streams);
    EXPECT_EQ(config.threads_per_stream, c.out.threads);
    EXPECT_EQ(config.total_threads, c.out.total_threads);
    EXPECT_EQ(config.preferred_core_type, c.out.core_type);
    EXPECT_EQ(config.pin_threads, c.out.pin);
    EXPECT_EQ(config.sub_stream_count, c.out.sub_streams);
    // Tags, step and offset do not depend on the case: the tags must come through unchanged, and
    // the other two keep their defaults.
    EXPECT_EQ(config.stream_tags, (std::vector<std::int32_t>{7, 8}));
    EXPECT_EQ(config.processor_step, 1);
    EXPECT_EQ(config.processor_offset, 0);
  }
}

TEST(ExecutorConfig, ReservationTakesProcessorsFromLaterConfigurations) {
  cpu_topology topology(testing::smt_machine(4), 0);  // rows: 0 sibling, 1 main, 2 sibling, 3 main, ...
  executor_config first(topology, "a", 2, 1, core_type_main, true, true);
  EXPECT_EQ(first.stream_info, (stream_info_table{{2, 1, 1, 0, 0}}));
  EXPECT_EQ(first.stream_processors, (stream_processor_lists{{1}, {3}}));
  // The first columns count all, main, efficient and sibling processors. The machine starts with
  // 8, 4, 0 and 4, and the two reserved main ones are gone from the first two.
  EXPECT_EQ(topology.copy_type_table(), (processor_type_table{{6, 2, 0, 4, 0, 0}}));

  // Pinning without reservation gives lists but leaves the processors free.
  executor_config pinned(topology, "b", 1, 2, core_type_any, false, true);
  EXPECT_EQ(pinned.stream_processors, (stream_processor_lists{{5, 7}}));
  EXPECT_EQ(topology.copy_type_table(), (processor_type_table{{6, 2, 0, 4, 0, 0}}));

  // Six processors are still free: main 5 and 7, which the pinned configuration did not reserve,
  // and siblings 0, 2, 4 and 6. Six threads use them up, so the mixed row splits into 2 main and 4
  // siblings.
  executor_config rest(topology, "c", 1, 6, core_type_any, true, false);
  EXPECT_EQ(rest.stream_info, (stream_info_table{{1, 0, 6, 0, 0}, {0, 1, 2, 0, 0}, {0, 3, 4, 0, 0}}));
  EXPECT_EQ(rest.stream_processors, (stream_processor_lists{{0, 2, 4, 5, 6, 7}}));
  // With nothing free the table has no rows at all, not a row of zeros, so callers must check for
  // that before reading the first row.
  EXPECT_TRUE(topology.copy_type_table().empty());

  // With every processor taken the request stays exactly as made.
  executor_config late(topology, "d", 3, 5, core_type_efficient, false, true, {{9, 9, 9, 9, 9}});
  // Even a row of nines, which no machine here could fit, is neither checked nor rebuilt. Pinning
  // stays requested as well, but there are no processors to list for it.
  EXPECT_EQ(late.stream_info, (stream_info_table{{9, 9, 9, 9, 9}}));
  EXPECT_EQ(late.streams, 3);
  EXPECT_EQ(late.threads_per_stream, 5);
  EXPECT_EQ(late.preferred_core_type, core_type_efficient);
  EXPECT_EQ(late.total_threads, 0);
  EXPECT_TRUE(late.pin_threads);
  EXPECT_TRUE(late.stream_processors.empty());

  // Freeing the two processors of the first configuration brings back a row that counts just those
  // two main ones.
  topology.set_owner({1, 3}, -1);
  EXPECT_EQ(topology.copy_type_table(), (processor_type_table{{2, 2, 0, 0, 0, 0}}));
}

TEST(ExecutorConfig, EmptyTopologyLeavesTheRequest) {
  cpu_topology empty;
  executor_config config(empty, "e", 4, 2, core_type_main, true, false);
  EXPECT_TRUE(config.stream_info.empty());
  EXPECT_EQ(config.streams, 4);
  EXPECT_EQ(config.threads_per_stream, 2);
  // Reservation was asked for, and on a machine with processors that would force pinning. Here
  // normalisation ends before that step.
  EXPECT_FALSE(config.pin_threads);
}

}  // namespace
}  // namespace inferium::host
