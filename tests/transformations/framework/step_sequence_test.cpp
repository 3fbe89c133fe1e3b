/*
 * Runs step sequences over a small model and checks which steps run, in what order, and when the
 * model is validated in between. The steps defined here do no real rewriting: they log their name
 * or count calls and report a preset answer, so each outcome depends on the sequence logic alone.
 * Results travel through a shared log and a shared validation counter, which the fixture resets
 * before each test. The remaining tests cover the settings that steps share with their sequence,
 * the sweep that wraps pattern steps, and a composite step built from two sequences.
 */
#include "inferium/transformations/framework/step_sequence.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "inferium/transformations/framework/two_sequence_step.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::transformations {
namespace {

using testing::make_input;

// Every step appends its label to this log when it runs.
std::vector<std::string>& run_log() {
  // Created on first use and kept for the life of the process, so entries from one test would show
  // up in the next without the reset in the fixture.
  static std::vector<std::string> log;
  return log;
}

// Counts model validations: the model revalidates every node, and this node counts its own.
int validation_count = 0;
inline const core::type_info_record& counting_record() {
  static const core::type_info_record record("counting", "test1", &graph::common_op_type_info());
  return record;
}
class counting_op : public testing::test_op<counting_record> {
 public:
  using test_op::test_op;
  void validate_node() override {
    // Counts first and then does the normal validation, so the node still gets its outputs worked
    // out.
    ++validation_count;
    test_op::validate_node();
  }
};

std::shared_ptr<graph::model> make_model(const std::string& shape = "[2,3]") {
  auto input = make_input(shape.c_str());
  // The model holds exactly one counting node, so the counter equals the number of times the whole
  // model was validated.
  auto op = std::make_shared<counting_op>(graph::output_port_list{input->output_port(0)});
  return graph::model::construct_from_outputs({op}, {input});
}

// A whole-model step that logs its label and reports the change it was given.
template <int Id>
class logged_step : public model_step {
 public:
  static const core::type_info_record& type_info() {
    // The record is built from a pointer into this string, so the string must be static as well
    // and come before it. Each value of Id gets its own pair, which gives settings distinct types
    // to tell apart.
    static const std::string name = "logged_step_" + std::to_string(Id);
    static const core::type_info_record record(name.c_str(), step_class_version, nullptr);
    return record;
  }
  const core::type_info_record& step_type_info() const override { return type_info(); }
  explicit logged_step(bool changes = false) : changes_(changes) {}
  bool run_on_model(const std::shared_ptr<graph::model>&) override {
    run_log().push_back(step_name());
    return changes_;
  }

 private:
  bool changes_;
};

// A pattern step that counts the nodes offered to it.
class counting_pattern_step : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("counting_pattern_step")
  bool apply_to_node(const graph::node_ptr&) override {
    // Counts each node offered, whatever the answer, and goes on counting over several runs until
    // a test resets it.
    ++offered;
    return rewrites;
  }
  int offered = 0;
  // When true, the step claims a rewrite without touching the graph, which tests how the claim is
  // passed on.
  bool rewrites = false;
};

// A step of neither kind.
class bare_step : public transform_step {
 public:
  // Overrides neither the whole-model operation nor the per-node one, so a sequence has nothing to
  // run for it.
  INFERIUM_STEP_RECORD("bare_step")
};

class StepSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_log().clear();
    validation_count = 0;
  }
};

TEST_F(StepSequenceTest, SettingsMoveTypesBetweenDisabledAndEnabled) {
  step_settings s;
  const auto& a = logged_step<1>::type_info();
  // Enabled first so that the next call has something to undo: disabling must also remove the type
  // from the enabled set, as a type is never in both.
  s.enable_step_type(a);
  s.disable_step_type(a);
  EXPECT_TRUE(s.is_disabled(a));
  EXPECT_FALSE(s.is_enabled(a));
  s.enable_step_type(a);
  EXPECT_FALSE(s.is_disabled(a));
  EXPECT_TRUE(s.is_enabled(a));
}

