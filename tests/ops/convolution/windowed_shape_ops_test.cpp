// Shape rules of the windowed operations without host evaluation: image patches, sliding block
// fold, the pad-value convolution and the offset convolutions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/convolution/image_patches_op.hpp"
#include "inferium/ops/convolution/offset_convolution_ops.hpp"
#include "inferium/ops/convolution/pad_value_convolution_op.hpp"
#include "inferium/ops/convolution/sliding_block_fold_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The text form covers open shapes too: "?" is an unknown length, "4..10" a range, and "..." a
// shape whose rank itself is unknown.
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
// Builds an input with a type and a shape but no value, so shape inference cannot read numbers
// from it. That is what separates it from i64_constant when it stands for a size.
graph::output_port in(const char* s, core::element_type t = core::element_type_f32) {
  return input_of(t, ps(s));
}
std::string shape_text(const graph::node_ptr& n) {
  return core::partial_shape_to_text(n->output_partial_shape(0));
}
// One-dimensional constant whose values shape inference can read, so the operation under test can
// compute lengths from them.
graph::output_port i64_constant(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

// ---- image patches ----

TEST(ImagePatchesOp, ShapeRules) {
  // The three lists are window sizes, strides and rates, in that order, each with height before
  // width.
  auto make = [](const char* s, stride_list sizes, stride_list strides, stride_list rates,
                 padding_mode mode) {
    return std::make_shared<image_patches_op>(in(s), sizes, strides, rates, mode);
  };
  // Each spatial length is (10 - 3) / 5 + 1 = 2, and the depth is 3 channels x 3 x 3 window
  // elements = 27.
  EXPECT_EQ(shape_text(make("[1,3,10,10]", {3, 3}, {5, 5}, {1, 1}, padding_mode::valid)), "[1,27,2,2]");
  // With same padding the window and the rate drop out of the spatial length, which is 10 / 3
  // rounded up = 4. The depth is 3 x 2 x 2 = 12.
  EXPECT_EQ(shape_text(make("[1,3,10,10]", {2, 2}, {3, 3}, {2, 2}, padding_mode::same_upper)), "[1,12,4,4]");
  EXPECT_EQ(shape_text(make("[?,3,?,10]", {3, 3}, {5, 5}, {1, 1}, padding_mode::valid)), "[?,27,?,2]");
  // The two ends of a range go through the formula separately: (4 - 3) / 5 + 1 = 1 and (10 - 3) /
  // 5 + 1 = 2.
  EXPECT_EQ(shape_text(make("[1,3,4..10,10]", {3, 3}, {5, 5}, {1, 1}, padding_mode::valid)), "[1,27,1..2,2]");
  // An input of unknown rank still gives an output of rank four, because the operation accepts no
  // other rank. In this case flag_a is also set on the input entry.
  auto open = make("...", {3, 3}, {5, 5}, {1, 1}, padding_mode::valid);
  EXPECT_EQ(shape_text(open), "[?,?,?,?]");
  EXPECT_TRUE(open->input_entry_for_write(0).flag_a);
  // The constructor has no parameter for pad amounts, so explicit padding is refused, and so is
  // the value made by the cast.
  for (padding_mode bad : {padding_mode::explicit_pads, static_cast<padding_mode>(4)}) {
    EXPECT_THROW(make("[1,3,10,10]", {3, 3}, {5, 5}, {1, 1}, bad), graph::node_check_error);
  }
  // A zero is refused in the strides as well as in the rates, and one bad axis is enough. The
  // third case gives a size list with one entry for two spatial axes.
  EXPECT_THROW(make("[1,3,10,10]", {3, 3}, {0, 5}, {1, 1}, padding_mode::valid), graph::node_check_error);
  EXPECT_THROW(make("[1,3,10,10]", {3, 3}, {5, 5}, {1, 0}, padding_mode::valid), graph::node_check_error);
  EXPECT_THROW(make("[1,3,10,10]", {3}, {5, 5}, {1, 1}, padding_mode::valid), graph::node_check_error);
  // A window of no element would wrap (size - 1) around: refused.
  EXPECT_THROW(make("[1,3,10,10]", {0, 3}, {5, 5}, {1, 1}, padding_mode::valid), graph::node_check_error);
  // The rank must be exactly four: one axis fewer and one axis more are both refused.
  EXPECT_THROW(make("[3,10,10]", {3, 3}, {5, 5}, {1, 1}, padding_mode::valid), graph::node_check_error);
  EXPECT_THROW(make("[1,1,3,10,10]", {3, 3}, {5, 5}, {1, 1}, padding_mode::valid), graph::node_check_error);
}

// ---- sliding block fold ----

TEST(SlidingBlockFoldOp, ShapeRules) {
  // The ones serve as dilations and the zeros as the pads on both sides, so the cases below differ
  // just in columns, sizes and strides.
  const std::vector<std::int64_t> ones{1, 1}, zeros{0, 0};
  auto make = [&](const char* columns, graph::output_port size, graph::output_port block,
                  std::vector<std::int64_t> strides = {1, 1}) {
    return make_sliding_block_fold_op(in(columns), size, block, strides, ones, zeros, zeros);
  };
  // A 2 x 2 block divides the 12 rows into 12 / 4 = 3 channels. It fits (4 - 2) + 1 = 3 positions
  // per axis, and 3 x 3 = 9 matches the last dimension.
  EXPECT_EQ(shape_text(make("[2,12,9]", i64_constant({4, 4}), i64_constant({2, 2}))), "[2,3,4,4]");
  // Without a batch axis the same numbers give an output of rank three.
  EXPECT_EQ(shape_text(make("[12,9]", i64_constant({4, 4}), i64_constant({2, 2}))), "[3,4,4]");
  // When the sizes are not constants the batch and the rank are still known, but the channel count
  // needs the block and the spatial lengths need the output size, so all three stay open.
  EXPECT_EQ(
      shape_text(make("[2,12,9]", in("[2]", core::element_type_i64), in("[2]", core::element_type_i64))),
      "[2,?,?,?]");
  // Columns may have rank two or three, so an unknown rank leaves the output rank open even though
  // both sizes are constant.
  EXPECT_EQ(shape_text(make("...", i64_constant({4, 4}), i64_constant({2, 2}))), "...");
  EXPECT_THROW(make("[2,10,9]", i64_constant({4, 4}), i64_constant({2, 2})),
               graph::node_check_error);  // 10 % 4
  EXPECT_THROW(make("[2,12,8]", i64_constant({4, 4}), i64_constant({2, 2})),
               graph::node_check_error);  // L = 9
  // Columns of rank four, an output size of three values and a block size that is not
  // one-dimensional are each refused.
  EXPECT_THROW(make("[1,2,12,9]", i64_constant({4, 4}), i64_constant({2, 2})), graph::node_check_error);
  EXPECT_THROW(make("[2,12,9]", i64_constant({4, 4, 4}), i64_constant({2, 2})), graph::node_check_error);
  EXPECT_THROW(make("[2,12,9]", i64_constant({4, 4}), in("[2,1]", core::element_type_i64)),
               graph::node_check_error);
  // The two size inputs must agree in type: i32 beside i64 is refused. The next case shows that
  // agreeing is not enough, since both are f32 there.
  EXPECT_THROW(make_sliding_block_fold_op(in("[2,12,9]"), in("[2]", core::element_type_i32),
                                          in("[2]", core::element_type_i64), ones, ones, zeros, zeros),
               graph::node_check_error);
  EXPECT_THROW(make_sliding_block_fold_op(in("[2,12,9]"), in("[2]"), in("[2]"), ones, ones, zeros, zeros),
               graph::node_check_error);
  // Lists of another length, a zero stride and a zero block are refused rather than read past or
  // divided by.
  EXPECT_THROW(make("[2,12,9]", i64_constant({4, 4}), i64_constant({2, 2}), {1}), graph::node_check_error);
  EXPECT_THROW(make("[2,12,9]", i64_constant({4, 4}), i64_constant({2, 2}), {0, 1}), graph::node_check_error);
  EXPECT_THROW(make("[2,12,9]", i64_constant({4, 4}), i64_constant({0, 2})), graph::node_check_error);
  // A block larger than the padded size fits no position.
  EXPECT_THROW(make("[2,50,9]", i64_constant({4, 4}), i64_constant({5, 5})), graph::node_check_error);
  // With no position to fit, a column count of zero is consistent and accepted. The channels are
  // 50 / (5 x 5) = 2.
  EXPECT_EQ(shape_text(make("[2,50,0]", i64_constant({4, 4}), i64_constant({5, 5}))), "[2,2,4,4]");
}

// ---- pad-value convolution ----

TEST(PadValueConvolutionOp, ShapeRulesAndMode) {
  // One pad list serves as both begin and end, and one element type serves both data and filter,
  // so a single argument changes the pair.
  auto make = [](const char* data, const char* filter, stride_list strides = {1, 1},
                 padding_list pads = {0, 0}, core::element_type t = core::element_type_f32) {
    return std::make_shared<pad_value_convolution_op>(in(data, t), in(filter, t), strides, pads, pads,
                                                      stride_list{1, 1}, convolution_mode::xnor_popcount,
                                                      1.0f);
  };
  // Each spatial length is 10 - 3 + 1 = 8, and the channel count comes from the 8 filters.
  EXPECT_EQ(shape_text(make("[1,3,10,10]", "[8,3,3,3]")), "[1,8,8,8]");
  // Empty strides and pads are filled in to one entry per spatial axis: ones for the strides,
  // zeros for the pads.
  auto defaults = make("[1,3,10,10]", "[8,3,3,3]", {}, {});
  EXPECT_EQ(defaults->strides(), (stride_list{1, 1}));
  EXPECT_EQ(defaults->padding_begin(), (padding_list{0, 0}));
  // The data has 4 channels while each filter expects 3.
  EXPECT_THROW(make("[1,4,10,10]", "[8,3,3,3]"), graph::node_check_error);
  EXPECT_THROW(make("[1,3,10,10,10]", "[8,3,3,3,3]", {1, 1, 1}, {0, 0, 0}), graph::node_check_error);
  EXPECT_EQ(shape_text(make("...", "...")), "...");
  // Boolean is refused as the element type although the mode works on bits, while u8 is accepted.
  EXPECT_THROW(make("[1,3,10,10]", "[8,3,3,3]", {1, 1}, {0, 0}, core::element_type_boolean),
               graph::node_check_error);
  EXPECT_NO_THROW(make("[1,3,10,10]", "[8,3,3,3]", {1, 1}, {0, 0}, core::element_type_u8));
  // The lookup ignores letter case but needs the whole name. A failed lookup throws general_error.
  EXPECT_EQ(convolution_mode_from_name("XNOR-POPCOUNT"), convolution_mode::xnor_popcount);
  EXPECT_THROW(convolution_mode_from_name("xnor"), core::general_error);
  EXPECT_EQ(convolution_mode_enum_table().type_name().size(), 48u);
  // The recorder logs an entry of the form "begin <key>" for each attribute. Keeping the rest of
  // those entries gives the keys in visiting order, which the comparison below pins down.
  recording_attribute_visitor v;
  defaults->visit_attributes(v);
  std::vector<std::string> keys;
  for (const std::string& c : v.calls) {
    if (c.rfind("begin ", 0) == 0) keys.push_back(c.substr(6));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"strides", "pads_begin", "pads_end", "dilations", "mode",
                                            "pad_value", "auto_pad"}));
  EXPECT_EQ(v.texts["mode"], "xnor-popcount");
  EXPECT_EQ(v.doubles["pad_value"], 1.0);
}

