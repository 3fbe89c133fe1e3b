/*
 * Checks which sub-steps symbol_aware_rewrite_composite holds and what state it leaves behind,
 * both after a normal run and after a sub-step throws. The constructor flag picks between a long
 * and a short list, and the sub-steps share one settings object with the composite. Symbol
 * propagation comes first in both lists and puts kept-value markers on node outputs. The composite
 * has to take those markers off again before control returns to the caller, whichever way the run
 * ends.
 */
#include "inferium/transformations/steps/simplification/symbol_aware_rewrite_composite.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/graph/skip_invalidation.hpp"
#include "inferium/transformations/framework/plain_registered_step.hpp"
#include "inferium/transformations/steps/simplification/graph_simplification_sweep.hpp"
#include "inferium/transformations/steps/simplification/masked_softmax_shape_step.hpp"
#include "inferium/transformations/steps/simplification/matmul_batch_reshape.hpp"
#include "inferium/transformations/steps/simplification/matmul_reshape_steps.hpp"
#include "inferium/transformations/steps/simplification/nested_sequence_step.hpp"
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"
#include "inferium/transformations/steps/simplification/shared_value_reuse.hpp"
#include "inferium/transformations/steps/simplification/symbol_rewrite_steps.hpp"
#include "inferium/transformations/steps/simplification/symbol_root_normalize_step.hpp"
#include "inferium/transformations/steps/symbol_propagation_step.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// Comparing type names in list order pins the number of sub-steps as well as their sequence, so
// adding, dropping or swapping one shows up as a mismatch.
std::vector<std::string> step_names(const step_sequence& sequence) {
  std::vector<std::string> names;
  for (const auto& step : sequence.steps()) names.push_back(step->step_type_info().name);
  return names;
}

TEST(SymbolAwareRewriteComposite, FullAndShortSequences) {
  symbol_aware_rewrite_composite full(true);
  EXPECT_EQ(
      step_names(*full.sequence()),
      (std::vector<std::string>{
          symbol_propagation_step::type_info().name, nested_maximum_duplicate_step::type_info().name,
          redundant_broadcast_removal_step::type_info().name, graph_simplification_sweep::type_info().name,
          plain_registered_step::type_info().name, symbol_root_normalize_step::type_info().name,
          shared_value_reuse_step::type_info().name, masked_softmax_shape_step::type_info().name,
          matmul_batch_reshape_removal_step::type_info().name,
          matmul_reshape_pair_removal_step::type_info().name,
          reshape_shape_to_constant_step::type_info().name, nested_sequence_step::type_info().name}));
  // The settings are compared as pointers. A sub-step holding its own copy would not see a step
  // type being disabled through the composite.
  for (const auto& step : full.sequence()->steps()) EXPECT_EQ(step->settings(), full.sequence()->settings());
  // The cast gives null unless the last entry is the nested sequence, so the assertion has to stop
  // the test before the flag is read.
  auto nested = std::dynamic_pointer_cast<nested_sequence_step>(full.sequence()->steps().back());
  ASSERT_NE(nested, nullptr);
  EXPECT_TRUE(nested->nested_sequence_flag);
  EXPECT_EQ(std::string(full.sequence()->name()).size(), 8u);

  symbol_aware_rewrite_composite short_list(false);
  EXPECT_EQ(step_names(*short_list.sequence()),
            (std::vector<std::string>{symbol_propagation_step::type_info().name,
                                      symbol_root_normalize_step::type_info().name}));
}

TEST(SymbolAwareRewriteComposite, RunLeavesNoKeptValueMarkersAndReportsAChange) {
  auto x = testing::make_input(partial_shape_from_text("[?,4]"));
  auto a = testing::make_op({x->output_port(0)});
  auto m = model_of({a->output_port(0)}, {x});
  symbol_aware_rewrite_composite composite(true);
  EXPECT_TRUE(composite.run_on_model(m));
  // A node can have several outputs and the marker sits on the output, so each one is looked at
  // rather than the first alone.
  for (const auto& node : m->ordered_nodes()) {
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      EXPECT_FALSE(graph::has_skip_invalidation(node->output_descriptor(i)));
    }
  }
  // After the run both folding step types read as disabled in the settings that the sub-steps
  // share.
  EXPECT_FALSE(composite.sequence()->settings()->is_enabled(squeeze_folding_step::type_info()));
  EXPECT_FALSE(composite.sequence()->settings()->is_enabled(unsqueeze_folding_step::type_info()));
}

// Gives up with an exception instead of a return value, which forces the composite off its normal
// exit path.
class failing_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("failing_step")
  bool run_on_model(const std::shared_ptr<graph::model>&) override {
    throw std::runtime_error("sub-step failed");
  }
};

TEST(SymbolAwareRewriteComposite, AFailingSubStepLeavesNoMarkersBehind) {
  auto x = testing::make_input(partial_shape_from_text("[?,4]"));
  auto a = testing::make_op({x->output_port(0)});
  auto m = model_of({a->output_port(0)}, {x});
  symbol_aware_rewrite_composite composite(false);
  // The list is the composite's own, so the added step runs third, after propagation and root
  // normalization. The markers are therefore already set when it throws, and the check below can
  // tell whether they were cleared.
  composite.sequence()->steps().push_back(std::make_shared<failing_step>());
  EXPECT_THROW(composite.run_on_model(m), std::runtime_error);
  EXPECT_FALSE(graph::has_skip_invalidation(a->output_descriptor(0)));
}

}  // namespace
}  // namespace inferium::transformations
