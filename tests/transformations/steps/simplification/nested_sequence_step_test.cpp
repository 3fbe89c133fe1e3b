/*
 * Pins down which steps the nested sequence holds and in which order, then runs the step that
 * wraps it on a small model. The wrapper returns false even when a step inside has changed the
 * graph, so the tests look at the graph itself to see what happened. A step type disabled in the
 * wrapper's settings must not act inside either.
 */
#include "inferium/transformations/steps/simplification/nested_sequence_step.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/transformations/framework/plain_registered_step.hpp"
#include "inferium/transformations/steps/simplification/second_set_registrations.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

TEST(NestedSequenceStep, HoldsTwelveEntriesWithValidationAtThreePlaces) {
  // The expected list of names is the same for both flag values; the flag shows only in the size
  // of the sweep checked further down.
  for (const bool flag : {true, false}) {
    step_sequence sequence(make_step_settings(), nested_sequence_name);
    set_sequence_flag(sequence, false);
    fill_nested_sequence(sequence, flag);
    const std::vector<std::string> expected{scalar_binary_reshape_pushdown_step::type_info().name,
                                            absolute_value_concat_pushdown_step::type_info().name,
                                            model_validation_step::type_info().name,
                                            plain_registered_step::type_info().name,
                                            scalar_gather_to_vector_step::type_info().name,
                                            graph_simplification_sweep::type_info().name,
                                            adjacent_gather_merge_step::type_info().name,
                                            model_validation_step::type_info().name,
                                            identity_gather_removal_step::type_info().name,
                                            shape_of_gather_decomposition_step::type_info().name,
                                            reshape_copied_dims_step::type_info().name,
                                            model_validation_step::type_info().name};
    // Fatal on a mismatch, since the loop below indexes the steps by the positions of the expected
    // list.
    ASSERT_EQ(sequence.steps().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(sequence.steps()[i]->step_type_info().name, expected[i]) << i;
      // These are the positions of the three validation steps in the list above; the settings
      // comparison leaves them out.
      const bool builtin = i == 2 || i == 7 || i == 11;
      if (!builtin) {
        // The steps have to use the sequence's own settings, otherwise disabling a type on the
        // sequence would not reach them.
        EXPECT_EQ(sequence.steps()[i]->settings(), sequence.settings()) << i;
      }
    }
    // The sweep gets the flag: the full list of simplification steps only with it set.
    auto sweep = std::dynamic_pointer_cast<graph_simplification_sweep>(sequence.steps()[5]);
    // Stops here when the entry at position 5 is not the sweep, because the next line dereferences
    // it.
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->steps().size(), flag ? 21u : 11u);
  }
  EXPECT_EQ(std::string(nested_sequence_name).size(), 23u);
}

// Builds the absolute value of a constant {-2, 3} joined with an input of two elements. The
// absolute value node is handed back through `abs`, so that a caller can tell whether the result
// still reads that very node after a run.
std::shared_ptr<graph::model> absolute_of_concat(std::shared_ptr<ops::absolute_value_op>& abs) {
  auto x = testing::make_input(partial_shape_from_text("[2]"));
  auto concat = ops::make_concatenation_op({f32_constant({-2.0f, 3.0f}, {2}), x->output_port(0)}, 0);
  abs = ops::make_absolute_value_op(concat->output_port(0));
  return model_of({abs->output_port(0)}, {x});
}

TEST(NestedSequenceStep, ReportsNoChangeAndSharesDisabledTypes) {
  std::shared_ptr<ops::absolute_value_op> abs;
  auto m = absolute_of_concat(abs);
  nested_sequence_step step;
  // The return value stays false although the next check shows that the graph was changed, so a
  // caller can't use it to detect changes made inside.
  EXPECT_FALSE(step.run_on_model(m));
  EXPECT_NE(result_source(m, 0), abs);  // the pushdown ran inside

  auto m2 = absolute_of_concat(abs);
  nested_sequence_step disabled;
  // Has to come before the run. It is set on the outer step only, and the unchanged result below
  // shows that it also holds for the pushdown inside.
  disabled.settings()->disable_step_type(absolute_value_concat_pushdown_step::type_info());
  EXPECT_FALSE(disabled.run_on_model(m2));
  EXPECT_EQ(result_source(m2, 0), abs);
}

}  // namespace
}  // namespace inferium::transformations
