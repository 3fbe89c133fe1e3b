#include <gtest/gtest.h>

#include <memory>

#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::transformations {
namespace {

using testing::make_input;
using testing::make_op;
using testing::plain_op;

// A checkpoint on an empty context: ending it while active takes the context back to empty, and
// what the attempt writes into the map never reaches the saved copy.
TEST(MatchCheckpoint, EndingAnActiveCheckpointEmptiesAnEmptyContextAgain) {
  auto input = make_input();
  auto a = make_op<plain_op>({input->output_port(0)});
  match_context context(make_op_kind_pattern<plain_op>({}));
  for (bool kept : {false, true}) {
    {
      match_checkpoint checkpoint(context);
      EXPECT_TRUE(checkpoint.active());
      context.store(a, a->output_port(0));
      context.store(input, input->output_port(0));
      context.add_matched_value(a->output_port(0));
      context.captured_maps().push_back(context.pattern_map());
      EXPECT_EQ(checkpoint.set_kept(kept), kept);
      EXPECT_EQ(checkpoint.active(), !kept);
    }
    EXPECT_EQ(context.pattern_map().size(), kept ? 2u : 0u);
    EXPECT_EQ(context.matched_values().size(), kept ? 1u : 0u);
    EXPECT_EQ(context.captured_maps().size(), kept ? 1u : 0u);
  }
}

}  // namespace
}  // namespace inferium::transformations
