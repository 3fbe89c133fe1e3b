#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/host/pipeline_run/command_list_submission.hpp"
#include "inferium/units/host/pipeline_run/pipeline_run_unit_driving_the_loaded_pipeline_object.hpp"
#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;

// A device that answers the Level Zero handle query with four made-up handles.
class handle_device final : public unit_device {
 public:
  unit_result_value<gpu_device_handle_set> gpu_handles(std::int32_t kind) override {
    if (kind != 9) return {-8, std::nullopt};
    gpu_device_handle_set set;
    for (std::size_t i = 0; i < 4; ++i) set.handles[i] = reinterpret_cast<void*>(0x1000 * (i + 1));
    return {0, set};
  }
};

// A host context whose device has Level Zero handles.
class handle_context final : public unit_context {
 public:
  explicit handle_context(const unit_support::unit_interface& interface) : inner(interface) {}
  std::shared_ptr<unit_entry> entry(std::string_view name) override { return inner.entry(name); }
  unit_device* device() override { return &device_; }
  unit_run_status submit(std::shared_ptr<unit_task> task) override { return inner.submit(std::move(task)); }
  std::vector<std::string> input_names() const override { return inner.input_names(); }
  std::vector<std::string> output_names() const override { return inner.output_names(); }
  unit_support::host_context inner;

 private:
  handle_device device_;
};

std::shared_ptr<host_port> float_port(const std::vector<float>& values) {
  auto port = std::make_shared<host_port>(
      port_data_f32, std::vector<std::int64_t>{static_cast<std::int64_t>(values.size())});
  port->write_bytes(values.data(), values.size() * sizeof(float));
  return port;
}

std::vector<float> floats_of(const host_port& port) {
  std::vector<std::uint8_t> bytes = port.bytes();
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// The unit of a key with its context over the handle device; settings are given as texts.
struct pipeline_fixture {
  explicit pipeline_fixture(std::string_view key = pipeline_run_key) {
    unit = create_unit(key);
    EXPECT_NE(unit, nullptr);
    unit_support::host_description description;
    EXPECT_EQ(unit->describe(description), 0);
    context = std::make_unique<handle_context>(description.interface());
    instance = unit->create_instance();
  }
  void set(std::string_view name, const std::string& text) {
    ASSERT_EQ(context->inner.host_entry_of(name)->set_value_text(text), 0) << name;
  }
  void bind(std::string_view name, const std::shared_ptr<unit_port>& port) {
    ASSERT_EQ(context->inner.host_entry_of(name)->bind_port(port), 0) << name;
  }
  // One run with the tasks it handed over; the first failing status of either.
  unit_run_status run() {
    const unit_run_status status = instance->run(*context);
    const unit_run_status tasks = context->inner.run_pending_tasks();
    return status < 0 ? status : tasks;
  }
  pipeline_run_instance& pipeline() { return dynamic_cast<pipeline_run_instance&>(*instance); }
  std::unique_ptr<processing_unit> unit;
  std::unique_ptr<handle_context> context;
  std::unique_ptr<unit_instance> instance;
};

TEST(PipelineRunUnit, RoutedStepsReachTheOutputsWhenTheListRuns) {
  for (std::string_view key : {pipeline_run_key, pipeline_run_second_key}) {
    pipeline_fixture f(key);
    f.set(pipeline_steps_slot, "scale 2; offset -1; clamp 0 10");
    f.set(pipeline_routes_slot, "0>1, 2>0");
    auto in0 = float_port({0, 1, 2, 8});
    auto in2 = float_port({-3, 0.25f});
    auto out0 = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{1});
    auto out1 = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{1});
    f.bind("input_0", in0);
    f.bind("input_2", in2);
    f.bind("output_0", out0);
    f.bind("output_1", out1);
    ASSERT_EQ(f.instance->initialise(*f.context), 0);
    EXPECT_EQ(f.pipeline().run_budget(), -1);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(floats_of(*out1), (std::vector<float>{0, 1, 3, 10}));
    EXPECT_EQ(out1->shape(), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(floats_of(*out0), (std::vector<float>{0, 0}));
  }
}

TEST(PipelineRunUnit, BudgetLimitsTheRunsThatRecord) {
  struct budget_case {
    const char* budget;
    const char* synchronous;
    std::int32_t after_two_runs;
    // Whether the second run's changed input reaches the output (it does when that run recorded).
    bool second_recorded;
  };
  const budget_case cases[] = {
      {"0", "0", -1, true},  // 0 is no limit, and it is never counted down
      {"1", "0", 0, false},  // the second run hands over the list of the first
      {"3", "0", 1, true},
      {"1", "1", 1, true},  // a synchronous run records every time and counts nothing
  };
  for (const budget_case& c : cases) {
    pipeline_fixture f;
    f.set(pipeline_steps_slot, "abs");
    f.set(pipeline_budget_slot, c.budget);
    f.set(pipeline_sync_slot, c.synchronous);
    auto first = float_port({-1, -2});
    auto second = float_port({-5, 6, -7});
    auto out = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{2});
    f.bind("input_0", first);
    f.bind("output_0", out);
    ASSERT_EQ(f.instance->initialise(*f.context), 0);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(floats_of(*out), (std::vector<float>{1, 2}));
    f.bind("input_0", second);
    ASSERT_EQ(f.run(), 0) << c.budget;
    EXPECT_EQ(f.pipeline().run_budget(), c.after_two_runs) << c.budget << " " << c.synchronous;
    const std::vector<float> expected =
        c.second_recorded ? std::vector<float>{5, 6, 7} : std::vector<float>{1, 2};
    EXPECT_EQ(floats_of(*out), expected) << c.budget << " " << c.synchronous;
  }
}

