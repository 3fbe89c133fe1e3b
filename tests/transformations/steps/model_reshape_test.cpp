/*
 * Builds small graphs with one parameter and one state variable, asks for new shapes, and reads
 * back what each node reports. A request is either applied and followed by validation, skipped
 * when it changes nothing, or refused with the earlier shapes kept. The validation counter of the
 * pass op tells these outcomes apart where the shapes alone would not. The last case uses the same
 * counter to find which validation steps of a step sequence ran.
 */
#include "inferium/transformations/steps/model_reshape.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/host_test_ops.hpp"
#include "tests/support/test_nodes.hpp"

using namespace inferium::transformations;

namespace inferium::graph {
namespace {

using testing::make_input;
using testing::make_pass;

core::partial_shape shape(const char* text) { return core::partial_shape_from_text(text); }

// p -> a (pass) -> result, plus a state reader with variable "s" of shape [1].
struct reshape_fixture {
  // Members are initialised in declaration order and each one reads those above it, so the order
  // of these declarations matters.
  std::shared_ptr<graph::graph_input_node> p = make_input("[2,3]");
  std::shared_ptr<testing::pass_op> a = make_pass({p->output_port(0)});
  std::shared_ptr<graph::state_variable> variable =
      std::make_shared<state_variable>(state_variable{shape("[1]"), core::element_type_f32, "s"});
  std::shared_ptr<testing::state_read_op> reader = std::make_shared<testing::state_read_op>(variable);
  // The reader and the model hold the same variable, which is how a new state shape gets from the
  // model to the reader's output.
  std::shared_ptr<graph::model> m = model::construct_with_states(
      {make_result_node(a->output_port(0)), make_result_node(reader->output_port(0))}, {}, {p}, {variable});
};

TEST(ModelReshape, NewShapesReachEveryOutputAfterValidation) {
  // An equal request is skipped only when the shape is fully known: [2,3] to [2,3] runs no
  // validation, but [?,3] to [?,3] does.
  struct row {
    const char* current;
    const char* requested;
    bool validated;
  } rows[] = {{"[2,3]", "[2,3]", false},
              {"[2,3]", "[4,5]", true},
              {"[?,3]", "[?,3]", true},
              {"[2,3]", "[?,3]", true}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.current) + " -> " + r.requested);
    reshape_fixture f;
    // The starting shape is validated before the counter is read, so the setup does not count as
    // work done by the reshape.
    f.p->set_shape_checked(shape(r.current));
    f.m->validate();
    const int before = f.a->validations;
    transformations::model_reshape(*f.m, {{f.p->output_port(0), shape(r.requested)}}, {{"s", shape("[7]")}});
    EXPECT_EQ(f.a->validations > before, r.validated);
    EXPECT_EQ(f.a->output_partial_shape(0), shape(r.validated ? r.requested : r.current));
    EXPECT_EQ(f.m->results()[0]->output_partial_shape(0), f.a->output_partial_shape(0));
    // State shapes follow only together with a parameter change.
    EXPECT_EQ(f.reader->output_partial_shape(0), shape(r.validated ? "[7]" : "[1]"));
  }
}

TEST(ModelReshape, ByPositionAndUnknownStateIdentifiers) {
  reshape_fixture f;
  // The state name matches no variable of the model. It is passed over without an error, and the
  // parameter change still goes through.
  transformations::model_reshape_by_position(*f.m, {{0, shape("[8,1]")}}, {{"unknown", shape("[9]")}});
  EXPECT_EQ(f.a->output_partial_shape(0), shape("[8,1]"));
  EXPECT_EQ(f.variable->shape, shape("[1]"));
  // The model has one parameter, so position 0 is the last valid one and position 1 throws.
  EXPECT_THROW(transformations::model_reshape_by_position(*f.m, {{1, shape("[1,1]")}}), std::out_of_range);
  // No input shapes: state shapes alone change nothing.
  transformations::model_reshape(*f.m, {}, {{"s", shape("[5]")}});
  EXPECT_EQ(f.variable->shape, shape("[1]"));
}

