// The shared shape rules of recurrent cells and sequences.

#include <gtest/gtest.h>

#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/recurrent/recurrent_shape_inference.hpp"

namespace inferium::ops {
namespace {

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

std::vector<core::partial_shape> shapes(std::initializer_list<const char*> texts) {
  std::vector<core::partial_shape> out;
  for (const char* t : texts) out.push_back(ps(t));
  return out;
}

// The shape rules take a node to report failures against. Its own shape [1] plays no part in the
// expected results; the input shapes are passed separately.
class RecurrentShapeRuleTest : public ::testing::Test {
 protected:
  std::shared_ptr<graph::node_base> node = graph::make_graph_input_node(core::element_type_f32, ps("[1]"));
};

TEST_F(RecurrentShapeRuleTest, CellCases) {
  struct row {
    // In order: data, state, input weights, recurrent weights and bias.
    std::vector<const char*> inputs;
    // When set, the bias needs one more block of hidden size: (3 + 1) x 8 = 32 instead of 3 x 8 =
    // 24.
    bool extra;
    const char* want;  // nullptr: a check failure
  };
  // Unknown dimensions are filled from the other inputs. In the first row the batch ? becomes 4
  // from the state. In the fourth, 24 rows over 3 gates give hidden size 8 while the batch stays
  // unknown; 25 rows do not divide by 3 and fail.
  const row rows[] = {
      {{"[?,16]", "[4,8]", "[24,16]", "[24,8]", "[24]"}, false, "[4,8]"},
      {{"[?,16]", "[4,8]", "[24,16]", "[24,8]", "[32]"}, true, "[4,8]"},
      {{"[?,16]", "[4,8]", "[24,16]", "[24,8]", "[24]"}, true, nullptr},
      {{"...", "...", "[24,16]", "...", "..."}, false, "[?,8]"},
      {{"...", "...", "[25,16]", "...", "..."}, false, nullptr},
      {{"[2,16]", "[4,8]", "[24,16]", "[24,8]", "[24]"}, false, nullptr},    // batch 2 against 4
      {{"[4,16]", "[4,8]", "[24,16]", "[24,9]", "[24]"}, false, nullptr},    // hidden 8 against 9
      {{"[4,16]", "[4,8]", "[30,16]", "[24,8]", "[24]"}, false, nullptr},    // W rows not 3 x 8
      {{"[4,16]", "[4,8,1]", "[24,16]", "[24,8]", "[24]"}, false, nullptr},  // state of rank 3
      {{"[4,16]", "[4,8]", "[24,16]", "[24,8]"}, false, nullptr},            // too few inputs
  };
  for (const row& r : rows) {
    std::vector<core::partial_shape> in;
    for (const char* t : r.inputs) in.push_back(ps(t));
    if (r.want == nullptr) {
      // The arguments 3 and 1 are the gate count and the state count for each row of this table.
      EXPECT_THROW(recurrent_cell_shape_infer(*node, in, 3, 1, r.extra), graph::node_check_error)
          << r.inputs[2];
    } else {
      const auto out = recurrent_cell_shape_infer(*node, in, 3, 1, r.extra);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0], ps(r.want)) << out[0];
    }
  }
}

