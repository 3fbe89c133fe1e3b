/*
 * Table-driven check of how a stream number, a pinning flag, the machine's processor counts and
 * the stream table combine into one arena request. The same sort of stream row can give different
 * kinds: a main-core row is concurrency_only on a machine with one core type and one_core_type on
 * a hybrid one. The fields of the returned request are compared one by one with the expected row.
 */
#include <gtest/gtest.h>

#include "inferium/host/executor/executor_stream.hpp"

namespace inferium::host {
namespace {

TEST(StreamInfoLookup, RowAndArenaKind) {
  // Columns are all processors, main cores, efficient cores, siblings, NUMA node and socket, so 16
  // is 8 main plus 8 siblings. The two-socket table opens with a total row marked -1, followed by
  // a row per node.
  const processor_type_table one_socket{{16, 8, 0, 8, 0, 0}};
  const processor_type_table hybrid{{12, 8, 4, 0, 0, 0}};
  const processor_type_table two_sockets{{32, 32, 0, 0, -1, -1}, {16, 16, 0, 0, 0, 0}, {16, 16, 0, 0, 1, 1}};
  using k = stream_arena_kind;
  struct row {
    const char* name;
    // The stream's number, counted from 0 across the rows of the stream table.
    std::int32_t c;
    // Pinning gives the pinned kind, but a row bound to one node of a two-node machine stays
    // one_numa_node.
    bool pinned;
    processor_type_table initial;
    stream_info_table table;
    stream_arena_request expected;  // kind, concurrency, core type, NUMA node, threads per core
  };
  // A stream row holds stream count, core type, threads per stream, NUMA node and socket. Stream
  // counts add up to find the row: with counts 2 and 2, number 3 falls in the second row, while 9
  // lies past the sum of 4 and takes row 0. A count of 0 describes the make-up of the any-type row
  // above it.
  const row rows[] = {
      {"one_socket_pinned", 1, true, one_socket, {{2, 1, 4, 0, 0}}, {k::pinned, 4, 1, 0, 1}},
      {"one_socket_unpinned", 0, false, one_socket, {{2, 1, 4, 0, 0}}, {k::concurrency_only, 4, 1, 0, 1}},
      {"siblings_allow_two_threads_per_core",
       0,
       false,
       one_socket,
       {{1, 3, 2, 0, 0}},
       {k::concurrency_only, 2, 3, 0, 2}},
      {"composition_with_siblings",
       0,
       false,
       one_socket,
       {{1, 0, 12, 0, 0}, {0, 1, 8, 0, 0}, {0, 3, 4, 0, 0}},
       {k::concurrency_only, 12, 0, 0, 2}},
      {"hybrid_efficient_row", 0, false, hybrid, {{1, 2, 4, 0, 0}}, {k::one_core_type, 4, 2, 0, 1}},
      {"hybrid_main_row", 0, false, hybrid, {{1, 1, 4, 0, 0}}, {k::one_core_type, 4, 1, 0, 1}},
      {"hybrid_sibling_row", 0, false, hybrid, {{1, 3, 4, 0, 0}}, {k::one_core_type, 4, 3, 0, 2}},
      {"hybrid_any_type_with_efficient_cores",
       0,
       false,
       hybrid,
       {{1, 0, 10, 0, 0}, {0, 1, 8, 0, 0}, {0, 2, 2, 0, 0}},
       {k::concurrency_only, 10, 0, 0, 1}},
      {"hybrid_any_type_without_efficient_cores_is_main",
       0,
       false,
       hybrid,
       {{1, 0, 10, 0, 0}, {0, 1, 8, 0, 0}, {0, 3, 2, 0, 0}},
       {k::one_core_type, 10, 1, 0, 2}},
      {"hybrid_pinned_is_pinning", 0, true, hybrid, {{1, 2, 4, 0, 0}}, {k::pinned, 4, 2, 0, 1}},
      {"two_sockets_bound_to_node", 0, false, two_sockets, {{1, 1, 8, 1, 1}}, {k::one_numa_node, 8, 1, 1, 1}},
      {"two_sockets_pinned_still_bound_to_node",
       0,
       true,
       two_sockets,
       {{1, 1, 8, 1, 1}},
       {k::one_numa_node, 8, 1, 1, 1}},
      {"two_sockets_any_node",
       0,
       false,
       two_sockets,
       {{1, 0, 32, -1, -1}, {0, 1, 16, 0, 0}, {0, 1, 16, 1, 1}},
       {k::concurrency_only, 32, 0, -1, 1}},
      {"stream_index_in_second_row",
       3,
       false,
       one_socket,
       {{2, 1, 4, 0, 0}, {2, 2, 2, 0, 0}},
       {k::concurrency_only, 2, 2, 0, 1}},
      {"stream_index_past_the_table_takes_row_0",
       9,
       false,
       one_socket,
       {{2, 1, 4, 0, 0}, {2, 2, 2, 0, 0}},
       {k::concurrency_only, 4, 1, 0, 1}},
      {"sub_stream_rows_count_one_each",
       1,
       false,
       one_socket,
       {{1, 0, 8, -1, -1}, {-1, 1, 4, 0, 0}, {-1, 3, 4, 0, 0}},
       {k::concurrency_only, 4, 1, 0, 1}},
      {"empty_table_asks_for_nothing", 0, false, one_socket, {}, {k::concurrency_only, 0, 0, 0, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const stream_arena_request got = stream_info_lookup(r.c, r.pinned, r.initial, r.table);
    EXPECT_EQ(got.kind, r.expected.kind);
    EXPECT_EQ(got.concurrency, r.expected.concurrency);
    EXPECT_EQ(got.core_type, r.expected.core_type);
    EXPECT_EQ(got.numa_node, r.expected.numa_node);
    EXPECT_EQ(got.threads_per_core, r.expected.threads_per_core);
  }
}

}  // namespace
}  // namespace inferium::host
