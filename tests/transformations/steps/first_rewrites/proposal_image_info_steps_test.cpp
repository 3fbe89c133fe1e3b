/*
 * Builds small graphs in which a proposal reads its image information through a convert and a
 * flattening reshape, then runs the two slice steps on them. A matching graph must end with a
 * strided slice between the reshape and the proposal that keeps the first image's values; for the
 * other graphs the step has to return false. The helper wires input 2 by hand because such a graph
 * can fail validation before the rewrite, so the model is validated only after a step has changed
 * it.
 */
#include "inferium/transformations/steps/first_rewrites/proposal_image_info_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/detection/candidate_box_ops.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "tests/transformations/steps/first_rewrites/first_rewrites_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace first_rewrites_test;
using core::partial_shape_from_text;
using list = std::vector<std::int64_t>;

struct proposal_graph {
  std::shared_ptr<graph::graph_input_node> info;
  std::shared_ptr<ops::shape_reinterpret_op> reshape;
  std::shared_ptr<ops::candidate_box_op> proposal;
  std::shared_ptr<graph::model> m;
};

// proposal(scores, deltas, reshape(convert(info), [-1] or the given target)).
proposal_graph make_proposal(const char* info_shape, bool variant, const list& target = {-1},
                             bool convert = true) {
  proposal_graph g;
  g.info = testing::make_input(partial_shape_from_text(info_shape), core::element_type_f16);
  auto scores = testing::make_input(partial_shape_from_text("[1,18,30,40]"));
  auto deltas = testing::make_input(partial_shape_from_text("[1,36,30,40]"));
  graph::output_port info = g.info->output_port(0);
  // The f16 input becomes f32 ahead of the reshape; without this node the slice step does not
  // match.
  if (convert) info = ops::make_element_type_conversion_op(info, core::element_type_f32)->output_port(0);
  g.reshape = ops::make_shape_reinterpret_op(info, int_vector(target), false);
  ops::candidate_box_attributes a;
  a.boxes_per_image = 10;
  // A model read from a file holds such a graph before its validation, which refuses more than
  // four values: the proposal is built over a placeholder and then re-pointed.
  auto placeholder = testing::make_input(partial_shape_from_text("[3]"));
  g.proposal = ops::make_candidate_box_op(scores->output_port(0), deltas->output_port(0),
                                          placeholder->output_port(0), a, variant);
  // With [2,3] and the target [-1] this input holds six values, so the model cannot be validated
  // until a slice has cut it to three.
  g.proposal->input_port(2).set_source(g.reshape->output_port(0));
  g.m = model_of({g.proposal->output_port(0)}, {scores, deltas, g.info});
  return g;
}

TEST(ProposalImageInfoSlice, SliceKeepsTheFirstImagesValues) {
  struct row {
    const char* shape;
    bool variant;
    // Equals the second dimension of shape: [2,3] flattens to six values, and the range 0 to 3
    // (exclusive) holds those of the first image.
    std::int64_t end;
  };
  // [1,4] gets a slice although 0 to 4 already covers all its values, and the third row shows that
  // this step accepts the variant proposal too.
  for (const row& r : {row{"[2,3]", false, 3}, row{"[1,4]", false, 4}, row{"[2,3]", true, 3}}) {
    auto g = make_proposal(r.shape, r.variant);
    EXPECT_TRUE(run_step<proposal_image_info_slice_step>(g.m)) << r.shape;
    auto slice = std::dynamic_pointer_cast<ops::strided_slice_op>(g.proposal->input_source_node(2));
    ASSERT_NE(slice, nullptr) << r.shape;
    EXPECT_EQ(slice->input_source_node(0), g.reshape) << r.shape;
    EXPECT_EQ(input_values(slice, 1), (list{0})) << r.shape;
    EXPECT_EQ(input_values(slice, 2), (list{r.end})) << r.shape;
    EXPECT_EQ(input_values(slice, 3), (list{1})) << r.shape;
    EXPECT_EQ(slice->begin_mask(), (list{0})) << r.shape;
    EXPECT_EQ(slice->end_mask(), (list{0})) << r.shape;
    EXPECT_EQ(slice->output_partial_shape(0), core::partial_shape_from_lengths({r.end})) << r.shape;
    // The proposal now accepts its input.
    EXPECT_NO_THROW(g.m->validate()) << r.shape;
    // Input 2 no longer reads a reshape: nothing more to do for either step.
    EXPECT_FALSE(run_step<proposal_image_info_slice_step>(g.m)) << r.shape;
    EXPECT_FALSE(run_step<proposal_variant_image_info_slice_step>(g.m)) << r.shape;
  }
}

TEST(ProposalImageInfoSlice, VariantStepMatchesOnlyTheVariant) {
  auto first = make_proposal("[2,3]", false);
  // The other step does rewrite this same plain graph, so only the variant step tells the two
  // kinds of proposal apart.
  EXPECT_FALSE(run_step<proposal_variant_image_info_slice_step>(first.m));
  auto variant = make_proposal("[2,3]", true);
  EXPECT_TRUE(run_step<proposal_variant_image_info_slice_step>(variant.m));
}

TEST(ProposalImageInfoSlice, LeavesOtherInputs) {
  // Five values per image, an unknown number per image and a rank-3 input each rule the rewrite
  // out; [2,?] gives no number for the slice's end.
  for (const char* shape : {"[2,5]", "[2,?]", "[1,2,3]"}) {
    auto g = make_proposal(shape, false);
    EXPECT_FALSE(run_step<proposal_image_info_slice_step>(g.m)) << shape;
    EXPECT_EQ(g.proposal->input_source_node(2), g.reshape) << shape;
  }
  // A rank-2 reshape; no conversion.
  auto rank_two = make_proposal("[1,3]", false, {1, 3});
  EXPECT_FALSE(run_step<proposal_image_info_slice_step>(rank_two.m));
  // Differs from the accepted [2,3] graph only by the absent convert.
  auto unconverted = make_proposal("[2,3]", false, {-1}, false);
  EXPECT_FALSE(run_step<proposal_image_info_slice_step>(unconverted.m));
}

}  // namespace
}  // namespace inferium::transformations