TEST_F(StepSequenceTest, MergeKeepsEnabledTypesAndNeverRemovesDisabledOnes) {
  const auto& both = logged_step<1>::type_info();
  const auto& enabled_here = logged_step<2>::type_info();
  const auto& only_here = logged_step<3>::type_info();
  const auto& only_other = logged_step<4>::type_info();
  step_settings here;
  step_settings other;
  here.disable_step_type(both);
  here.disable_step_type(only_here);
  here.enable_step_type(enabled_here);
  other.disable_step_type(both);
  other.disable_step_type(enabled_here);
  other.disable_step_type(only_other);
  // Trace by Id: here disables 1 and 3 and enables 2, the other disables 1, 2 and 4. Afterwards 1,
  // 3 and 4 are disabled here, while 2 stays enabled because an explicit enable outranks a merged
  // disable.
  here.merge_disabled_step_types(other);
  EXPECT_TRUE(here.is_disabled(both));
  EXPECT_TRUE(here.is_disabled(only_here));
  EXPECT_TRUE(here.is_disabled(only_other));
  EXPECT_FALSE(here.is_disabled(enabled_here));
  EXPECT_TRUE(here.is_enabled(enabled_here));
  // The source of the merge is left as it was, with its three disabled types.
  EXPECT_EQ(other.disabled_types().size(), 3u);
  EXPECT_TRUE(other.enabled_types().empty());
}

TEST_F(StepSequenceTest, CallbackForTypeFallsBackToTheDefault) {
  step_settings s;
  auto node = std::shared_ptr<const graph::node_base>(make_input());
  step_callback yes = [](const std::shared_ptr<const graph::node_base>&) { return true; };
  s.set_step_callback(yes, {&logged_step<1>::type_info(), &logged_step<2>::type_info()});
  EXPECT_TRUE(s.step_callback_for_type(logged_step<1>::type_info())(node));
  EXPECT_TRUE(s.step_callback_for_type(logged_step<2>::type_info())(node));
  // The default answers false, also after other types got callbacks.
  EXPECT_FALSE(s.step_callback_for_type(logged_step<3>::type_info())(node));
  // Asking for the callback of a type without one must not add an entry, so the count stays at the
  // two types set above.
  EXPECT_EQ(s.callbacks_by_type().size(), 2u);
}

TEST_F(StepSequenceTest, StepNameAndProperties) {
  logged_step<1> step;
  EXPECT_NE(step.step_name().find("logged_step"), std::string::npos) << step.step_name();
  step.set_name("given");
  EXPECT_EQ(step.step_name(), "given");

  // A mask matches when all its bits are set. The empty mask asks for none, so it matches even a
  // step without properties.
  EXPECT_TRUE(step.has_property(0));
  step.set_property(requires_static_shapes, true);
  EXPECT_TRUE(step.has_property(requires_static_shapes));
  // One of the two bits is set, which is not enough: a combined mask means all, not at least one.
  EXPECT_FALSE(step.has_property(requires_static_shapes | pattern_bound));
  step.set_property(pattern_bound, true);
  EXPECT_TRUE(step.has_property(requires_static_shapes | pattern_bound));
  step.set_property(requires_static_shapes, false);
  EXPECT_EQ(step.properties(), pattern_bound);
}

TEST_F(StepSequenceTest, RegistrationOrderFlagsAndSettings) {
  for (bool validate : {true, false}) {
    step_sequence sequence("three");
    // The flag has to be set before registering, because validation steps are inserted as each
    // step is added: three steps give six entries with it and three without.
    set_sequence_flag(sequence, validate);
    auto a = register_step<logged_step<1>>(sequence, true);
    auto b = register_step<logged_step<2>>(sequence);
    auto c = register_step<logged_step<3>>(sequence);
    const std::vector<const core::type_info_record*> expected =
        validate
            ? std::vector<const core::type_info_record*>{&logged_step<1>::type_info(),
                                                         &model_validation_step::type_info(),
                                                         &logged_step<2>::type_info(),
                                                         &model_validation_step::type_info(),
                                                         &logged_step<3>::type_info(),
                                                         &model_validation_step::type_info()}
            : std::vector<const core::type_info_record*>{
                  &logged_step<1>::type_info(), &logged_step<2>::type_info(), &logged_step<3>::type_info()};
    ASSERT_EQ(sequence.steps().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& step = sequence.steps()[i];
      EXPECT_EQ(step->step_type_info(), *expected[i]) << i;
      // Registered steps share the sequence's settings; validation steps keep their own.
      const bool is_validation = step->step_type_info() == model_validation_step::type_info();
      // Compares two yes/no answers: whether the settings object is the very same one, and whether
      // the step is not a validation step. Sharing the object is what lets a later change to the
      // sequence's settings reach its steps.
      EXPECT_EQ(step->settings() == sequence.settings(), !is_validation) << i;
    }
    // Registration returns the stored object itself, so a caller can still configure the step
    // afterwards.
    EXPECT_EQ(sequence.steps()[0], a);
  }
}