TEST_F(RecurrentShapeRuleTest, RankFailureNamesTheState) {
  // If nothing is thrown the lambda returns an empty string, so the search below fails and a
  // missing error is not mistaken for a pass.
  const std::string text = [&] {
    try {
      recurrent_cell_shape_infer(*node, shapes({"[4,16]", "[4,8,1]", "[24,16]", "[24,8]", "[24]"}), 3, 1,
                                 false);
    } catch (const graph::node_check_error& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  // Inputs are numbered from zero, so input 1 is the state of rank 3.
  EXPECT_NE(text.find("Input 1 must have rank 2"), std::string::npos) << text;
}

TEST_F(RecurrentShapeRuleTest, FourGateCellGivesTwoStates) {
  // Each state lacks one dimension that the other supplies. The batch 3 comes from the data and
  // the first state, the hidden size 6 from the second state and from 24 / 4. Both outputs get the
  // merged shape.
  const auto out = recurrent_cell_shape_infer(
      *node, shapes({"[3,5]", "[3,?]", "[?,6]", "[24,5]", "[24,6]", "[24]"}), 4, 2, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], ps("[3,6]"));
  EXPECT_EQ(out[1], ps("[3,6]"));
}

TEST_F(RecurrentShapeRuleTest, SequenceCases) {
  // The inputs are data, then as many states as `states` says, then lengths, input weights,
  // recurrent weights and bias. Rows with two states therefore have seven inputs, and the lengths
  // move from index 2 to index 3.
  struct row {
    std::vector<const char*> inputs;
    std::uint64_t gates;
    std::uint64_t states;
    sweep_direction direction;
    std::vector<const char*> want;  // empty: a check failure
  };
  // In the first row, 24 / 3 gives hidden size 8 and the forward sweep one direction. In the
  // reverse row with 12 weight rows, only the input weights reveal the hidden size, 12 / 4 = 3,
  // and the direction dimension comes from the sweep alone; 13 rows cannot be divided by 4. A cast
  // direction of 7, a lengths input of 3 against batch 5, and a bias of 33 instead of 32 are
  // refused.
  const row rows[] = {
      {{"[5,10,16]", "[5,1,8]", "[5]", "[1,24,16]", "[1,24,8]", "[1,24]"},
       3,
       1,
       sweep_direction::forward,
       {"[5,1,10,8]", "[5,1,8]"}},
      {{"[5,10,16]", "[5,2,8]", "[5]", "[2,24,16]", "[2,24,8]", "[2,24]"},
       3,
       1,
       sweep_direction::bidirectional,
       {"[5,2,10,8]", "[5,2,8]"}},
      {{"[5,10,16]", "[5,2,8]", "[5]", "[1,12,5]", "[2,24,8]", "[2,24]"},
       3,
       1,
       sweep_direction::bidirectional,
       {}},
      {{"[5,10,16]", "[5,1,8]", "[5]", "[1,24,16]", "[1,24,8]", "[1,24]"},
       3,
       1,
       static_cast<sweep_direction>(7),
       {}},
      {{"[5,10,16]", "[5,1,8]", "[3]", "[1,24,16]", "[1,24,8]", "[1,24]"},
       3,
       1,
       sweep_direction::forward,
       {}},
      {{"[5,10,16]", "...", "...", "...", "[?,12,5]", "...", "..."},
       4,
       2,
       sweep_direction::reverse,
       {"[5,1,10,3]", "[5,1,3]", "[5,1,3]"}},
      {{"[5,10,16]", "...", "...", "...", "[?,13,5]", "...", "..."}, 4, 2, sweep_direction::reverse, {}},
      {{"[5,10,16]", "[5,1,8]", "[5]", "[1,32,16]", "[1,32,8]", "[1,32]"},
       4,
       1,
       sweep_direction::forward,
       {"[5,1,10,8]", "[5,1,8]"}},
      {{"[5,10,16]", "[5,1,8]", "[5]", "[1,32,16]", "[1,32,8]", "[1,33]"},
       4,
       1,
       sweep_direction::forward,
       {}},
  };
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const row& r = rows[k];
    std::vector<core::partial_shape> in;
    for (const char* t : r.inputs) in.push_back(ps(t));
    // An empty list can stand for failure because a successful call returns at least the full
    // sequence output.
    if (r.want.empty()) {
      EXPECT_THROW(recurrent_sequence_shape_infer(*node, in, r.gates, r.states, r.direction, false),
                   graph::node_check_error)
          << "row " << k;
    } else {
      const auto out = recurrent_sequence_shape_infer(*node, in, r.gates, r.states, r.direction, false);
      // There is one output for the whole sequence plus one for each state; the size is asserted
      // before r.want is indexed.
      ASSERT_EQ(out.size(), r.want.size()) << "row " << k;
      for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], ps(r.want[i])) << "row " << k << " " << out[i];
    }
  }
}

TEST(SweepDirectionNamesTest, NamesRoundTrip) {
  // Going from code to name and back shows that the three names are distinct and that both lookups
  // agree.
  for (std::int32_t v = 0; v < 3; ++v) {
    const std::string& name = core::enum_value_to_name(sweep_direction_names(), v);
    EXPECT_EQ(core::enum_value_from_name(sweep_direction_names(), name), v);
  }
  // An unknown name throws instead of falling back to some default direction.
  EXPECT_THROW(core::enum_value_from_name(sweep_direction_names(), "sideways"), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
