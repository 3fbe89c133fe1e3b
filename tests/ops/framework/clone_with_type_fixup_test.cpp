// Cloning with the class fix-ups: a conversion to a 16-bit float type comes out of the clone as a
// conversion to f32 (and is validated again, so its output says so); every other destination, and
// every other class, is cloned unchanged.

#include "inferium/ops/framework/clone_with_type_fixup.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::ops {
namespace {

TEST(CloneWithTypeFixup, SixteenBitConversionsBecomeThirtyTwoBitOnesAndOthersStayAsTheyAre) {
  const auto shape = core::partial_shape_from_lengths({2, 3});
  auto input = graph::make_graph_input_node(core::element_type_f32, shape);
  auto other_input = graph::make_graph_input_node(core::element_type_i32, shape);
  struct fixup_case {
    core::element_type destination;
    core::element_type after;
  };
  const fixup_case cases[] = {{core::element_type_f16, core::element_type_f32},
                              {core::element_type_bf16, core::element_type_f32},
                              {core::element_type_f32, core::element_type_f32},
                              {core::element_type_i8, core::element_type_i8},
                              {core::element_type_f64, core::element_type_f64}};
  for (const fixup_case& c : cases) {
    SCOPED_TRACE(c.destination.code());
    auto conversion = make_element_type_conversion_op(input->output_port(0), c.destination);
    graph::node_ptr clone = clone_with_type_fixup(*conversion, {other_input->output_port(0)});
    auto* cloned = dynamic_cast<element_type_conversion_op*>(clone.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->destination_element_type(), c.after);
    EXPECT_EQ(cloned->output_element_type(0), c.after);
    // The original is untouched, and the fix-up itself answers whether it changed anything.
    EXPECT_EQ(conversion->destination_element_type(), c.destination);
    auto again = make_element_type_conversion_op(input->output_port(0), c.destination);
    EXPECT_EQ(promote_element_type_attribute(again), !(c.destination == c.after));
  }
  // Other classes have no fix-up.
  EXPECT_EQ(type_fixup_table().size(), 1u);
  EXPECT_EQ(type_fixup_table().count(promotable_op_type_info()), 1u);
  EXPECT_FALSE(promote_element_type_attribute(nullptr));
  EXPECT_FALSE(promote_element_type_attribute(input));
}

}  // namespace
}  // namespace inferium::ops