TEST_F(StepSequenceTest, MakeRegisteredStepLeavesTheSettingsAlone) {
  step_sequence sequence;
  EXPECT_EQ(sequence.name(), default_sequence_name);
  auto step = make_registered_step<logged_step<1>>(sequence);
  // Exactly one entry: unlike register_step with its default flag, this call adds no validation
  // step behind the new one.
  ASSERT_EQ(sequence.steps().size(), 1u);
  // The step keeps its own settings object, so types disabled on the sequence's settings later do
  // not show up in the step's own settings.
  EXPECT_NE(step->settings(), sequence.settings());
}

// Validation runs only right after a step that reported a change; the run reports whether any
// step did.
TEST_F(StepSequenceTest, ValidationFollowsOnlyChangingSteps) {
  struct row {
    std::vector<bool> changes;
    int validations;
    bool any;
  };
  const row rows[] = {
      {{false, false, false}, 0, false},
      {{true, false, false}, 1, true},
      {{false, false, true}, 1, true},
      {{true, true, true}, 3, true},
  };
  for (const row& r : rows) {
    auto m = make_model();
    // Reset after the model is built, so that any validation done during construction is not
    // counted.
    validation_count = 0;
    step_sequence sequence("runner");
    register_step<logged_step<1>>(sequence, r.changes[0]);
    register_step<logged_step<2>>(sequence, r.changes[1]);
    register_step<logged_step<3>>(sequence, r.changes[2]);
    // The result is the OR over all steps: in the second row only the first step changes the
    // model, and the later answers of false do not cancel it.
    EXPECT_EQ(run_step_sequence(sequence, m), r.any);
    EXPECT_EQ(validation_count, r.validations);
  }
}

TEST_F(StepSequenceTest, ValidationStepsDoNotChainAndNeverRunFirst) {
  auto m = make_model();
  validation_count = 0;
  step_sequence sequence("chain");
  // Turned off so that the validation steps can be placed by hand: one in front, then the changing
  // step, then two in a row.
  set_sequence_flag(sequence, false);
  step_sequence_add_builtin_step(sequence);
  register_step<logged_step<1>>(sequence, true);
  step_sequence_add_builtin_step(sequence);
  step_sequence_add_builtin_step(sequence);
  EXPECT_TRUE(run_step_sequence(sequence, m));
  // The leading one has no change before it, the second follows the changing step and runs, and
  // the third sees the second's answer of false. That leaves one run out of three.
  EXPECT_EQ(validation_count, 1);
}

TEST_F(StepSequenceTest, DisabledTypesAreSkippedAndPassFalseOn) {
  auto m = make_model();
  validation_count = 0;
  step_sequence sequence("disabled");
  register_step<logged_step<1>>(sequence, false);
  register_step<logged_step<2>>(sequence, true);
  register_step<logged_step<3>>(sequence, false);
  // Disabling after registration still works, because the registered steps hold the same settings
  // object. The disabled step would have reported a change, so a false result shows that it did
  // not run.
  sequence.settings()->disable_step_type(logged_step<2>::type_info());
  EXPECT_FALSE(run_step_sequence(sequence, m));
  ASSERT_EQ(run_log().size(), 2u);
  // A step without a given name reports its C++ class name with the template argument, not the
  // "logged_step_1" text of its type record.
  EXPECT_NE(run_log()[0].find("logged_step<1>"), std::string::npos) << run_log()[0];
  EXPECT_NE(run_log()[1].find("logged_step<3>"), std::string::npos) << run_log()[1];
  // The skipped step passes on false, so the validation step behind it stays idle too.
  EXPECT_EQ(validation_count, 0);
}

TEST_F(StepSequenceTest, StaticShapeStepsSkipDynamicModels) {
  for (const auto& [shape, runs] : {std::pair<std::string, bool>{"[2,3]", true}, {"[2,?]", false}}) {
    run_log().clear();
    auto m = make_model(shape);
    step_sequence sequence("static");
    register_step<logged_step<1>>(sequence, true)->set_property(requires_static_shapes, true);
    // The step always reports a change, so the result shows directly whether it ran: true for
    // [2,3], false for [2,?], where one dimension is unknown.
    EXPECT_EQ(run_step_sequence(sequence, m), runs) << shape;
    EXPECT_EQ(run_log().size(), runs ? 1u : 0u) << shape;
  }
}