TEST(PipelineRunUnit, LoadAndExecuteFailures) {
  struct failure_case {
    const char* steps;
    const char* routes;
    unit_run_status initialised;
    unit_run_status ran;
    const char* message_part;
  };
  const failure_case cases[] = {
      {"blur 3", "", -2, 0, "unknown pipeline step 'blur'"},
      {"scale", "", -3, 0, "needs 1 numbers"},
      {"clamp 5 1", "", -3, 0, "bounds reversed"},
      {"relu", "0>7", -3, 0, "indices 0 to 3"},
      // The route names an input slot that holds no port: the run fails before anything is handed over.
      {"relu", "1>0", 0, -7, "has no input port"},
  };
  for (const failure_case& c : cases) {
    pipeline_fixture f;
    f.set(pipeline_steps_slot, c.steps);
    f.set(pipeline_routes_slot, c.routes);
    auto in = float_port({1});
    auto out = float_port({9});
    f.bind("input_0", in);
    f.bind("output_0", out);
    const unit_run_status initialised = f.instance->initialise(*f.context);
    EXPECT_EQ(initialised, c.initialised) << c.steps;
    const unit_run_status status = initialised < 0 ? initialised : f.instance->run(*f.context);
    if (initialised >= 0) {
      EXPECT_EQ(status, c.ran) << c.steps;
    }
    EXPECT_NE(testing::status_message(status).find(c.message_part), std::string::npos)
        << testing::status_message(status);
    EXPECT_EQ(f.context->inner.pending_tasks(), 0u);
    EXPECT_EQ(floats_of(*out), (std::vector<float>{9}));
  }
}

TEST(PipelineRunUnit, FailedWorkIsReportedInBothModes) {
  // An input of bytes makes the recorded work fail when it runs. A synchronous run waits for the
  // work and reports its failure itself; otherwise the context's task reports it.
  for (const char* synchronous : {"1", "0"}) {
    pipeline_fixture f;
    f.set(pipeline_steps_slot, "relu");
    f.set(pipeline_sync_slot, synchronous);
    auto bytes = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4});
    auto out = float_port({3});
    f.bind("input_0", bytes);
    f.bind("output_0", out);
    ASSERT_EQ(f.instance->initialise(*f.context), 0);
    EXPECT_EQ(f.instance->run(*f.context), std::string(synchronous) == "1" ? -6 : 0) << synchronous;
    EXPECT_EQ(f.context->inner.pending_tasks(), 1u);
    EXPECT_EQ(f.context->inner.run_pending_tasks(), -6) << synchronous;
    EXPECT_NE(testing::status_message(-6).find("does not hold 32-bit floats"), std::string::npos);
    EXPECT_EQ(floats_of(*out), (std::vector<float>{3}));
  }
}

TEST(PipelineRunUnit, TheRunnersHostDeviceGivesThePipelineItsHandles) {
  // The runner's host device opens the host Level Zero runtime's GPU, so initialise makes the
  // pipeline over its handles.
  detection_unit_runner unit(pipeline_run_key, R"({"graph": "relu"})");
  EXPECT_EQ(unit.created, 0);
  EXPECT_EQ(unit.initialised, 0);
}

TEST(PipelineRunUnit, ReleaseDestroysThePipeline) {
  pipeline_fixture f;
  f.set(pipeline_steps_slot, "relu");
  ASSERT_EQ(f.instance->initialise(*f.context), 0);
  const void* first = f.pipeline().pipeline();
  EXPECT_NE(first, nullptr);
  // Initialising again replaces the pipeline object.
  ASSERT_EQ(f.instance->initialise(*f.context), 0);
  EXPECT_NE(f.pipeline().pipeline(), nullptr);
  EXPECT_NE(f.pipeline().pipeline(), first);
  EXPECT_EQ(f.instance->teardown(*f.context), 0);
  EXPECT_EQ(f.pipeline().pipeline(), nullptr);
  EXPECT_EQ(f.instance->run(*f.context), -8);
}

TEST(CommandListSubmission, WaitByState) {
  int runs = 0;
  auto submission = make_command_list_submission(nullptr, [&runs]() {
    ++runs;
    return 0;
  });
  // Created but not started: it cannot be waited for.
  EXPECT_EQ(submission_wait(*submission, 2), -11);
  EXPECT_EQ(testing::status_message(-11), "submission created can not be awaited");
  submission->state = 7;
  EXPECT_EQ(submission_wait(*submission, 2), -11);
  EXPECT_EQ(testing::status_message(-11), "submission invalid can not be awaited");
  submission->state = submission_created;

  auto dependant = make_command_list_submission(nullptr, nullptr);
  dependant->state = submission_started;
  submission->dependants.push_back(dependant);
  ASSERT_EQ(submission_start(*submission), 0);
  EXPECT_EQ(submission_wait(*submission, 2), 0);
  EXPECT_EQ(submission->state.load(), submission_done);
  EXPECT_EQ(dependant->state.load(), submission_done);
  EXPECT_TRUE(submission->dependants.empty());
  // Done: no second wait and no second run.
  EXPECT_EQ(submission_wait(*submission, 2), 0);
  EXPECT_EQ(runs, 1);
}

TEST(CommandListSubmission, FailedWorkKeepsTheSubmissionStarted) {
  auto submission = make_command_list_submission(nullptr, []() { return -7; });
  ASSERT_EQ(submission_start(*submission), 0);
  EXPECT_EQ(submission_wait(*submission, 2), -7);
  EXPECT_EQ(submission->state.load(), submission_started);
}

}  // namespace
}  // namespace inferium::units
