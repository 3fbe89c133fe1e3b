/*
 * Checks when soft_suppression_sigma_is_constant_zero answers true: input 5 of a node must be a
 * constant whose first element equals zero. sigma_zero wires the port under test into a minimal
 * probe node and puts the question to it, so a test case needs nothing more than a port and, for
 * the short form, an input count.
 */
#include "inferium/ops/detection/soft_suppression_sigma.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

class sigma_probe final : public op_base {
 public:
  explicit sigma_probe(const graph::output_port_list& inputs) : op_base(inputs) {}
  void validate_node() override {}
  const core::type_info_record& node_type_info() const override { return graph::common_op_type_info(); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

graph::output_port float_constant(const core::static_shape& shape, const std::vector<float>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, v.data())->output_port(0);
}

// With count 6 the loop adds five scalars and the tested port lands at index 5. With count 5 the
// loop adds four and the port is left out, so input 5 does not exist.
bool sigma_zero(const graph::output_port& fifth, std::size_t count = 6) {
  graph::output_port_list ports;
  for (std::size_t i = 0; i + 1 < count; ++i)
    ports.push_back(input_of(core::element_type_f32, core::partial_shape_from_text("[]")));
  if (count >= 6) ports.push_back(fifth);
  return soft_suppression_sigma_is_constant_zero(sigma_probe(ports));
}

TEST(SoftSuppressionSigmaTest, ConstantZeroOnly) {
  EXPECT_TRUE(sigma_zero(float_constant({}, {-0.0f})));
  EXPECT_TRUE(sigma_zero(float_constant({2}, {0.0f, 3.0f})));
  EXPECT_FALSE(sigma_zero(float_constant({}, {0.5f})));
  // NaN compares unequal to zero, so it does not count as zero; -0.0f above does, because it
  // compares equal.
  EXPECT_FALSE(sigma_zero(float_constant({}, {std::numeric_limits<float>::quiet_NaN()})));
  EXPECT_FALSE(sigma_zero(input_of(core::element_type_f32, core::partial_shape_from_text("[]"))));
  EXPECT_FALSE(sigma_zero(float_constant({}, {0.0f}), 5));
  // A constant of shape {0} has no first element to read, and that surfaces as an exception, not
  // as false.
  EXPECT_THROW(sigma_zero(float_constant({0}, {})), std::out_of_range);
}

}  // namespace
}  // namespace inferium::ops