TEST_F(StepSequenceTest, PatternStepsRunInATemporarySweep) {
  auto m = make_model();
  const std::size_t node_count = m->ordered_nodes().size();
  step_sequence sequence("patterns");
  auto pattern = register_step<counting_pattern_step>(sequence);
  EXPECT_FALSE(run_step_sequence(sequence, m));
  // Each node of the model is offered once in a single run, so the count equals the number of
  // ordered nodes.
  EXPECT_EQ(pattern->offered, static_cast<int>(node_count));
  // The temporary sweep does not hand its fresh settings to the step.
  EXPECT_EQ(pattern->settings(), sequence.settings());

  pattern->rewrites = true;
  EXPECT_TRUE(run_step_sequence(sequence, m));
  // The sequence's disabled types apply before the step is wrapped.
  sequence.settings()->disable_step_type(counting_pattern_step::type_info());
  // The counter has been adding up over the two runs above and must start from zero to show that
  // no node is offered now.
  pattern->offered = 0;
  EXPECT_FALSE(run_step_sequence(sequence, m));
  EXPECT_EQ(pattern->offered, 0);
}

TEST_F(StepSequenceTest, EmptySequencesAndStepsOfNoKindReportNoChange) {
  auto m = make_model();
  step_sequence empty("empty");
  EXPECT_FALSE(run_step_sequence(empty, m));
  step_sequence bare("bare");
  // A step of this kind is passed over without an error, and the steps behind it still run: the
  // log holds one entry and the result is the logged step's true.
  register_step<bare_step>(bare);
  register_step<logged_step<1>>(bare, true);
  EXPECT_TRUE(run_step_sequence(bare, m));
  EXPECT_EQ(run_log().size(), 1u);
}

TEST_F(StepSequenceTest, SweepKeepsOldDisabledTypesWhenAdoptingSettings) {
  auto inner = std::make_shared<counting_pattern_step>();
  rewrite_sweep sweep({inner});
  sweep.settings()->disable_step_type(counting_pattern_step::type_info());
  auto fresh = make_step_settings();
  // Adopting does two things: it copies the old disabled types into the new settings, which start
  // empty, and it hands the new object on to the inner step. Without the copy, a type disabled on
  // the sweep earlier would start running again.
  sweep.adopt_settings(fresh);
  EXPECT_EQ(sweep.settings(), fresh);
  EXPECT_EQ(inner->settings(), fresh);
  EXPECT_TRUE(fresh->is_disabled(counting_pattern_step::type_info()));
  EXPECT_FALSE(sweep.run_on_model(make_model()));
  // The type is still disabled through the adopted settings, so the sweep finishes without
  // offering the step a single node.
  EXPECT_EQ(inner->offered, 0);
}

TEST_F(StepSequenceTest, TwoSequenceStepFillsBothSequencesInOrder) {
  step_sequence first(first_inner_sequence_name);
  fill_first_inner_sequence(first);
  const std::vector<std::string> first_names = {"builtin_model_step_a",
                                                "reshape_target_to_minus_one_step",
                                                "proposal_image_info_slice_step",
                                                "proposal_variant_image_info_slice_step",
                                                "builtin_model_step_c",
                                                "squeeze_then_strided_slice_fusion_step",
                                                "strided_slice_then_squeeze_fusion_step",
                                                "reshape_target_to_minus_one_step",
                                                "transpose_into_matmul_step",
                                                "arange_broadcast_to_range_step",
                                                "builtin_model_step_b",
                                                "matmul_reshape_pair_special_zero_step"};
  // Twelve registrations, each followed by a validation step, since the flag was left at its
  // default. Step i is therefore at index 2 * i and its validation at 2 * i + 1.
  ASSERT_EQ(first.steps().size(), 24u);
  for (std::size_t i = 0; i < first_names.size(); ++i) {
    EXPECT_STREQ(first.steps()[2 * i]->step_type_info().name, first_names[i].c_str()) << i;
    EXPECT_EQ(first.steps()[2 * i + 1]->step_type_info(), model_validation_step::type_info()) << i;
  }
  // The two registrations of the reshape-target step are two objects.
  EXPECT_NE(first.steps()[2], first.steps()[14]);

  step_sequence second(second_inner_sequence_name);
  // With the flag off, no validation steps are inserted, so the three entries are the registered
  // steps themselves and the last is at index 2.
  set_sequence_flag(second, false);
  fill_second_inner_sequence(second);
  ASSERT_EQ(second.steps().size(), 3u);
  EXPECT_STREQ(second.steps()[2]->step_type_info().name, "shape_of_constant_folding_step");

  // Nothing changes the model, so no validation runs, and the step still reports a change.
  auto m = make_model();
  validation_count = 0;
  two_sequence_step composite;
  // The result cannot be used to tell whether the graph was altered: it is true here although
  // neither inner sequence validated anything.
  EXPECT_TRUE(composite.run_on_model(m));
  EXPECT_EQ(validation_count, 0);
}

}  // namespace
}  // namespace inferium::transformations
