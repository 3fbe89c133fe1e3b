/*
 * Looks up eight broadcasting element-wise ops by upper-cased name in op sets 1 to 16, so the
 * lookup must match names regardless of case. For sets 1 to 15 it expects a node with no inputs
 * and the default broadcast spec.
 */
#include <gtest/gtest.h>

#include <string>

#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/selection/select_op.hpp"

namespace inferium::ops {
namespace {

TEST(ElementWiseRegistrationTest, SetsOneToFifteenCreateDefaultObjects) {
  const char* names[] = {"add",   "multiply",    "subtract",   "less",
                         "equal", "logical_and", "logical_or", "select"};
  for (std::size_t set = 1; set <= 16; ++set) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + " in set " + std::to_string(set));
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const auto node = op_set_by_number(set).create_ignoring_case(upper);
      // Set 16 is expected to answer with null rather than throw; the continue keeps that null
      // away from the dereferences below.
      if (set == 16) {
        EXPECT_EQ(node, nullptr);
        continue;
      }
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->input_count(), 0u);
      const auto* broadcasting = dynamic_cast<const broadcasting_node*>(node.get());
      ASSERT_NE(broadcasting, nullptr);
      EXPECT_EQ(broadcasting->get_broadcast_spec(), default_broadcast_spec);
    }
  }
}

}  // namespace
}  // namespace inferium::ops
