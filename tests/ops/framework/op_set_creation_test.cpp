// Operation classes of the utility folder created by name through the operation sets.

#include <gtest/gtest.h>

#include <string>

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/variant_flag/variant_flag_one_op.hpp"
#include "inferium/ops/variant_flag/variant_flag_zero_op.hpp"

namespace inferium::ops {
namespace {

// Looks each name up in all the sets, which are numbered from 1. The two spellings of the
// conversion must reach the same class, since the lookup ignores letter case.
TEST(OpSetCreation, ClassesAreCreatedByNameInTheirSetsOnly) {
  struct row {
    const char* name;  // any letter case
    const core::type_info_record& record;
    std::size_t first, last;  // the sets that hold the class
  };
  const row rows[] = {
      {"Convert", element_type_conversion_op::type_info(), 1, 16},
      {"CONVERT", element_type_conversion_op::type_info(), 1, 16},
      // Registered nowhere: first 0 and last 0 leave every set without them.
      {"variant_flag_one", variant_flag_one_op::type_info(), 0, 0},
      {"Variant_Flag_Zero", variant_flag_zero_op::type_info(), 0, 0},
  };
  for (const row& r : rows) {
    for (std::size_t k = 1; k <= op_set_count; ++k) {
      auto node = op_set_by_number(k).create_ignoring_case(r.name);
      // With first and last both 0, k > r.last holds for each set, so those rows expect null
      // everywhere. For the conversion rows the range covers sets 1 to 16.
      if (k < r.first || k > r.last) {
        EXPECT_EQ(node, nullptr) << r.name << " in set " << k;
        continue;
      }
      ASSERT_NE(node, nullptr) << r.name << " in set " << k;
      // Addresses are compared, so the node must return the very record object of its class and
      // not an equal copy.
      EXPECT_EQ(&node->node_type_info(), &r.record) << r.name;
      // A node made by name starts unconnected; its inputs are attached afterwards.
      EXPECT_EQ(node->input_count(), 0u);
    }
  }
}

// Follows the steps needed after creation by name: connect the input, choose the destination type,
// then validate. Validation comes last because the output type and shape depend on both, here f16
// from the setter and {2} from the input.
TEST(OpSetCreation, CreatedConversionTakesItsTypeWhenConnected) {
  auto node = op_set_by_number(16).create_ignoring_case("convert");
  auto* conversion = dynamic_cast<element_type_conversion_op*>(node.get());
  ASSERT_NE(conversion, nullptr);
  // Until a type is chosen, the conversion reports the undefined one.
  EXPECT_EQ(conversion->destination_element_type(), core::element_type_undefined);
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({2}));
  node->set_input_sources({input->output_port(0)});
  conversion->set_destination_element_type(core::element_type_f16);
  node->run_validation();
  EXPECT_EQ(node->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_lengths({2}));

  // No set holds this class, so its factory is called directly.
  auto flag = variant_flag_one_default_factory();
  ASSERT_NE(dynamic_cast<variant_flag_one_op*>(flag.get()), nullptr);
  EXPECT_EQ(dynamic_cast<variant_flag_one_op*>(flag.get())->variant_flag(), 0);
}

// is_castable follows the parent links of the records, so these checks fix the shape of the type
// tree without building a node. The promotion-excluded and fold-excluded families are separate
// branches: writers cast to the second and not the first, readers the other way round.
TEST(OpSetCreation, RecordOnlyRowsHaveTheirParentsAndNoSet) {
  EXPECT_TRUE(promotion_excluded_op_type_info().is_castable(stateful_and_body_op_base_type_info()));
  EXPECT_TRUE(multi_body_op_base_type_info().is_castable(stateful_and_body_op_base_type_info()));
  EXPECT_FALSE(fold_excluded_op_type_info().is_castable(stateful_and_body_op_base_type_info()));
  EXPECT_TRUE(fold_excluded_op_type_info().is_castable(common_op_type_info()));
  // The variable writers close the exclusion list, the readers come under the family that heads it.
  EXPECT_TRUE(variable_write_op_v6_type_info().is_castable(fold_excluded_op_type_info()));
  EXPECT_FALSE(variable_write_op_v6_type_info().is_castable(promotion_excluded_op_type_info()));
  EXPECT_TRUE(variable_read_op_v6_type_info().is_castable(promotion_excluded_op_type_info()));
  EXPECT_FALSE(variable_read_op_v6_type_info().is_castable(fold_excluded_op_type_info()));
}

TEST(OpSetCreation, RandomFillIsHeldFromTheEighthSet) {
  EXPECT_TRUE(uniform_random_fill_op_type_info().is_castable(common_op_type_info()));
  for (std::size_t k = 1; k <= op_set_count; ++k) {
    // The comparison covers each set, so membership is checked on both sides of the range: absent
    // from set 7, present in 8 to 15, absent from 16 on.
    EXPECT_EQ(op_set_by_number(k).contains(uniform_random_fill_op_type_info()), k >= 8 && k <= 15) << k;
  }
  for (const op_type_row& row : op_type_rows()) {
    // The row is found by the address of its record, and its stored range must agree with the
    // membership seen through the sets above.
    if (&row.record() == &uniform_random_fill_op_type_info()) {
      EXPECT_EQ(row.sets, op_set_range(8, 15));
    }
  }
}

}  // namespace
}  // namespace inferium::ops