// ---- offset convolution ----

graph::node_ptr offset_v1(const char* data, const char* offsets, const char* filters, std::int64_t groups = 1,
                          std::int64_t offset_groups = 1, stride_list strides = {1, 1}) {
  // Pads are zero and dilations one in each case, so a 3 x 3 filter over 10 x 10 data gives 8 x 8.
  return make_offset_convolution_op_v1(in(data), in(offsets), in(filters), strides, {0, 0}, {0, 0}, {1, 1},
                                       padding_mode::explicit_pads, groups, offset_groups);
}

TEST(OffsetConvolutionOps, ShapeRules) {
  // The offsets need two values per filter element, 2 x 3 x 3 = 18 channels for one offset group,
  // and the spatial lengths of the output, 8 x 8. Sixteen channels are therefore refused next.
  EXPECT_EQ(shape_text(offset_v1("[1,4,10,10]", "[1,18,8,8]", "[8,4,3,3]")), "[1,8,8,8]");
  EXPECT_THROW(offset_v1("[1,4,10,10]", "[1,16,8,8]", "[8,4,3,3]"), graph::node_check_error);
  // With two groups each filter sees 4 / 2 = 2 channels. Five data channels do not match 2 x 2 and
  // are refused.
  EXPECT_NO_THROW(offset_v1("[1,4,10,10]", "[1,18,8,8]", "[8,2,3,3]", 2));
  EXPECT_THROW(offset_v1("[1,5,10,10]", "[1,18,8,8]", "[8,2,3,3]", 2), graph::node_check_error);
  // Zero groups pass while the shapes are all unknown. With known shapes the same zero is refused
  // further down.
  EXPECT_EQ(shape_text(offset_v1("...", "...", "...", 0, 0)), "...");
  // The rank of the offsets alone tells that there are two spatial axes, which is enough to fill
  // in the empty strides.
  auto only_offsets =
      std::dynamic_pointer_cast<offset_convolution_op_v1>(offset_v1("...", "[1,18,8,8]", "...", 1, 1, {}));
  EXPECT_EQ(only_offsets->strides(), (stride_list{1, 1}));
  EXPECT_THROW(offset_v1("[1,4,10,10,1]", "[1,18,8,8]", "[8,4,3,3]"), graph::node_check_error);
  // The offsets must also share the batch of the data and match the output in height: 2 against 1,
  // then 7 against 8.
  EXPECT_THROW(offset_v1("[1,4,10,10]", "[2,18,8,8]", "[8,4,3,3]"), graph::node_check_error);
  EXPECT_THROW(offset_v1("[1,4,10,10]", "[1,18,7,8]", "[8,4,3,3]"), graph::node_check_error);
  EXPECT_THROW(offset_v1("[1,4,10,10]", "[1,18,8,8]", "[8,4,3,3]", 0), graph::node_check_error);
  // The mask is the fourth input, and the last argument is the flag that the visitor and clone
  // checks read back.
  auto v8 = [](const char* mask) {
    return std::make_shared<offset_convolution_op_v8>(
        in("[1,4,10,10]"), in("[1,18,8,8]"), in("[8,4,3,3]"), in(mask), stride_list{1, 1}, padding_list{},
        padding_list{}, stride_list{1, 1}, padding_mode::explicit_pads, 1, 1, true);
  };
  // The mask holds one value per filter element, 3 x 3 = 9 channels, half of the 18 offsets, over
  // the same 8 x 8 positions.
  auto masked = v8("[1,9,8,8]");
  EXPECT_EQ(shape_text(masked), "[1,8,8,8]");
  EXPECT_EQ(masked->padding_begin(), (padding_list{0, 0}));
  EXPECT_THROW(v8("[1,9,7,8]"), graph::node_check_error);
  EXPECT_THROW(v8("[1,8,8,8]"), graph::node_check_error);
  recording_attribute_visitor v;
  masked->visit_attributes(v);
  // The flag is visited ahead of the other attributes, so moving it changes the recorded order.
  EXPECT_EQ(v.calls.front(), "begin bilinear_interpolation_pad");
  EXPECT_EQ(v.ints["deformable_group"], 1);
  // The count is asserted first because operator[] would insert a false entry for a missing key.
  ASSERT_EQ(v.bools.count("bilinear_interpolation_pad"), 1u);
  EXPECT_TRUE(v.bools["bilinear_interpolation_pad"]);
  auto copy =
      masked->clone_on_inputs({in("[1,4,10,10]"), in("[1,18,8,8]"), in("[8,4,3,3]"), in("[1,9,8,8]")});
  EXPECT_EQ(copy->input_count(), 4u);
  EXPECT_TRUE(std::dynamic_pointer_cast<offset_convolution_op_v8>(copy)->flag());
  // The mask may be left out. A clone then takes three inputs and must not gain a fourth.
  auto unmasked = std::make_shared<offset_convolution_op_v8>(
      in("[1,4,10,10]"), in("[1,18,8,8]"), in("[8,4,3,3]"), stride_list{1, 1}, padding_list{}, padding_list{},
      stride_list{1, 1}, padding_mode::explicit_pads, 1, 1, false);
  EXPECT_EQ(unmasked->clone_on_inputs({in("[1,4,10,10]"), in("[1,18,8,8]"), in("[8,4,3,3]")})->input_count(),
            3u);
  // The flag reads back as stored and takes a new value through the visitor.
  recording_attribute_visitor flags;
  // The recorder logs the stored false and then hands back true, so the logged value and the
  // node's flag differ afterwards.
  flags.store_bools["bilinear_interpolation_pad"] = true;
  unmasked->visit_attributes(flags);
  EXPECT_FALSE(flags.bools.at("bilinear_interpolation_pad"));
  EXPECT_TRUE(unmasked->flag());
  EXPECT_THROW(masked->clone_on_inputs({in("[1,4,10,10]"), in("[1,18,8,8]")}), std::exception);
}

}  // namespace
}  // namespace inferium::ops
