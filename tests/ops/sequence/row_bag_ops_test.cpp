#include <gtest/gtest.h>

#include <string>

#include "inferium/core/any_impl.hpp"
#include "inferium/ops/attribute_visiting.hpp"
#include "inferium/ops/sequence/row_fixed_bag_ops.hpp"
#include "inferium/ops/sequence/row_offset_bag_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
const core::element_type f32 = core::element_type_f32, i64 = core::element_type_i64, i32 = core::element_type_i32,
                         dyn = core::element_type_dynamic;

graph::output_port in(core::element_type t, const char* s) { return input_of(t, core::partial_shape_from_text(s)); }
std::string out(const graph::node_ptr& node) { return core::partial_shape_to_text(node->output_partial_shape(0)); }

// ---- bags by offsets ----

TEST(RowOffsetBagTest, Shapes) {
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16]"), in(i32, "[12]"), in(i32, "[4]"))), "[4,16]");
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"),
                                                    in(i64, "[]"), in(f32, "[12]"))),
            "[4,16]");
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16,2]"), in(i64, "[12]"), in(i64, "..."))),
            "[?,16,2]");
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "..."), in(i64, "[12]"), in(i64, "[4]"))), "...");
  EXPECT_EQ(out(std::make_shared<row_offset_bag_op>(in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"),
                                                    in(i64, "[]"), in(dyn, "[?]"))),
            "[4,16]");
  EXPECT_EQ(std::make_shared<row_offset_bag_op>(in(core::element_type_f16, "[9,3]"), in(i64, "[2]"), in(i64, "[1]"))
                ->output_element_type(0),
            core::element_type_f16);
}

TEST(RowOffsetBagTest, Rejected) {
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
  EXPECT_THROW(std::make_shared<row_offset_bag_op>(graph::output_port_list{in(f32, "[100,16]"), in(i64, "[12]")}),
               core::general_error);
}

TEST(RowOffsetBagTest, ModeRejectsWeightsUnlessSumming) {
  const graph::output_port_list five{in(f32, "[100,16]"), in(i64, "[12]"), in(i64, "[4]"), in(i64, "[]"),
                                     in(f32, "[12]")};
  EXPECT_THROW(std::make_shared<row_offset_bag_mode_op>(five, row_offset_bag_mode::mean), graph::node_check_error);
  EXPECT_EQ(out(std::make_shared<row_offset_bag_mode_op>(five, row_offset_bag_mode::sum)), "[4,16]");
  const graph::output_port_list four(five.begin(), five.begin() + 4);
  auto mean = std::make_shared<row_offset_bag_mode_op>(four, row_offset_bag_mode::mean);
  EXPECT_EQ(out(mean), "[4,16]");
  // Copies keep the mode; the summing class stays summing.
  auto copy = std::dynamic_pointer_cast<row_offset_bag_mode_op>(mean->clone_on_inputs(four));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mode(), row_offset_bag_mode::mean);
  auto sum = std::make_shared<row_offset_bag_op>(four);
  EXPECT_EQ(std::dynamic_pointer_cast<row_offset_bag_op>(sum->clone_on_inputs(four))->mode(),
            row_offset_bag_mode::sum);
  EXPECT_THROW(mean->clone_on_inputs({five[0], five[1]}), core::general_error);
  EXPECT_EQ(sum->clone_on_inputs(four)->input_count(), 4U);
}

TEST(RowOffsetBagTest, ModeAsText) {
  const core::enum_text_table& names = row_offset_bag_mode_names();
  EXPECT_EQ(names.type_name().size(), 44U);
  row_offset_bag_mode_op node;
  recording_attribute_visitor read;
  node.visit_attributes(read);
  ASSERT_EQ(read.texts.size(), 1U);
  const std::string name = read.texts.begin()->first;
  EXPECT_EQ(name.size(), 9U);
  const std::string sum_name = read.texts.begin()->second;
  EXPECT_EQ(sum_name.size(), 3U);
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
  recording_attribute_visitor none;
  EXPECT_TRUE(summing.visit_attributes(none));
  EXPECT_TRUE(none.calls.empty());
}

// ---- bags of fixed size ----

TEST(RowFixedBagTest, Shapes) {
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i32, "[4,3]"))), "[4,16]");
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i64, "[?,3]"), in(f32, "[4,3]"))),
            "[4,16]");
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i64, "..."))), "[?,16]");
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "..."), in(i64, "[4,3]"))), "...");
  EXPECT_EQ(out(std::make_shared<row_fixed_bag_op>(in(f32, "[100,16]"), in(i64, "[4,3]"), in(dyn, "[4,3]"))),
            "[4,16]");
}

TEST(RowFixedBagTest, Rejected) {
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
  EXPECT_THROW(std::make_shared<row_fixed_bag_mode_op>(three, row_fixed_bag_mode::mean), graph::node_check_error);
  const graph::output_port_list two(three.begin(), three.begin() + 2);
  auto mean = std::make_shared<row_fixed_bag_mode_op>(two, row_fixed_bag_mode::mean);
  EXPECT_EQ(out(mean), "[4,16]");
  EXPECT_EQ(std::dynamic_pointer_cast<row_fixed_bag_mode_op>(mean->clone_on_inputs(two))->mode(),
            row_fixed_bag_mode::mean);
  EXPECT_THROW(mean->clone_on_inputs({three[0]}), core::general_error);
  auto sum = std::make_shared<row_fixed_bag_op>(three);
  EXPECT_EQ(std::dynamic_pointer_cast<row_fixed_bag_op>(sum->clone_on_inputs(three))->mode(), row_fixed_bag_mode::sum);
}

TEST(RowFixedBagTest, ModeAsText) {
  EXPECT_EQ(row_fixed_bag_mode_names().type_name().size(), 43U);
  row_fixed_bag_mode_op node;
  recording_attribute_visitor store;
  store.store_texts[row_bag_mode_attribute_name] = "MEAN";
  node.visit_attributes(store);
  EXPECT_EQ(node.mode(), row_fixed_bag_mode::mean);
  row_fixed_bag_mode field = row_fixed_bag_mode::mean;
  enum_text_adapter<row_fixed_bag_mode> adapter(field, row_fixed_bag_mode_names());
  adapter.set_from_any(core::make_any_value(row_fixed_bag_mode::sum));
  EXPECT_EQ(field, row_fixed_bag_mode::sum);
  adapter.set_from_any(core::any_value("Mean"));
  EXPECT_EQ(field, row_fixed_bag_mode::mean);
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(row_offset_bag_mode::sum)), core::general_error);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
