/*
 * Checks the region pooling operators on three levels: shared input checks run on a bare node,
 * shape and type rules applied while a node is built, and values computed by the host kernel on
 * tiny tensors. The shape tests build their inputs with in() and read the inferred output back as
 * text, so a broken rule shows up as graph::node_check_error or as a different string. The kernel
 * tests mostly go through pool(), which allocates an output of the shape the settings call for,
 * runs the kernel and returns the values. Faults in run-time data surface there as
 * core::general_error instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "inferium/core/float16.hpp"
#include "inferium/ops/detection/grouped_region_pooling_op.hpp"
#include "inferium/ops/detection/region_pooling_checks.hpp"
#include "inferium/ops/detection/region_pooling_ops.hpp"
#include "inferium/ops/detection/sized_region_pooling_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The element type defaults to f32, so a case names a type just where the type is what it tests.
// In the shape text, "..." leaves even the rank open and "?" leaves one dimension open.
graph::output_port in(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}
std::string shape_text(const graph::node_ptr& n) {
  return core::partial_shape_to_text(n->output_partial_shape(0));
}
// Reads the flag through the write accessor, which is why the node is taken by non-const
// reference. The tests expect it to be true on inputs whose shape is not fully known.
bool flag_a(graph::node_base& n, std::uint64_t i) { return n.input_entry_for_write(i).flag_a; }

// ---- shared checks ----

TEST(RegionPoolingChecks, FeatureBoxAndScaleRules) {
  // A default-built node is enough here, because the shape or the scale under test is handed to
  // each check as an argument.
  auto node = std::make_shared<region_pooling_op>();
  // Unknown ranks and dimensions have to pass: a partial shape is refused when its known part
  // contradicts the rule, not when it is merely incomplete.
  for (const char* ok : {"[1,8,7,7]", "...", "[?,?,?,?]"}) {
    EXPECT_NO_THROW(region_pooling_check_feature_input(*node, core::partial_shape_from_text(ok))) << ok;
  }
  EXPECT_THROW(region_pooling_check_feature_input(*node, core::partial_shape_from_text("[8,7,7]")),
               graph::node_check_error);
  for (const char* ok : {"[10,5]", "[?,5]", "[10,?]", "..."}) {
    EXPECT_NO_THROW(region_pooling_check_box_input(*node, core::partial_shape_from_text(ok))) << ok;
  }
  // This check wants two dimensions with five values per row. region_pooling_op, tested further
  // down, takes rows of four, so the two rules must not be merged.
  for (const char* bad : {"[10,4]", "[10,5,1]"}) {
    EXPECT_THROW(region_pooling_check_box_input(*node, core::partial_shape_from_text(bad)),
                 graph::node_check_error)
        << bad;
  }
  for (float ok : {0.0625f, 1.0f}) EXPECT_NO_THROW(region_pooling_check_scale(*node, ok));
  // The values cover different ways past a simple comparison. NaN compares false with everything,
  // so a test such as scale <= 0 would let it through; infinity is positive; and denorm_min is
  // positive and finite, so its refusal needs a rule of its own.
  for (float bad : {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf(""),
                    std::numeric_limits<float>::denorm_min()}) {
    EXPECT_THROW(region_pooling_check_scale(*node, bad), graph::node_check_error) << bad;
  }
}

// ---- grouped region pooling ----

TEST(GroupedRegionPoolingOp, ChannelGroupsFollowTheMode) {
  // In average mode the map needs one channel per output channel and output cell: 8 * 7 * 7 = 392.
  // The box count of 100 becomes the first output dimension.
  auto cell =
      make_grouped_region_pooling_op(in("[1,392,14,14]"), in("[100,5]"), 8, 7, 0.0625f, 0, 0, "average");
  EXPECT_EQ(shape_text(cell), "[100,8,7,7]");
  // Per bin: 8 x 2 x 3 channels, whatever the output size.
  EXPECT_NO_THROW(
      make_grouped_region_pooling_op(in("[1,48,14,14]"), in("[100,5]"), 8, 5, 1.0f, 2, 3, "bilinear"));
  // One channel more than 8 * 2 * 3 = 48 is enough to fail, so the match is exact and not a
  // minimum.
  EXPECT_THROW(
      make_grouped_region_pooling_op(in("[1,49,14,14]"), in("[100,5]"), 8, 5, 1.0f, 2, 3, "bilinear"),
      graph::node_check_error);
  // With both ranks unknown, just the box count stays open, since channels and output size come
  // from the attributes.
  EXPECT_EQ(shape_text(make_grouped_region_pooling_op(in("..."), in("..."), 8, 7, 1.0f, 0, 0, "average")),
            "[?,8,7,7]");
  // One refused combination of arguments. The loop below fixes the rest: 8 output channels, scale
  // 1.0 and a second bin count of 3.
  struct bad_case {
    const char *feature, *boxes;
    std::uint64_t size;
    std::int32_t bins_1;
    const char* mode;
    core::element_type type;
  };
  // In the second row the channel rule alone would not object, because 8 * 0 * 0 = 0 equals the
  // map's 0 channels, so a size of 0 must be refused in its own right. The third row does the same
  // for bilinear mode, where 48 = 8 * 2 * 3 holds and the size takes no part in the product.
  const bad_case cases[] = {
      {"[1,48,14,14]", "[100,5]", 5, 0, "bilinear", core::element_type_f32},  // no bins per row
      {"[1,0,14,14]", "[100,5]", 0, 1, "average", core::element_type_f32},    // output size 0
      {"[1,48,14,14]", "[100,5]", 0, 2, "bilinear", core::element_type_f32},
      {"[1,392,14,14]", "[100,5]", 7, 0, "Average", core::element_type_f32},  // letter case matters
      {"[1,392,14,14]", "[100,4]", 7, 0, "average", core::element_type_f32},
      {"[1,392,14,14]", "[100,5]", 7, 0, "average", core::element_type_i32},
  };
  for (const bad_case& c : cases) {
    // Both inputs get the same type, so the i32 row fails because integers are not accepted and
    // not because the two types differ.
    EXPECT_THROW(make_grouped_region_pooling_op(in(c.feature, c.type), in(c.boxes, c.type), 8, c.size, 1.0f,
                                                c.bins_1, 3, c.mode),
                 graph::node_check_error)
        << c.feature << " " << c.mode;
  }
  // Bins of zero pass where the mode does not use them.
  EXPECT_NO_THROW(
      make_grouped_region_pooling_op(in("[1,392,14,14]"), in("[100,5]"), 8, 7, 1.0f, 0, 0, "average"));
  // Attribute products that leave 64 bits are refused, not wrapped.
  EXPECT_THROW(make_grouped_region_pooling_op(in("[1,8,14,14]"), in("[100,5]"), std::uint64_t{1} << 62, 7,
                                              1.0f, 0, 0, "average"),
               graph::node_check_error);
}

// ---- sized region pooling ----

TEST(SizedRegionPoolingOp, ShapeAndAttributeRules) {
  // The output takes its box count from the boxes, its channels from the map and its last two
  // dimensions from the size list. The map's own 38 x 50 extent does not appear in it.
  auto node = make_sized_region_pooling_op(in("[1,256,38,50]"), in("[100,5]"), {7, 7}, 0.0625f, "max");
  EXPECT_EQ(shape_text(node), "[100,256,7,7]");
  EXPECT_EQ(
      shape_text(make_sized_region_pooling_op(in("[1,256,38,50]"), in("..."), {7, 7}, 1.0f, "bilinear")),
      "[?,256,7,7]");
  // An unknown channel count is carried into the output instead of being refused, and the map
  // input is flagged.
  auto open = make_sized_region_pooling_op(in("[1,?,38,50]"), in("[100,5]"), {7, 7}, 1.0f, "max");
  EXPECT_EQ(shape_text(open), "[100,?,7,7]");
  EXPECT_TRUE(flag_a(*open, 0));
  using sizes = std::vector<std::uint64_t>;
  // The list must hold exactly two entries and neither may be zero: one entry, three entries and a
  // zero height are all refused.
  for (const sizes& s : {sizes{7}, sizes{7, 7, 7}, sizes{0, 7}}) {
    EXPECT_THROW(make_sized_region_pooling_op(in("[1,256,38,50]"), in("[100,5]"), s, 1.0f, "max"),
                 graph::node_check_error);
  }
  for (float bad : {0.0f, -0.5f, std::numeric_limits<float>::infinity(), std::nanf(""),
                    std::numeric_limits<float>::denorm_min()}) {
    EXPECT_THROW(make_sized_region_pooling_op(in("[1,256,38,50]"), in("[100,5]"), {7, 7}, bad, "max"),
                 graph::node_check_error);
  }
  // Mode names are matched with letter case here, and "average" is a name of the grouped operator
  // that this one does not know.
  for (const char* bad : {"MAX", "average"}) {
    EXPECT_THROW(make_sized_region_pooling_op(in("[1,256,38,50]"), in("[100,5]"), {7, 7}, 1.0f, bad),
                 graph::node_check_error);
  }
  EXPECT_THROW(make_sized_region_pooling_op(in("[1,256,38,50]"), in("[100,4]"), {7, 7}, 1.0f, "max"),
               graph::node_check_error);
  // A 16-bit map with f32 boxes fails because the two types must agree.
  EXPECT_THROW(make_sized_region_pooling_op(in("[1,256,38,50]", core::element_type_f16), in("[100,5]"),
                                            {7, 7}, 1.0f, "max"),
               graph::node_check_error);
  // Here the types do agree, but an element type that is still unknown is not accepted by this
  // operator.
  EXPECT_THROW(make_sized_region_pooling_op(in("[1,256,38,50]", core::element_type_dynamic),
                                            in("[100,5]", core::element_type_dynamic), {7, 7}, 1.0f, "max"),
               graph::node_check_error);
  // The size list is visited whole twice, then entry by entry.
  recording_attribute_visitor v;
  // The visitor answers a visit of "pooled_w" with 3 and has no answer for the other attributes.
  // The entry-by-entry visit must therefore write back into the node: {7, 7} becomes {7, 3}, which
  // also shows that the width is the second entry.
  v.store_ints["pooled_w"] = 3;
  node->visit_attributes(v);
  EXPECT_EQ(node->pooled_size(), (std::vector<std::uint64_t>{7, 3}));
  EXPECT_EQ(v.texts["method"], "max");
  EXPECT_EQ(sized_region_pooling_op().mode().size(), 3u);
}

// ---- bilinear region pooling ----

// One image of one channel [[1, 2], [3, 4]].
core::tensor_handle small_map() {
  return tensor_of<float>(core::element_type_f32, {1, 1, 2, 2}, {1, 2, 3, 4});
}

// Runs the kernel once and returns the output values. The braces at the call sites fill the
// settings in order: the two pooled sizes, samples per bin and axis (0 derives the count from the
// box), spatial scale, mode (0 averages, 1 takes the maximum) and alignment.
std::vector<float> pool(const std::vector<float>& box, region_pooling_settings s,
                        core::tensor_handle feature = small_map(), std::vector<std::int64_t> index = {0}) {
  // The row count comes from the box values alone and is not tied to the length of index, which
  // lets a test hand the kernel two boxes with one index.
  const std::uint64_t rows = box.size() / 4;
  const core::static_shape& fs = core::tensor_handle_shape(feature);
  std::vector<core::tensor_handle> inputs{
      feature, tensor_of<float>(core::element_type_f32, {rows, 4}, box),
      tensor_of<std::int64_t>(core::element_type_i64, {index.size()}, index)};
  core::tensor_handle out = core::tensor_handle_allocate(
      core::element_type_f32,
      {rows, fs[1], static_cast<std::uint64_t>(s.pooled_height), static_cast<std::uint64_t>(s.pooled_width)},
      core::make_default_allocator());
  // ASSERT_TRUE cannot be used in a function that returns a value, so a false result is recorded
  // and the run goes on. An exception from the kernel passes through to the EXPECT_THROW of the
  // caller.
  EXPECT_TRUE(region_pooling_run_kernel(inputs, out, s));
  return values_of<float>(out);
}

// On this map a sample inside the cell has the value 1 + x + 2y, which gives each expected number
// by hand. For example (0.75, 0.25) yields 1 + 0.75 + 0.5 = 2.25.
TEST(RegionPoolingKernel, BilinearSamplesAveragedOrMaximised) {
  // One sample at (0.5, 0.5): the mean of the four values.
  EXPECT_EQ(pool({0, 0, 1, 1}, {1, 1, 1, 1.0f, 0, 0}), std::vector<float>{2.5f});
  // Two by two samples at 0.25 and 0.75: 1.75, 2.25, 2.75, 3.25.
  EXPECT_EQ(pool({0, 0, 1, 1}, {1, 1, 2, 1.0f, 0, 0}), std::vector<float>{2.5f});
  // The maximum is taken over interpolated samples and not over map cells: the largest sample lies
  // at (0.75, 0.75) and gives 1 + 0.75 + 1.5 = 3.25, although the map holds a 4.
  EXPECT_EQ(pool({0, 0, 1, 1}, {1, 1, 2, 1.0f, 1, 0}), std::vector<float>{3.25f});
  // A 2 x 2 grid over the unit box derived sample counts: one sample per bin (bins of 0.5).
  EXPECT_EQ(pool({0, 0, 1, 1}, {2, 2, 0, 1.0f, 0, 0}), (std::vector<float>{1.75f, 2.25f, 2.75f, 3.25f}));
  // A reversed box in alignment 0 pools over an extent of 1.
  EXPECT_EQ(pool({0, 0, -3, -3}, {1, 1, 1, 1.0f, 0, 0}), std::vector<float>{2.5f});
  // Alignment 2 shifts by half a cell before and after scaling: (0.5 + 0) * 2 - 0.5 = 0.5 to 2.5,
  // four samples at 0.75, 1.25, ... clamped to the last row and column beyond 1.
  EXPECT_EQ(pool({0, 0, 1, 1}, {1, 1, 1, 2.0f, 0, 2}), std::vector<float>{4.0f});
  // Samples beyond the map contribute zero weights and still count in the divisor.
  EXPECT_EQ(pool({-10, -10, -9, -9}, {1, 1, 1, 1.0f, 0, 0}), std::vector<float>{0.0f});
  // The single sample interpolates to -2.5, yet 0 is expected: in maximum mode a bin does not go
  // below zero.
  EXPECT_EQ(pool({0, 0, 1, 1}, {1, 1, 1, 1.0f, 1, 0},
                 tensor_of<float>(core::element_type_f32, {1, 1, 2, 2}, {-1, -2, -3, -4})),
            std::vector<float>{0.0f});
}

TEST(RegionPoolingKernel, SixteenBitFormsRoundToTheirOwnFormat) {
  // Both formats are stored as std::uint16_t, so the element type of the tensor is the sole thing
  // that tells the kernel how to read the bits.
  for (core::element_type t : {core::element_type_f16, core::element_type_bf16}) {
    const bool half = t == core::element_type_f16;
    auto enc = [&](float v) { return half ? core::f32_to_f16(v) : core::f32_to_bf16(v); };
    auto dec = [&](std::uint16_t v) { return half ? core::f16_to_f32(v) : core::bf16_to_f32(v); };
    // The image index is i32 here, while pool() passes i64, so the two tests together cover both
    // index types.
    std::vector<core::tensor_handle> inputs{
        tensor_of<std::uint16_t>(t, {1, 1, 2, 2}, {enc(1), enc(2), enc(3), enc(4)}),
        tensor_of<std::uint16_t>(t, {1, 4}, {enc(0), enc(0), enc(1), enc(1)}),
        tensor_of<std::int32_t>(core::element_type_i32, {1}, {0})};
    core::tensor_handle out = core::tensor_handle_allocate(t, {1, 1, 1, 1}, core::make_default_allocator());
    ASSERT_TRUE(region_pooling_run_kernel(inputs, out, {1, 1, 2, 1.0f, 1, 0}));
    // 3.25 is exactly representable in f16 and in bf16, so a plain equality is valid without a
    // tolerance.
    EXPECT_EQ(dec(values_of<std::uint16_t>(out)[0]), 3.25f);
  }
}

TEST(RegionPoolingKernel, RefusesWhatWouldReadOrWriteOutsideItsTensors) {
  // Boxes without rows, or a map without channels, leave the output as it is.
  EXPECT_NO_THROW(pool({}, {1, 1, 1, 1.0f, 0, 0}, small_map(), {}));
  const region_pooling_settings s{1, 1, 1, 1.0f, 0, 0};
  // A map of one image serves every box, whatever its index.
  EXPECT_EQ(pool({0, 0, 1, 1}, s, small_map(), {5}), std::vector<float>{2.5f});
  const core::tensor_handle two_images =
      tensor_of<float>(core::element_type_f32, {2, 1, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  // Index 1 selects the second image, whose mean is (5 + 6 + 7 + 8) / 4 = 6.5.
  EXPECT_EQ(pool({0, 0, 1, 1}, s, two_images, {1}), std::vector<float>{6.5f});
  // Index 2 equals the image count and is the first value out of range. With more than one image
  // the index is really used to address the map, so the tolerance shown above for a single image
  // does not apply.
  EXPECT_THROW(pool({0, 0, 1, 1}, s, two_images, {2}), core::general_error);
  EXPECT_THROW(pool({0, 0, 1, 1}, s, two_images, {-1}), core::general_error);
  // Eight values make two boxes, but there is one index, so the second box would have no image
  // assigned.
  EXPECT_THROW(pool({0, 0, 1, 1, 0, 0, 1, 1}, s, two_images, {0}), core::general_error);
  // An unknown alignment is refused before anything is written.
  EXPECT_THROW(pool({0, 0, 1, 1}, {1, 1, 1, 1.0f, 0, 3}), core::general_error);
  // Alignment 1 keeps a reversed extent, whose derived sample count is negative.
  EXPECT_THROW(pool({4, 4, 0, 0}, {1, 1, 0, 1.0f, 0, 1}), core::general_error);
  // An output of another shape is refused.
  std::vector<core::tensor_handle> inputs{small_map(),
                                          tensor_of<float>(core::element_type_f32, {1, 4}, {0, 0, 1, 1}),
                                          tensor_of<std::int64_t>(core::element_type_i64, {1}, {0})};
  core::tensor_handle wrong =
      core::tensor_handle_allocate(core::element_type_f32, {1, 1, 1, 1}, core::make_default_allocator());
  // The settings ask for a 2 x 2 grid while the output holds one cell, so writing the grid would
  // run past its end.
  EXPECT_THROW(region_pooling_run_kernel(inputs, wrong, {2, 2, 1, 1.0f, 0, 0}), core::general_error);
  // Integer feature maps are not evaluated.
  inputs[0] = tensor_of<std::int32_t>(core::element_type_i32, {1, 1, 2, 2}, {1, 2, 3, 4});
  // An unsupported type is answered with false and not with an exception. The settings are back to
  // one cell, which fits this output, so the element type is what decides.
  EXPECT_FALSE(region_pooling_run_kernel(inputs, wrong, s));
}

TEST(RegionPoolingOps, ShapeTypesAndVisiting) {
  auto node =
      std::make_shared<region_pooling_op>(in("[2,16,8,8]"), in("[10,4]"), in("[10]", core::element_type_i64),
                                          7, 7, 2, 0.0625f, region_pooling_mode::maximum);
  EXPECT_EQ(shape_text(node), "[10,16,7,7]");
  // A pooled height of -1 is shown as an unknown dimension in the output, next to the known width
  // of 3. Each input is incomplete in its own way, so all three are flagged.
  auto dynamic_boxes = std::make_shared<region_pooling_op_v2>(
      in("[2,?,8,8]"), in("..."), in("[?]", core::element_type_i32), -1, 3, 0, 1.0f,
      region_pooling_v2_mode::average, region_pooling_alignment::half_pixel);
  EXPECT_EQ(shape_text(dynamic_boxes), "[?,?,?,3]");
  EXPECT_TRUE(flag_a(*dynamic_boxes, 0));
  EXPECT_TRUE(flag_a(*dynamic_boxes, 1));
  EXPECT_TRUE(flag_a(*dynamic_boxes, 2));
  // Leaves the shape and type of each input to the caller, in the order map, boxes, index, with
  // the attributes fixed at values that pass.
  auto make = [](const char* f, core::element_type tf, const char* b, core::element_type tb, const char* i,
                 core::element_type ti) {
    return std::make_shared<region_pooling_op>(in(f, tf), in(b, tb), in(i, ti), 2, 2, 0, 1.0f,
                                               region_pooling_mode::average);
  };
  const auto f32 = core::element_type_f32, f16 = core::element_type_f16, i64 = core::element_type_i64;
  // An unknown box type is compatible with f32, and the output takes the known one.
  EXPECT_EQ(make("[1,3,4,4]", f32, "[5,4]", core::element_type_dynamic, "[5]", i64)->output_element_type(0),
            f32);
  EXPECT_THROW(make("[1,3,4,4]", f32, "[5,4]", f16, "[5]", i64), graph::node_check_error);
  // Map and boxes agree on i32 and are still refused, so agreement is not enough and the type must
  // also be a floating-point one.
  EXPECT_THROW(make("[1,3,4,4]", core::element_type_i32, "[5,4]", core::element_type_i32, "[5]", i64),
               graph::node_check_error);
  EXPECT_THROW(make("[1,3,4,4]", f32, "[5,4]", f32, "[5]", core::element_type_boolean),
               graph::node_check_error);
  EXPECT_THROW(make("[1,3,4,4]", f32, "[5,4]", f32, "[5]", f32), graph::node_check_error);
  // Five boxes against six indices: the two counts must match as soon as both are known.
  EXPECT_THROW(make("[1,3,4,4]", f32, "[5,4]", f32, "[6]", i64), graph::node_check_error);
  EXPECT_THROW(make("[1,3,4,4]", f32, "[5,3]", f32, "[5]", i64), graph::node_check_error);
  EXPECT_THROW(std::make_shared<region_pooling_flag_op>(in("[1,3,4,4]"), in("[5,4]"), in("[5]", i64), 2, 2, 0,
                                                        1.0f, true),
               graph::node_check_error);  // rows of five values here

  // A default node reports zeros and the names of value 0; texts are matched without letter case.
  region_pooling_op_v2 fresh;
  recording_attribute_visitor v;
  // The visitor records the value the node reports before handing back the stored text. That is
  // why the recorded texts below are the defaults "avg" and "asymmetric", while the node itself
  // ends up with the new values.
  v.store_texts["mode"] = "MAX";
  v.store_texts["aligned_mode"] = "Half_Pixel_For_NN";
  fresh.visit_attributes(v);
  EXPECT_EQ(v.ints["pooled_h"], 0);
  EXPECT_EQ(v.doubles["spatial_scale"], 0.0);
  EXPECT_EQ(v.texts["mode"], "avg");
  EXPECT_EQ(v.texts["aligned_mode"], "asymmetric");
  EXPECT_EQ(fresh.pooling_mode(), region_pooling_v2_mode::maximum);
  EXPECT_EQ(fresh.alignment_mode(), region_pooling_alignment::half_pixel_nearest);
  const std::size_t name_lengths[] = {region_pooling_mode_names().type_name().size(),
                                      region_pooling_v2_mode_names().type_name().size(),
                                      region_pooling_alignment_names().type_name().size()};
  for (std::size_t n : name_lengths) EXPECT_EQ(n, 29u);

  // Copies keep every field.
  auto flagged = std::make_shared<region_pooling_flag_op>(in("[1,3,4,4]"), in("[5,5]"), in("[5]", i64), 2, 3,
                                                          4, 0.5f, true);
  // The copy is built on new inputs, so its shape is inferred again: 6 boxes and 3 channels from
  // the inputs, 2 x 3 from the copied attributes. The cast gives null if the copy is not of the
  // same class.
  auto copy = std::dynamic_pointer_cast<region_pooling_flag_op>(
      flagged->clone_on_inputs({in("[1,3,4,4]"), in("[6,5]"), in("[6]", i64)}));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->option_flag());
  EXPECT_EQ(copy->pooled_width(), 3);
  EXPECT_EQ(copy->bin_sample_count(), 4);
  EXPECT_EQ(shape_text(copy), "[6,3,2,3]");
  auto v2_copy = std::dynamic_pointer_cast<region_pooling_op_v2>(
      dynamic_boxes->clone_on_inputs({in("[1,3,4,4]"), in("[6,4]"), in("[6]", i64)}));
  ASSERT_NE(v2_copy, nullptr);
  // half_pixel differs from the default alignment, so a copy that dropped the field would be
  // noticed.
  EXPECT_EQ(v2_copy->alignment_mode(), region_pooling_alignment::half_pixel);
}

TEST(RegionPoolingOps, FirstFormEvaluatesWithBoxesAsTheyAre) {
  auto node =
      std::make_shared<region_pooling_op>(in("[1,1,2,2]"), in("[1,4]"), in("[1]", core::element_type_i64), 1,
                                          1, 2, 1.0f, region_pooling_mode::maximum);
  ASSERT_TRUE(node->has_evaluate());
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_f32, {1, 1, 1, 1}, core::make_default_allocator())};
  // The box is reversed. With alignment 0 its extent of -1 is raised to 1, so the samples fall at
  // 0.25 and 0.75 as for the unit box and the maximum is 3.25 again. An alignment that keeps the
  // reversed extent would not give this value.
  const graph::tensor_list inputs{small_map(),
                                  tensor_of<float>(core::element_type_f32, {1, 4}, {0, 0, -1, -1}),
                                  tensor_of<std::int64_t>(core::element_type_i64, {1}, {0})};
  // The outputs come first and the inputs second, and the output tensor must already be allocated.
  ASSERT_TRUE(node->evaluate_on_host(out, inputs));
  EXPECT_EQ(values_of<float>(out[0]), std::vector<float>{3.25f});
}

}  // namespace
}  // namespace inferium::ops
