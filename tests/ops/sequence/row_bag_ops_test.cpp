/*
 * Checks three ways of grouping table rows into bags, each bag reduced to one output row by sum or
 * mean: by start offsets, by a fixed bag size, and by segment numbers. The earlier tests build
 * nodes from shapes alone and check inference, rejection, copying and the mode as text. The later
 * ones run evaluate on real tensors and compare the result with expected_output, which works from
 * bags written out by hand. Those tests share one small table whose values reveal the row and
 * column they came from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "inferium/core/any_impl.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/sequence/row_fixed_bag_ops.hpp"
#include "inferium/ops/sequence/row_offset_bag_ops.hpp"
#include "inferium/ops/sequence/row_segment_bag_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
const core::element_type f32 = core::element_type_f32, i64 = core::element_type_i64,
                         i32 = core::element_type_i32, dyn = core::element_type_dynamic;

graph::output_port in(core::element_type t, const char* s) {
  return input_of(t, core::partial_shape_from_text(s));
}
std::string out(const graph::node_ptr& node) {
  return core::partial_shape_to_text(node->output_partial_shape(0));
}

// ---- bags by offsets ----

TEST(RowOffsetBagTest, Shapes) {
  // There is one output row per offset, so four offsets give four rows; the 12 indices leave no
  // trace in the shape.
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16]"), in(i32, "[12]"), in(i32, "[4]"))),
            "[4,16]");
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"),
                                                    in(i64, "[]"), in(f32, "[12]"))),
            "[4,16]");
  // Offsets of unknown rank leave the bag count open, while the trailing table axes 16 and 2 still
  // pass through.
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16,2]"), in(i64, "[12]"), in(i64, "..."))),
            "[?,16,2]");
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "..."), in(i64, "[12]"), in(i64, "[4]"))), "...");
  // Weights may have a dynamic type and an unknown length, unlike the index inputs, for which a
  // dynamic type is refused below.
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"),
                                                    in(i64, "[]"), in(dyn, "[?]"))),
            "[4,16]");
  EXPECT_EQ(
      std::make_shared<row_offset_bag_op>(in(core::element_type_f16, "[9,3]"), in(i64, "[2]"), in(i64, "[1]"))
          ->output_element_type(0),
      core::element_type_f16);
}

TEST(RowOffsetBagTest, Rejected) {
  // Each list departs from a valid one in a single respect: a default index that is not a scalar,
  // weights that differ from the indices in shape or from the table in type, a scalar table, index
  // types that are dynamic, unequal or i16, or indices and offsets that are not rank 1.
  const graph::output_port_list cases[] = {
      {in(f32, "[100,16]"), in(i32, "[12]"), in(i32, "[4]"), in(i32, "[1]")},
      {in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"), in(i64, "[]"), in(f32, "[11]")},
      {in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"), in(i64, "[]"), in(i32, "[12]")},
      {in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"), in(i64, "[]"), in(f32, "[12,1]")},
      {in(f32, "[]"), in(i64, "[12]"), in(i64, "[4]")},
      {in(f32, "[100,16]"), in(dyn, "[12]"), in(i64, "[4]")},
      {in(f32, "[100,16]"), in(i64, "[12]"), in(dyn, "[4]")},
      {in(f32, "[100,16]"), in(i32, "[12]"), in(i64, "[4]")},
      {in(f32, "[100,16]"), in(core::element_type_i16, "[12]"), in(core::element_type_i16, "[4]")},
      {in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"), in(i32, "[]")},
      {in(f32, "[100,16]"), in(i64, "[12,2]"), in(i64, "[4]")},
      {in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4,1]")},
  };
  for (const auto& inputs : cases) {
    EXPECT_THROW(std::make_shared<row_offset_bag_op>(inputs), graph::node_check_error) << inputs.size();
  }
  EXPECT_THROW(
      std::make_shared<row_offset_bag_op>(graph::output_port_list{in(f32, "[100,16]"), in(i64, "[12]")}),
      core::general_error);
}

TEST(RowOffsetBagTest, ModeRejectsWeightsUnlessSumming) {
  const graph::output_port_list five{in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"), in(i64, "[]"),
                                     in(f32, "[12]")};
  EXPECT_THROW(std::make_shared<row_offset_bag_mode_op>(five, row_offset_bag_mode::mean),
               graph::node_check_error);
  EXPECT_EQ(out(std::make_shared<row_offset_bag_mode_op>(five, row_offset_bag_mode::sum)), "[4,16]");
  // Dropping the weights, the fifth input, is enough for mean to be accepted; the default index
  // may stay.
  const graph::output_port_list four(five.begin(), five.begin() + 4);
  auto mean = std::make_shared<row_offset_bag_mode_op>(four, row_offset_bag_mode::mean);
  EXPECT_EQ(out(mean), "[4,16]");
  // Copies keep the mode; the summing class stays summing.
  auto copy = std::dynamic_pointer_cast<row_offset_bag_mode_op>(mean->clone_on_inputs(four));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mode(), row_offset_bag_mode::mean);
  auto sum = std::make_shared<row_offset_bag_op>(four);
  // The cast succeeds only if the copy is again a row_offset_bag_op, so the class has to survive
  // copying as well as the mode.
  EXPECT_EQ(std::dynamic_pointer_cast<row_offset_bag_op>(sum->clone_on_inputs(four))->mode(),
            row_offset_bag_mode::sum);
  EXPECT_THROW(mean->clone_on_inputs({five[0], five[1]}), core::general_error);
  EXPECT_EQ(sum->clone_on_inputs(four)->input_count(), 4U);
}

TEST(RowOffsetBagTest, ModeAsText) {
  const core::enum_text_table& names = row_offset_bag_mode_names();
  EXPECT_EQ(names.type_name().size(), 44U);
  row_offset_bag_mode_op node;
  // With nothing to store, the visitor just collects the node's attributes as text. The single
  // entry supplies both the attribute name and the spelling of the initial mode, and the loop
  // below uses them as key and reset value.
  recording_attribute_visitor read;
  node.visit_attributes(read);
  ASSERT_EQ(read.texts.size(), 1U);
  const std::string name = read.texts.begin()->first;
  EXPECT_EQ(name.size(), 9U);
  const std::string sum_name = read.texts.begin()->second;
  EXPECT_EQ(sum_name.size(), 3U);
  // Lookup ignores case. Going back to sum after each spelling matters: without it, a spelling
  // that had no effect would still pass on the mean left by the one before.
  for (const char* text : {"MEAN", "mean", "Mean"}) {
    recording_attribute_visitor store;
    store.store_texts[name] = text;
    node.visit_attributes(store);
    EXPECT_EQ(node.mode(), row_offset_bag_mode::mean) << text;
    store.store_texts[name] = sum_name;
    node.visit_attributes(store);
    EXPECT_EQ(node.mode(), row_offset_bag_mode::sum);
  }
  recording_attribute_visitor bad;
  bad.store_texts[name] = "max";
  EXPECT_THROW(node.visit_attributes(bad), core::check_failure_error);
  // The summing class hands nothing over.
  row_offset_bag_op summing;
  // The visit still returns true, but as no attribute is offered, a visitor has no way to change
  // the mode of the summing class.
  recording_attribute_visitor none;
  EXPECT_TRUE(summing.visit_attributes(none));
  EXPECT_TRUE(none.calls.empty());
}

// ---- bags of fixed size ----

TEST(RowFixedBagTest, Shapes) {
  // The first axis of the indices is the bag count and the second the bag size, so [4,3] gives
  // four output rows.
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i32, "[4,3]"))), "[4,16]");
  // The bag count left open by the indices is filled in from the weights, whose shape has to agree
  // with theirs.
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i64, "[?,3]"), in(f32, "[4,3]"))),
            "[4,16]");
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i64, "..."))), "[?,16]");
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "..."), in(i64, "[4,3]"))), "...");
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i64, "[4,3]"), in(dyn, "[4,3]"))),
            "[4,16]");
}

TEST(RowFixedBagTest, Rejected) {
  // Weights must match the indices on both axes and the table in element type: [4,2] and a flat
  // [12] fail against [4,3], and f16 fails against an f32 table. The indices must have rank 2 and
  // a known type, and i8 is refused.
  const graph::output_port_list cases[] = {
      {in(f32, "[100,16]"), in(i64, "[4,3]"), in(f32, "[4,2]")},
      {in(f32, "[100,16]"), in(i64, "[4,3]"), in(f32, "[12]")},
      {in(f32, "[100,16]"), in(i64, "[12]")},
      {in(f32, "[100,16]"), in(core::element_type_i8, "[4,3]")},
      {in(f32, "[100,16]"), in(dyn, "[4,3]")},
      {in(f32, "[100,16]"), in(i64, "[4,3]"), in(core::element_type_f16, "[4,3]")},
      {in(f32, "[]"), in(i64, "[4,3]")},
  };
  for (const auto& inputs : cases) {
    EXPECT_THROW(std::make_shared<row_fixed_bag_op>(inputs), graph::node_check_error) << inputs.size();
  }
  const graph::output_port_list three{in(f32, "[100,16]"), in(i64, "[4,3]"), in(f32, "[4,3]")};
  EXPECT_THROW(std::make_shared<row_fixed_bag_mode_op>(three, row_fixed_bag_mode::mean),
               graph::node_check_error);
  const graph::output_port_list two(three.begin(), three.begin() + 2);
  auto mean = std::make_shared<row_fixed_bag_mode_op>(two, row_fixed_bag_mode::mean);
  EXPECT_EQ(out(mean), "[4,16]");
  EXPECT_EQ(std::dynamic_pointer_cast<row_fixed_bag_mode_op>(mean->clone_on_inputs(two))->mode(),
            row_fixed_bag_mode::mean);
  EXPECT_THROW(mean->clone_on_inputs({three[0]}), core::general_error);
  auto sum = std::make_shared<row_fixed_bag_op>(three);
  EXPECT_EQ(std::dynamic_pointer_cast<row_fixed_bag_op>(sum->clone_on_inputs(three))->mode(),
            row_fixed_bag_mode::sum);
}

TEST(RowFixedBagTest, ModeAsText) {
  EXPECT_EQ(row_fixed_bag_mode_names().type_name().size(), 43U);
  row_fixed_bag_mode_op node;
  recording_attribute_visitor store;
  store.store_texts[row_bag_mode_attribute_name] = "MEAN";
  node.visit_attributes(store);
  EXPECT_EQ(node.mode(), row_fixed_bag_mode::mean);
  row_fixed_bag_mode field = row_fixed_bag_mode::mean;
  // The adapter writes through to field, which is why the checks read the variable. It takes
  // either the enum itself or its text in any of the tested spellings; the enum of the offset bags
  // is refused although its enumerator is also called sum, and so is an empty value.
  enum_text_adapter<row_fixed_bag_mode> adapter(field, row_fixed_bag_mode_names());
  adapter.set_from_any(core::make_any_value(row_fixed_bag_mode::sum));
  EXPECT_EQ(field, row_fixed_bag_mode::sum);
  adapter.set_from_any(core::any_value("Mean"));
  EXPECT_EQ(field, row_fixed_bag_mode::mean);
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(row_offset_bag_mode::sum)), core::general_error);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::general_error);
}

// ---- values ----

// A 5 x 2 table whose row r holds r * 10 + j, and the expected output from explicit bags.
constexpr std::int64_t table_rows = 5, row_width = 2;
std::vector<double> table_values() {
  std::vector<double> v;
  for (std::int64_t r = 0; r < table_rows; ++r) {
    for (std::int64_t j = 0; j < row_width; ++j) v.push_back(static_cast<double>(r * 10 + j));
  }
  return v;
}

// Lists the bags directly, so the expectation does not depend on how offsets or segments are
// decoded. When weights is not empty it needs the same nesting as rows, because both are indexed
// by the same bag and position.
struct bag_expectation {
  std::vector<std::vector<std::int64_t>> rows;  // the rows of each bag
  std::vector<std::vector<double>> weights;     // empty: no weights
  // Row that stands in for an empty bag; a negative value gives zeros instead.
  std::int64_t default_row = -1;
  bool mean = false;
};

// Output is row by row, one row per bag. For example, bag {0,2} with weights {1,2} gives 0 * 1 +
// 20 * 2 = 40 and 1 * 1 + 21 * 2 = 43.
std::vector<double> expected_output(const bag_expectation& e) {
  std::vector<double> out;
  for (std::size_t b = 0; b < e.rows.size(); ++b) {
    for (std::int64_t j = 0; j < row_width; ++j) {
      double sum = 0.0;
      if (e.rows[b].empty()) {
        // The default row is taken as it is, with no weight and no division; this also keeps the
        // size 0 of an empty bag out of the mean.
        sum = e.default_row >= 0 ? static_cast<double>(e.default_row * 10 + j) : 0.0;
      } else {
        for (std::size_t k = 0; k < e.rows[b].size(); ++k) {
          sum += static_cast<double>(e.rows[b][k] * 10 + j) * (e.weights.empty() ? 1.0 : e.weights[b][k]);
        }
        if (e.mean) sum /= static_cast<double>(e.rows[b].size());
      }
      out.push_back(sum);
    }
  }
  return out;
}

// The table values and weights used here are small integers or multiples of 0.25, exact in float
// as in double, so results can be compared without a tolerance.
core::tensor_handle f32_tensor(const core::static_shape& shape, const std::vector<double>& v) {
  return tensor_of(f32, shape, std::vector<float>(v.begin(), v.end()));
}
core::tensor_handle i64_tensor(const core::static_shape& shape, const std::vector<std::int64_t>& v) {
  return tensor_of(i64, shape, v);
}
std::vector<double> f32_values(const core::tensor_handle& t) {
  const std::vector<float> v = values_of<float>(t);
  return {v.begin(), v.end()};
}

TEST(RowBagEvaluationTest, ByOffsets) {
  // An offset starts a bag that runs to the next offset, or to the end of the indices for the last
  // one. With {0,2,2} over four indices the bags are {0,2}, an empty one and {4,1}.
  const std::vector<std::int64_t> indices = {0, 2, 4, 1}, offsets = {0, 2, 2};
  const core::tensor_handle table = f32_tensor({5, 2}, table_values());
  graph::tensor_list three{table, i64_tensor({4}, indices), i64_tensor({3}, offsets)};
  auto node = std::make_shared<row_offset_bag_op>(in(f32, "[5,2]"), in(i64, "[4]"), in(i64, "[3]"));
  ASSERT_TRUE(node->has_evaluate());
  bool ok = false;
  core::tensor_handle out = evaluate(*node, f32, three, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{3, 2}));
  EXPECT_EQ(f32_values(out), expected_output({{{0, 2}, {}, {4, 1}}, {}, -1, false}));

  graph::tensor_list five = three;
  // Inputs are positional: the default index is fourth and the weights fifth. With default 3 the
  // empty middle bag becomes row 3, that is 30 and 31.
  five.push_back(i64_tensor({}, {3}));
  five.push_back(f32_tensor({4}, {1.0, 2.0, 0.5, -1.0}));
  auto weighted = std::make_shared<row_offset_bag_op>(in(f32, "[5,2]"), in(i64, "[4]"), in(i64, "[3]"),
                                                      in(i64, "[]"), in(f32, "[4]"));
  EXPECT_EQ(f32_values(evaluate(*weighted, f32, five)),
            expected_output({{{0, 2}, {}, {4, 1}}, {{1.0, 2.0}, {}, {0.5, -1.0}}, 3, false}));

  graph::tensor_list four(three);
  four.push_back(i64_tensor({}, {-1}));
  auto mean = std::make_shared<row_offset_bag_mode_op>(
      graph::output_port_list{in(f32, "[5,2]"), in(i64, "[4]"), in(i64, "[3]"), in(i64, "[]")},
      row_offset_bag_mode::mean);
  EXPECT_EQ(f32_values(evaluate(*mean, f32, four)), expected_output({{{0, 2}, {}, {4, 1}}, {}, -1, true}));

  // Integer tables sum exactly; means truncate.
  std::vector<std::int32_t> int_table;
  for (double v : table_values()) int_table.push_back(static_cast<std::int32_t>(v));
  graph::tensor_list ints{tensor_of(i32, {5, 2}, int_table), i64_tensor({4}, indices),
                          i64_tensor({3}, offsets), i64_tensor({}, {-1})};
  auto int_mean = std::make_shared<row_offset_bag_mode_op>(
      graph::output_port_list{in(i32, "[5,2]"), in(i64, "[4]"), in(i64, "[3]"), in(i64, "[]")},
      row_offset_bag_mode::mean);
  // Bag {0,2} sums to 20 and 22 and bag {4,1} to 50 and 52; divided by two rows each, they give
  // 10, 11, 25 and 26.
  EXPECT_EQ(values_of<std::int32_t>(evaluate(*int_mean, i32, ints)),
            (std::vector<std::int32_t>{10, 11, 0, 0, 25, 26}));
}

TEST(RowBagEvaluationTest, FixedSize) {
  const core::tensor_handle table = f32_tensor({5, 2}, table_values());
  // Row 4 occurs twice in the second bag and counts twice, each time with its own weight: 40 * 0.5
  // + 40 * 0.25 = 30.
  const std::vector<std::int64_t> indices = {0, 2, 4, 4, 1, 3};
  auto node = std::make_shared<row_fixed_bag_op>(in(f32, "[5,2]"), in(i64, "[3,2]"), in(f32, "[3,2]"));
  graph::tensor_list inputs{table, i64_tensor({3, 2}, indices), f32_tensor({3, 2}, {1, 2, 0.5, 0.25, -1, 3})};
  core::tensor_handle out = evaluate(*node, f32, inputs);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{3, 2}));
  EXPECT_EQ(f32_values(out),
            expected_output({{{0, 2}, {4, 4}, {1, 3}}, {{1, 2}, {0.5, 0.25}, {-1, 3}}, -1, false}));
  auto mean = std::make_shared<row_fixed_bag_mode_op>(
      graph::output_port_list{in(f32, "[5,2]"), in(i64, "[3,2]")}, row_fixed_bag_mode::mean);
  EXPECT_EQ(f32_values(evaluate(*mean, f32, {table, i64_tensor({3, 2}, indices)})),
            expected_output({{{0, 2}, {4, 4}, {1, 3}}, {}, -1, true}));
  // Half precision goes through single precision: rows 1 and 3 give 40 and 42.
  const core::element_type f16 = core::element_type_f16;
  auto half = std::make_shared<row_fixed_bag_op>(in(f16, "[5,2]"), in(i64, "[1,2]"));
  std::vector<std::uint16_t> half_table;
  for (double v : table_values()) {
    // Small integers are exact in half precision: the pattern of 0 and of each 2^e * (1 + m / 1024).
    std::uint16_t bits = 0;
    // Zero has no leading 1 bit, so the formula below cannot express it; its pattern is simply all
    // zero bits.
    if (v != 0.0) {
      int e = 0;
      const double m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
      // The m from frexp is half of a 1.x significand, hence e - 1 and m * 2. For 10, m is 0.625
      // and e is 4, so the exponent field is 18, the fraction 0.25 * 1024 = 256 and the pattern
      // 0x4900.
      bits = static_cast<std::uint16_t>(((e - 1 + 15) << 10) | static_cast<int>((m * 2.0 - 1.0) * 1024.0));
    }
    half_table.push_back(bits);
  }
  const core::tensor_handle half_out =
      evaluate(*half, f16, {tensor_of(f16, {5, 2}, half_table), i64_tensor({1, 2}, {1, 3})});
  // 0x5100 has exponent field 20, meaning 2^5, and fraction 256, so 32 * 1.25 = 40; 0x5140 has
  // fraction 320, so 32 * 1.3125 = 42.
  EXPECT_EQ(values_of<std::uint16_t>(half_out), (std::vector<std::uint16_t>{0x5100, 0x5140}));
}

TEST(RowBagEvaluationTest, BySegments) {
  const core::tensor_handle table = f32_tensor({5, 2}, table_values());
  auto node = std::make_shared<row_segment_bag_op>(graph::output_port_list{
      in(f32, "[5,2]"), in(i64, "[4]"), in(i64, "[4]"), in(i64, "[]"), in(i64, "[]"), in(f32, "[4]")});
  ASSERT_TRUE(node->has_evaluate());
  // The order is table, indices, segment numbers, segment count, default row, weights. Segment
  // numbers {0,0,2,2} put the first two indices in bag 0 and the other two in bag 2. The count of
  // 4 adds a bag 3, so bags 1 and 3 are empty and take row 3.
  graph::tensor_list inputs{table,
                            i64_tensor({4}, {0, 2, 4, 1}),
                            i64_tensor({4}, {0, 0, 2, 2}),
                            i64_tensor({}, {4}),
                            i64_tensor({}, {3}),
                            f32_tensor({4}, {1, 2, 0.5, -1})};
  core::tensor_handle out = evaluate(*node, f32, inputs);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{4, 2}));
  EXPECT_EQ(f32_values(out),
            expected_output({{{0, 2}, {}, {4, 1}, {}}, {{1, 2}, {}, {0.5, -1}, {}}, 3, false}));
}

TEST(RowBagEvaluationTest, BadIndicesAreRejected) {
  const core::tensor_handle table = f32_tensor({5, 2}, table_values());
  auto offsets =
      std::make_shared<row_offset_bag_op>(in(f32, "[5,2]"), in(i64, "[4]"), in(i64, "[3]"), in(i64, "[]"));
  // Returns the evaluation without running it, so that it throws inside the macro. The inner
  // lambda copies the three arguments because they end with this call; table outlives it and is
  // held by reference.
  const auto offsets_case = [&](std::vector<std::int64_t> idx, std::vector<std::int64_t> off,
                                std::int64_t def) {
    return [=, &table] {
      evaluate(*offsets, f32,
               {table, i64_tensor({idx.size()}, idx), i64_tensor({off.size()}, off), i64_tensor({}, {def})});
    };
  };
  // Five rows allow indices 0 to 4, so 5 and -1 both fail.
  EXPECT_THROW(offsets_case({0, 5, 1, 1}, {0, 2, 2}, -1)(), core::check_failure_error);
  EXPECT_THROW(offsets_case({0, -1, 1, 1}, {0, 2, 2}, -1)(), core::check_failure_error);
  // Offsets may not decrease, go past the four indices or be negative.
  EXPECT_THROW(offsets_case({0, 1, 1, 1}, {0, 3, 2}, -1)(), core::check_failure_error);
  EXPECT_THROW(offsets_case({0, 1, 1, 1}, {0, 2, 5}, -1)(), core::check_failure_error);
  EXPECT_THROW(offsets_case({0, 1, 1, 1}, {-1, 2, 2}, -1)(), core::check_failure_error);
  // A default is either -1 or a row number: 5 and -2 are refused, while 4, the last row, is
  // accepted.
  EXPECT_THROW(offsets_case({0, 1, 1, 1}, {0, 2, 2}, 5)(), core::check_failure_error);
  EXPECT_THROW(offsets_case({0, 1, 1, 1}, {0, 2, 2}, -2)(), core::check_failure_error);
  EXPECT_NO_THROW(offsets_case({0, 1, 1, 1}, {0, 2, 2}, 4)());
  auto segments = std::make_shared<row_segment_bag_op>(
      graph::output_port_list{in(f32, "[5,2]"), in(i64, "[2]"), in(i64, "[2]"), in(i64, "[]")});
  // A segment number must stay below the count, so 3 is out of range when the count is 3.
  EXPECT_THROW(evaluate(*segments, f32,
                        {table, i64_tensor({2}, {0, 1}), i64_tensor({2}, {0, 3}), i64_tensor({}, {3})}),
               core::check_failure_error);
  EXPECT_THROW(evaluate(*segments, f32,
                        {table, i64_tensor({2}, {0, 1}), i64_tensor({2}, {0, 0}), i64_tensor({}, {-1})}),
               core::check_failure_error);
  auto fixed = std::make_shared<row_fixed_bag_op>(in(f32, "[5,2]"), in(i64, "[1,2]"));
  EXPECT_THROW(evaluate(*fixed, f32, {table, i64_tensor({1, 2}, {0, 9})}), core::check_failure_error);
  // The tensors passed in are checked as well as the declared shapes: a flat pair of indices is
  // refused although the node was built for [1,2], and so is a call without indices.
  EXPECT_THROW(evaluate(*fixed, f32, {table, i64_tensor({2}, {0, 1})}), core::check_failure_error);
  EXPECT_THROW(evaluate(*fixed, f32, {table}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
