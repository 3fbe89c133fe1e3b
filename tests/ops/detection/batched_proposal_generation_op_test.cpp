/*
 * Checks how the batched proposal operation infers its shapes, which inputs and settings it
 * refuses, and how its attributes survive visiting and cloning; no proposals are computed. A small
 * factory builds nodes from shape texts for image information, anchors, deltas and scores, with a
 * valid settings record that tests change one field at a time. The three outputs are tied
 * together: the first two share a row bound made from the batch and the per-image limit, and the
 * third has one entry per image.
 */
#include "inferium/ops/detection/batched_proposal_generation_op.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "inferium/ops/detection/detection_postprocessing_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The inputs carry no values, so what the node infers comes from shapes and element types alone.
graph::output_port in(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

std::string text(const core::partial_shape& s) { return core::partial_shape_to_text(s); }

// The arguments are the per-image limit and then the first limit. Both defaults are positive
// because zero is refused, so a record from here is valid until a test changes it.
proposal_generation_settings limits(std::int64_t per_image = 1000, std::int64_t first = 2000) {
  proposal_generation_settings s;
  s.per_image_limit = per_image;
  s.first_limit = first;
  return s;
}

// The four inputs are f32. A test that needs another input type has to call the operation's own
// factory.
std::shared_ptr<batched_proposal_generation_op> make(const char* info, const char* anchors,
                                                     const char* deltas, const char* scores,
                                                     const proposal_generation_settings& s = limits(),
                                                     core::element_type count = core::element_type_i64) {
  return make_batched_proposal_generation_op(in(info), in(anchors), in(deltas), in(scores), s, count);
}

TEST(BatchedProposalGeneration, OutputShapes) {
  struct shape_case {
    // The rows text applies to the first two outputs and the batch text to the third.
    const char *info, *anchors, *deltas, *scores;
    const char *rows, *batch;
  };
  // The row bound is the upper end of the batch times the per-image limit of 1000. Batch ranges
  // from different inputs are intersected: 1..3 and 2..5 leave 2..3, so the bound is 3 x 1000 =
  // 3000. With an unbounded batch the rows stay fully open, and the last case gets its batch of 4
  // from the scores alone.
  const shape_case cases[] = {
      {"[1,3]", "[50,50,3,4]", "[1,12,50,50]", "[1,3,50,50]", "..1000", "1"},
      {"[2,4]", "[50,50,3,4]", "[2,12,50,50]", "[2,3,50,50]", "..2000", "2"},
      {"[?,3]", "[50,50,3,4]", "[?,12,50,50]", "[?,3,50,50]", "?", "?"},
      {"...", "...", "...", "...", "?", "?"},
      {"[?,3]", "...", "[1..3,12,50,50]", "[2..5,3,50,50]", "..3000", "2..3"},
      {"[?,?]", "[?,?,?,?]", "[?,?,?,?]", "[4,?,?,?]", "..4000", "4"},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(std::string(c.info) + " " + c.deltas + " " + c.scores);
    auto node = make(c.info, c.anchors, c.deltas, c.scores);
    // The count is asserted first because the checks below index three outputs.
    ASSERT_EQ(node->output_count(), 3u);
    EXPECT_EQ(text(node->output_partial_shape(0)), "[" + std::string(c.rows) + ",4]");
    EXPECT_EQ(text(node->output_partial_shape(1)), "[" + std::string(c.rows) + "]");
    EXPECT_EQ(text(node->output_partial_shape(2)), "[" + std::string(c.batch) + "]");
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    EXPECT_EQ(node->output_element_type(1), core::element_type_f32);
    EXPECT_EQ(node->output_element_type(2), core::element_type_i64);
  }
  // Only the image information is f16 here, so the first output's type follows that input and not
  // the f32 ones. The bound of 7 is one image times the per-image limit, not the first limit of
  // 2000.
  auto half = make_batched_proposal_generation_op(in("[1,3]", core::element_type_f16), in("[5,5,1,4]"),
                                                  in("[1,4,5,5]"), in("[1,1,5,5]"), limits(7),
                                                  core::element_type_i32);
  EXPECT_EQ(half->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(half->output_element_type(2), core::element_type_i32);
  EXPECT_EQ(text(half->output_partial_shape(0)), "[..7,4]");
}

TEST(BatchedProposalGeneration, RefusedShapesAndSettings) {
  struct bad_case {
    const char *info, *anchors, *deltas, *scores;
  };
  // The cases with full shapes depart from a consistent set: anchors are height, width, count and
  // 4, the deltas have count x 4 channels, and the scores have count channels. The first case uses
  // batch 2 throughout, so just the 5 is wrong. The last three leave other inputs unknown, so the
  // batch conflict is the sole reason to refuse.
  const bad_case shape_cases[] = {
      {"[2,5]", "[50,50,3,4]", "[2,12,50,50]", "[2,3,50,50]"},  // neither 3 nor 4 values
      {"[1,3]", "[50,50,3,4]", "[1,8,50,50]", "[1,3,50,50]"},   // 8 is not 3 x 4
      {"[1,3]", "[50,40,3,4]", "[1,12,50,50]", "[1,3,50,50]"},  // 40 against 50
      {"[1,3]", "[50,50,2,4]", "[1,12,50,50]", "[1,3,50,50]"},  // anchor count
      {"[1,3]", "[50,50,3,5]", "[1,12,50,50]", "[1,3,50,50]"},  // values per anchor
      {"[1,3]", "[50,50,3,4]", "[1,12,40,50]", "[1,3,50,50]"},  // height
      {"[1,3]", "[50,50,3,4]", "[1,12,50,40]", "[1,3,50,50]"},  // width
      {"[3]", "[50,50,3,4]", "[1,12,50,50]", "[1,3,50,50]"},    // ranks
      {"[1,3]", "[50,3,4]", "[1,12,50,50]", "[1,3,50,50]"},
      {"[1,3]", "[50,50,3,4]", "[1,12,50]", "[1,3,50,50]"},
      {"[1,3]", "[50,50,3,4]", "[1,12,50,50]", "[1,3,50]"},
      {"[2,3]", "[50,50,3,4]", "[1,12,50,50]", "[1,3,50,50]"},  // batch of the image information
      // Batch counts that only the unchecked merges would have noticed.
      {"[2,3]", "...", "...", "[1,3,50,50]"},
      {"[2,3]", "...", "[1,12,50,50]", "..."},
      {"...", "...", "[2,12,50,50]", "[1,3,50,50]"},
  };
  for (const bad_case& c : shape_cases) {
    EXPECT_THROW(make(c.info, c.anchors, c.deltas, c.scores), graph::node_check_error)
        << c.info << " " << c.anchors << " " << c.deltas << " " << c.scores;
  }
  // Starts from a valid record and applies one change, so each refusal below traces back to a
  // single field.
  auto with = [](auto change) {
    proposal_generation_settings s = limits();
    change(s);
    return s;
  };
  // NaN needs its own case because it compares false with any bound, so a check that merely looks
  // for values that are too small would let it through.
  const proposal_generation_settings bad_settings[] = {
      with([](auto& s) { s.float_c = 0.5f; }),
      with([](auto& s) { s.float_c = std::numeric_limits<float>::quiet_NaN(); }),
      with([](auto& s) { s.first_limit = 0; }),
      with([](auto& s) { s.per_image_limit = 0; }),
      with([](auto& s) { s.per_image_limit = -3; }),
  };
  for (const proposal_generation_settings& s : bad_settings) {
    EXPECT_THROW(make("[1,3]", "[50,50,3,4]", "[1,12,50,50]", "[1,3,50,50]", s), graph::node_check_error);
  }
  // The count type may be i32 or i64, as other tests here show; u32 is refused.
  EXPECT_THROW(make("[1,3]", "[50,50,3,4]", "[1,12,50,50]", "[1,3,50,50]", limits(), core::element_type_u32),
               graph::node_check_error);
}

TEST(BatchedProposalGeneration, VisitsCopiesAndLivesBesideTheSingleImageForm) {
  // The limits and the two fields set below differ from the defaults, so an attribute lost on the
  // way would show.
  proposal_generation_settings s = limits(300, 600);
  s.float_a = 2.5f;
  s.flag_a = false;
  auto node = make("[1,3]", "[5,5,1,4]", "[1,4,5,5]", "[1,1,5,5]", s, core::element_type_i32);
  recording_attribute_visitor v;
  EXPECT_TRUE(node->visit_attributes(v));
  std::vector<std::string> names;
  for (const std::string& call : v.calls) {
    if (call.rfind("begin ", 0) == 0) names.push_back(call.substr(6));
  }
  // Stops here if the number differs, since the loop and the lookups below index seven names.
  ASSERT_EQ(names.size(), 7u);
  // Just the length of each name is compared, in visiting order.
  const std::size_t lengths[] = {8, 13, 14, 13, 10, 7, 12};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(names[i].size(), lengths[i]) << names[i];
  // The per-image limit is visited before the first limit.
  EXPECT_EQ(v.ints[names[2]], 300);
  EXPECT_EQ(v.ints[names[3]], 600);
  // 2.5 is exact in binary, so the float field widened to double can be compared without a
  // tolerance.
  EXPECT_EQ(v.doubles[names[0]], 2.5);
  EXPECT_EQ(v.texts[names[6]], "i32");

  // The clone gets a batch of 2, so its row bound is computed again as 2 x 300 = 600 while the
  // settings are carried over.
  auto copy = std::dynamic_pointer_cast<batched_proposal_generation_op>(
      node->clone_on_inputs({in("[2,3]"), in("[5,5,1,4]"), in("[2,4,5,5]"), in("[2,1,5,5]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->settings() == s);
  EXPECT_EQ(copy->count_element_type(), core::element_type_i32);
  EXPECT_EQ(text(copy->output_partial_shape(0)), "[..600,4]");
  EXPECT_THROW(node->clone_on_inputs({in("[2,3]"), in("[5,5,1,4]"), in("[2,4,5,5]")}),
               graph::node_check_error);

  // Defaults of the operation-set form.
  batched_proposal_generation_op empty;
  // A default-constructed node is not validated: its first limit of 0 would be refused by the
  // checks above, so settings must be filled in before validation.
  EXPECT_EQ(empty.settings().first_limit, 0);
  EXPECT_EQ(empty.settings().float_c, 1.0f);
  EXPECT_TRUE(empty.settings().flag_a);
  EXPECT_EQ(empty.count_element_type(), core::element_type_i64);

  // The single-image form is another operation with a record of its own.
  EXPECT_STRNE(batched_proposal_generation_op::type_info().name, proposal_generation_op::type_info().name);
}

}  // namespace
}  // namespace inferium::ops