TEST(ModelReshape, PortOfANodeThatIsNoParameterFailsAndChangesNothing) {
  reshape_fixture f;
  f.a->set_given_name("not_a_parameter");
  // The error is caught by hand because its text has to name the offending node, which a plain
  // throw check would not show.
  try {
    transformations::model_reshape(
        *f.m, {{f.p->output_port(0), shape("[4,4]")}, {f.a->output_port(0), shape("[4,4]")}});
    ADD_FAILURE() << "no error";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("not_a_parameter"), std::string::npos) << e.what();
  }
  // The request also held a valid entry for p, listed first. Its shape is still the old one, so a
  // request with one bad entry is not half applied.
  EXPECT_EQ(f.p->declared_shape(), shape("[2,3]"));
  EXPECT_EQ(f.a->output_partial_shape(0), shape("[2,3]"));
}

TEST(ModelReshape, FailedValidationRestoresTheSavedShapes) {
  auto p = make_input("[2,3]");
  // This op refuses the rank-one shape [6], so the failure comes out of validation and not out of
  // a check on the request itself.
  auto strict = std::make_shared<testing::rank_two_op>(graph::output_port_list{p->output_port(0)});
  auto variable =
      std::make_shared<graph::state_variable>(state_variable{shape("[1]"), core::element_type_f32, "s"});
  auto reader = std::make_shared<testing::state_read_op>(variable);
  auto m = model::construct_with_states(
      {graph::make_result_node(strict->output_port(0)), make_result_node(reader->output_port(0))}, {}, {p},
      {variable});

  EXPECT_THROW(transformations::model_reshape(*m, {{p->output_port(0), shape("[6]")}}, {{"s", shape("[3]")}}),
               node_check_error);
  // Declared shapes and inferred outputs are checked separately, because putting back the declared
  // ones alone would leave outputs from the failed attempt in the graph.
  EXPECT_EQ(p->declared_shape(), shape("[2,3]"));
  EXPECT_EQ(p->output_partial_shape(0), shape("[2,3]"));
  EXPECT_EQ(strict->output_partial_shape(0), shape("[2,3]"));
  EXPECT_EQ(variable->shape, shape("[1]"));
  EXPECT_EQ(reader->output_partial_shape(0), shape("[1]"));
  // The model is still usable.
  transformations::model_reshape(*m, {{p->output_port(0), shape("[3,2]")}});
  EXPECT_EQ(strict->output_partial_shape(0), shape("[3,2]"));
}

// Records the order in which the steps of a sequence ran.
class recording_step final : public transformations::model_step {
 public:
  // The step keeps a pointer to the log, so the log must outlive the sequence. The flag is what
  // the step reports as its result, whether or not the model changed.
  recording_step(std::vector<std::string>& log, std::string tag, bool changes)
      : log_(&log), tag_(std::move(tag)), changes_(changes) {}
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("recording_step", "test1", nullptr);
    return record;
  }
  const core::type_info_record& step_type_info() const override { return type_info(); }
  bool run_on_model(const std::shared_ptr<graph::model>&) override {
    log_->push_back(tag_);
    return changes_;
  }

 private:
  std::vector<std::string>* log_;
  std::string tag_;
  bool changes_;
};

TEST(StepSequence, ValidationStepRunsOnlyAfterAChange) {
  reshape_fixture f;
  std::vector<std::string> log;
  transformations::step_sequence sequence("test");
  auto first = transformations::register_step<recording_step>(sequence, log, "unchanged", false);
  transformations::register_step<recording_step>(sequence, log, "changed", true);
  // The switch affects later registrations only. The first two steps already have a validation
  // step behind them and the third gets none, which gives 2 + 2 + 1 = 5 entries.
  sequence.set_validate_each_step(false);
  transformations::register_step<recording_step>(sequence, log, "last", false);
  ASSERT_EQ(sequence.steps().size(), 5u);
  // A registered step has settings equal to those of its sequence, while the validation step at
  // index 1 does not.
  EXPECT_EQ(first->settings(), sequence.settings());
  EXPECT_NE(sequence.steps()[1]->settings(), sequence.settings());

  const int before = f.a->validations;
  EXPECT_TRUE(transformations::run_step_sequence(sequence, f.m));
  EXPECT_EQ(log, (std::vector<std::string>{"unchanged", "changed", "last"}));
  EXPECT_EQ(f.a->validations, before + 1);  // only the validation behind "changed" ran
}

}  // namespace
}  // namespace inferium::graph
