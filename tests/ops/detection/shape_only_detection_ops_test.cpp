// Shape rules of operation classes without host evaluation: adaptive pooling, offset region
// pooling, the per-channel-vectors pair and the element-wise index.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/detection/offset_region_pooling_op.hpp"
#include "inferium/ops/indexing/elementwise_index_op.hpp"
#include "inferium/ops/normalization/per_channel_vectors_ops.hpp"
#include "inferium/ops/pooling/adaptive_pool_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
graph::output_port in(const char* s, core::element_type t = core::element_type_f32) {
  return input_of(t, ps(s));
}
std::string shape_text(const graph::node_ptr& n, std::uint64_t i = 0) {
  return core::partial_shape_to_text(n->output_partial_shape(i));
}
// Feeds known values into shape inference. A plain input made by in("[2]") reveals how many sizes
// there are but not what they are, and the tests rely on that difference.
graph::output_port i64_constant(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

TEST(AdaptivePoolOps, ShapeRules) {
  // The two constant sizes replace the spatial dimensions 32 x 32, while batch and channels are
  // kept. Values and indices have the same shape, and the index type is i64 unless another is
  // given.
  auto with_indices =
      std::make_shared<adaptive_pool_with_indices_op>(in("[2,16,32,32]"), i64_constant({7, 5}));
  EXPECT_EQ(shape_text(with_indices, 0), "[2,16,7,5]");
  EXPECT_EQ(shape_text(with_indices, 1), "[2,16,7,5]");
  EXPECT_EQ(with_indices->output_element_type(1), core::element_type_i64);
  // The sizes are not constant here, so just their count is known: the rank and the first two
  // dimensions hold and both spatial dimensions become unknown.
  EXPECT_EQ(
      shape_text(std::make_shared<adaptive_pool_op>(in("[2,16,32,32]"), in("[2]", core::element_type_i64))),
      "[2,16,?,?]");
  // With data of unknown rank there is nothing to compare the five sizes with, so the node is
  // accepted and the output rank stays open.
  EXPECT_EQ(shape_text(std::make_shared<adaptive_pool_op>(in("..."), in("[5]", core::element_type_i64))),
            "...");
  // Two dimensions leave nothing to pool after batch and channels, and six are beyond the
  // supported rank.
  for (const char* bad : {"[2,16]", "[1,2,3,4,5,6]"}) {
    EXPECT_THROW(std::make_shared<adaptive_pool_op>(in(bad), in("[2]", core::element_type_i64)),
                 graph::node_check_error);
  }
  // Rank 4 has two spatial dimensions, so three sizes are refused. The next case repeats this with
  // constant values, and the one after it shows that a scalar does not count as a list of sizes.
  EXPECT_THROW(std::make_shared<adaptive_pool_op>(in("[2,16,32,32]"), in("[3]", core::element_type_i64)),
               graph::node_check_error);
  EXPECT_THROW(std::make_shared<adaptive_pool_op>(in("[2,16,32,32]"), i64_constant({7, 5, 3})),
               graph::node_check_error);
  EXPECT_THROW(std::make_shared<adaptive_pool_op>(in("[2,16,32,32]"), in("[]", core::element_type_i64)),
               graph::node_check_error);
  // Being an integer type is not enough for the indices: u8 and i16 are refused, while i32 is
  // accepted just below.
  for (core::element_type t : {core::element_type_u8, core::element_type_i16}) {
    EXPECT_THROW(std::make_shared<adaptive_pool_with_indices_op>(in("[2,16,32,32]"), i64_constant({7, 5}), t),
                 graph::node_check_error);
  }
  EXPECT_NO_THROW(std::make_shared<adaptive_pool_with_indices_op>(in("[2,16,32,32]"), i64_constant({7, 5}),
                                                                  core::element_type_i32));
  recording_attribute_visitor v;
  with_indices->visit_attributes(v);
  EXPECT_EQ(v.texts["index_element_type"], "i64");
}

TEST(OffsetRegionPoolingOp, ShapeRules) {
  // The attributes fit the 392 channels of the map: 8 output channels times 7 * 7 cells.
  offset_region_pooling_attributes a;
  a.output_channels = 8;
  a.group_size = 7;
  auto node = std::make_shared<offset_region_pooling_op>(in("[1,392,38,63]"), in("[300,5]"), a);
  EXPECT_EQ(shape_text(node), "[300,8,7,7]");
  EXPECT_EQ(shape_text(std::make_shared<offset_region_pooling_op>(in("[1,392,38,63]"), in("..."), a)),
            "[?,8,7,7]");
  // The third input is optional. When present it must have four dimensions, which is why "[2,7]"
  // is refused further down, and it does not change the output shape.
  EXPECT_EQ(
      shape_text(std::make_shared<offset_region_pooling_op>(in("..."), in("[?,5]"), in("[1,2,7,7]"), a)),
      "[?,8,7,7]");
  EXPECT_THROW(std::make_shared<offset_region_pooling_op>(in("[392,38,63]"), in("[300,5]"), a),
               graph::node_check_error);
  EXPECT_THROW(std::make_shared<offset_region_pooling_op>(in("[1,392,38,63]"), in("[1,300,5]"), a),
               graph::node_check_error);
  EXPECT_THROW(std::make_shared<offset_region_pooling_op>(in("[1,392,38,63]"), in("[300,5]"), in("[2,7]"), a),
               graph::node_check_error);
  offset_region_pooling_attributes zero = a;
  zero.group_size = 0;
  EXPECT_THROW(std::make_shared<offset_region_pooling_op>(in("[1,392,38,63]"), in("[300,5]"), zero),
               graph::node_check_error);
  // Starts again from the valid attributes, so that the output channel count is the one zero value
  // and the earlier group size of 0 cannot cause the failure.
  zero = a;
  zero.output_channels = 0;
  EXPECT_THROW(std::make_shared<offset_region_pooling_op>(in("[1,392,38,63]"), in("[300,5]"), zero),
               graph::node_check_error);
  // One input is too few to rebuild the node. The test accepts any standard exception, so it fixes
  // that the call fails and not which error it raises.
  EXPECT_THROW(node->clone_on_inputs({in("[1,392,38,63]")}), std::exception);
  EXPECT_EQ(offset_region_pooling_op().attributes().mode.size(), 19u);
}

TEST(PerChannelVectorsOps, ShapeAndTypeRules) {
  // Builds a node whose four vectors all have shape a except the second, which has shape b. A test
  // can so make a single vector disagree with the others. vt applies to the vectors, while the
  // data stays f32.
  auto v5 = [](const char* data, const char* a, const char* b, double eps = 1e-5,
               core::element_type vt = core::element_type_f32) {
    return std::make_shared<per_channel_vectors_op_v5>(in(data), in(a, vt), in(b, vt), in(a, vt), in(a, vt),
                                                       eps);
  };
  EXPECT_EQ(shape_text(v5("[2,3,4,4]", "[3]", "[3]")), "[2,3,4,4]");
  // The channel count is merged from all inputs: data and three vectors leave it open, one vector
  // says 4, and the output becomes [2,4,5].
  EXPECT_EQ(shape_text(v5("[2,?,5]", "[?]", "[4]")), "[2,4,5]");
  // A dimension may be a range. All vectors agree on 12, but 12 lies outside 1..10, so the merge
  // with the data fails.
  EXPECT_THROW(v5("[2,1..10,5]", "[12]", "[12]"), graph::node_check_error);
  // Data of rank 1 has no channel dimension that the vectors could match.
  EXPECT_THROW(v5("[2]", "[2]", "[2]"), graph::node_check_error);
  EXPECT_EQ(shape_text(v5("...", "[3]", "[3]")), "...");
  EXPECT_THROW(v5("[2,3,4]", "[3,1]", "[3,1]"), graph::node_check_error);
  EXPECT_THROW(v5("[2,3,4]", "[3]", "[4]"), graph::node_check_error);
  // All shapes agree on 0 here, so this refusal comes from a separate rule that the channel count
  // must not be zero.
  EXPECT_THROW(v5("[2,0,4]", "[0]", "[0]"), graph::node_check_error);
  EXPECT_THROW(v5("[2,3,4]", "[3]", "[3]", -1e-9), graph::node_check_error);
  // NaN is neither below nor above zero, so a test for epsilon < 0 alone would accept it. Zero
  // itself is allowed, as the next case shows.
  EXPECT_THROW(v5("[2,3,4]", "[3]", "[3]", std::nan("")), graph::node_check_error);
  EXPECT_NO_THROW(v5("[2,3,4]", "[3]", "[3]", 0.0));
  // Every input is i32, so there is no mismatch; integer types are refused as such.
  EXPECT_THROW(std::make_shared<per_channel_vectors_op_v5>(
                   in("[2,3]", core::element_type_i32), in("[3]", core::element_type_i32),
                   in("[3]", core::element_type_i32), in("[3]", core::element_type_i32),
                   in("[3]", core::element_type_i32), 0.0),
               graph::node_check_error);
  // The reverse case: both types are floating-point, but the data and the vectors differ.
  EXPECT_THROW(std::make_shared<per_channel_vectors_op_v5>(in("[2,3]", core::element_type_f16), in("[3]"),
                                                           in("[3]"), in("[3]"), in("[3]"), 0.0),
               graph::node_check_error);
  // The first version keeps the data as its third input, also in copies.
  graph::output_port data = in("[2,3,4]");
  auto v1 =
      std::make_shared<per_channel_vectors_op_v1>(data, in("[3]"), in("[3]"), in("[3]"), in("[3]"), 0.5);
  // The constructor takes the data first, yet the node stores it at input 2. Code that reads
  // inputs by position has to follow the stored order.
  EXPECT_EQ(v1->input_source(2).node(), data.node());
  graph::output_port other = in("[5,3,2]");
  // Copies receive their inputs in stored order, with the data third. If they were passed on in
  // constructor order, a vector of shape [3] would be taken for the data; the distinct shape
  // [5,3,2] makes such a mix-up visible in the output.
  auto copy = v1->clone_on_inputs({in("[3]"), in("[3]"), other, in("[3]"), in("[3]")});
  EXPECT_EQ(copy->input_source(2).node(), other.node());
  EXPECT_EQ(shape_text(copy), "[5,3,2]");
  recording_attribute_visitor v;
  v1->visit_attributes(v);
  EXPECT_EQ(v.doubles["epsilon"], 0.5);
}

TEST(ElementwiseIndexOp, ShapeAndTypeRules) {
  // The output has the shape of the first input and the requested integer type; the five entries
  // of the second input do not influence it.
  auto node = make_elementwise_index_op(in("[2,3]"), in("[5]"), core::element_type_i64, true);
  EXPECT_EQ(shape_text(node), "[2,3]");
  EXPECT_EQ(node->output_element_type(0), core::element_type_i64);
  // The second input must have one dimension. An unknown rank passes in the next case, since it
  // may still turn out to be one.
  EXPECT_THROW(make_elementwise_index_op(in("[2,3]"), in("[2,2]"), core::element_type_i64, true),
               graph::node_check_error);
  EXPECT_NO_THROW(make_elementwise_index_op(in("[2,3]"), in("..."), core::element_type_i32, true));
  EXPECT_THROW(make_elementwise_index_op(in("[2,3]"), in("[5]"), core::element_type_f32, true),
               graph::node_check_error);
  EXPECT_THROW(make_elementwise_index_op(in("[2,3]", core::element_type_boolean), in("[5]"),
                                         core::element_type_i64, true),
               graph::node_check_error);
  // An open dimension in the first input leaves the output open, so that input is flagged. The
  // fully known node built at the start of the test serves as the counterexample.
  auto open = make_elementwise_index_op(in("[2,?]"), in("[5]"), core::element_type_i64, false);
  EXPECT_TRUE(open->input_entry_for_write(0).flag_a);
  EXPECT_FALSE(node->input_entry_for_write(0).flag_a);
  recording_attribute_visitor v;
  open->visit_attributes(v);
  EXPECT_EQ(v.texts["output_type"], "i64");
  // The visitor also logs the end of each visit, so this last entry shows that the boolean
  // attribute is visited after the output type. Reordering the attributes would break it.
  EXPECT_EQ(v.calls.back(), "end with_right_bound");
}

}  // namespace
}  // namespace inferium::ops
