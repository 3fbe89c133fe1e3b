// Which operation sets hold the activation classes, and what their default factories build.

#include <gtest/gtest.h>

#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/log_one_plus_exp_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/activation/ratio_to_one_plus_abs_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/sigmoid_weighted_activation_op.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/activation/squared_difference_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/activation/unary_real_function_op.hpp"
#include "inferium/ops/framework/op_set.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {
namespace {

// Membership is checked in both directions: a class must be present in the sets from first to last
// and absent from the others up to 16.
TEST(ActivationOpSetsTest, MembershipBySet) {
  struct row {
    // Held by reference because the test ends by comparing the record's address; a copy would have
    // the same contents but fail that comparison.
    const core::type_info_record& record;
    std::size_t first;
    std::size_t last;
  };
  // Both ends of a range are included. The two normalized exponential classes hand over without
  // overlap: set 7 still holds v1, set 8 holds v2 instead.
  const row rows[] = {
      {normalized_exponential_op_v1::type_info(), 1, 7},
      {normalized_exponential_op_v2::type_info(), 8, last_edition_op_set},
      {log_one_plus_exp_op::type_info(), 4, last_edition_op_set},
      {ratio_to_one_plus_abs_op::type_info(), 9, last_edition_op_set},
      {square_root_op::type_info(), 1, last_edition_op_set},
      {squared_difference_op::type_info(), 1, last_edition_op_set},
      {sigmoid_weighted_activation_op::type_info(), 4, last_edition_op_set},
      {hyperbolic_tangent_op::type_info(), 1, last_edition_op_set},
      {unary_real_function_op::type_info(), 1, last_edition_op_set},
      {logistic_op::type_info(), 1, last_edition_op_set},
      {rectify_op::type_info(), 1, last_edition_op_set},
      {two_parameter_activation_op::type_info(), 1, last_edition_op_set},
  };
  for (const row& r : rows) {
    for (std::size_t k = 1; k <= 16; ++k) {
      const op_set& set = op_set_by_number(k);
      // For the v1 row the right side is true at k = 7 and false at k = 8, so a class that stays
      // too long fails just like one that is missing.
      EXPECT_EQ(set.contains(r.record), k >= r.first && k <= r.last) << r.record.name << " in set " << k;
      if (set.contains(r.record)) {
        // A set that holds the record must also be able to build the class from its name alone,
        // with no inputs given.
        const std::unique_ptr<graph::node_base> made = set.create_ignoring_case(r.record.name);
        ASSERT_NE(made, nullptr);
        // Identity of the record, not equality of names, shows that the set built this very class.
        EXPECT_EQ(&made->node_type_info(), &r.record);
      }
    }
  }
}

}  // namespace
}  // namespace inferium::ops
