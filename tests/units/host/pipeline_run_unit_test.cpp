#include "inferium/units/host/pipeline_run/pipeline_run_unit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;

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

// The unit of a key with a host context, whose device is the host Level Zero runtime's GPU; settings
// are given as texts. Faults armed by a test are cleared when it ends.
struct pipeline_fixture {
  explicit pipeline_fixture(std::string_view key = pipeline_run_key) {
    zeHostClearFaults();
    unit = create_unit(key);
    EXPECT_NE(unit, nullptr);
    unit_support::host_description description;
    EXPECT_EQ(unit->describe(description), 0);
    context = std::make_unique<unit_support::host_context>(description.interface());
    instance = unit->create_instance();
  }
  ~pipeline_fixture() { zeHostClearFaults(); }
  void set(std::string_view name, const std::string& text) {
    ASSERT_EQ(context->host_entry_of(name)->set_value_text(text), 0) << name;
  }
  void bind(std::string_view name, const std::shared_ptr<unit_port>& port) {
    ASSERT_EQ(context->host_entry_of(name)->bind_port(port), 0) << name;
  }
  // One run with the tasks it handed over; the first failing status of either.
  unit_run_status run() {
    const unit_run_status status = instance->run(*context);
    const unit_run_status tasks = context->run_pending_tasks();
    return status < 0 ? status : tasks;
  }
  pipeline_run_instance& pipeline() { return dynamic_cast<pipeline_run_instance&>(*instance); }
  std::unique_ptr<processing_unit> unit;
  std::unique_ptr<unit_support::host_context> context;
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

TEST(PipelineRunUnit, EveryElementOfALargePortGoesThroughTheChain) {
  // More elements than one work-group of the step kernel covers, and not a whole number of them.
  pipeline_fixture f;
  f.set(pipeline_steps_slot, "offset -3; abs; scale 0.5; clamp 1 4");
  std::vector<float> values(3 * 4096 + 77);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(static_cast<int>(i % 23) - 11);
  auto in = float_port(values);
  auto out = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{1});
  f.bind("input_0", in);
  f.bind("output_0", out);
  ASSERT_EQ(f.instance->initialise(*f.context), 0);
  ASSERT_EQ(f.run(), 0);
  // |v - 3| / 2 clamped to [1, 4]: halves of integers, exact in float.
  std::vector<float> expected(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int v = static_cast<int>(i % 23) - 11;
    expected[i] = std::clamp(static_cast<float>(std::abs(v - 3)) / 2.0f, 1.0f, 4.0f);
  }
  EXPECT_EQ(out->shape(), in->shape());
  EXPECT_EQ(floats_of(*out), expected);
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
    bool byte_input;
    unit_run_status initialised;
    unit_run_status ran;
    const char* message_part;
  };
  const failure_case cases[] = {
      {"blur 3", "", false, -2, 0, "unknown pipeline step 'blur'"},
      {"scale", "", false, -3, 0, "needs 1 numbers"},
      {"clamp 5 1", "", false, -3, 0, "bounds reversed"},
      {"relu", "0>7", false, -3, 0, "indices 0 to 3"},
      // The route names an input slot that holds no port: the run fails before anything is handed over.
      {"relu", "1>0", false, 0, -7, "has no input port"},
      // The steps run on 32-bit floats only: recording refuses an input of bytes.
      {"relu", "", true, 0, -6, "pipeline input 0 does not hold 32-bit floats"},
  };
  for (const failure_case& c : cases) {
    pipeline_fixture f;
    f.set(pipeline_steps_slot, c.steps);
    f.set(pipeline_routes_slot, c.routes);
    auto in = c.byte_input ? std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4})
                           : float_port({1});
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
    EXPECT_EQ(f.context->pending_tasks(), 0u);
    EXPECT_EQ(floats_of(*out), (std::vector<float>{9}));
  }
}

TEST(PipelineRunUnit, ASynchronousRunWaitsForTheDeviceAndOtherwiseTheContextsTaskRunsTheList) {
  for (const char* synchronous : {"1", "0"}) {
    pipeline_fixture f;
    f.set(pipeline_steps_slot, "scale -3");
    f.set(pipeline_sync_slot, synchronous);
    auto in = float_port({1, -2});
    auto out = float_port({0, 0});
    f.bind("input_0", in);
    f.bind("output_0", out);
    ASSERT_EQ(f.instance->initialise(*f.context), 0);
    ASSERT_EQ(f.instance->run(*f.context), 0);
    const bool waited = std::string(synchronous) == "1";
    const std::vector<float> before_tasks = waited ? std::vector<float>{-3, 6} : std::vector<float>{0, 0};
    EXPECT_EQ(floats_of(*out), before_tasks) << synchronous;
    EXPECT_EQ(f.context->pending_tasks(), 1u);
    EXPECT_EQ(f.context->run_pending_tasks(), 0);
    EXPECT_EQ(floats_of(*out), (std::vector<float>{-3, 6})) << synchronous;
  }
}

TEST(PipelineRunUnit, DeviceFaultsAreReportedWhereTheyHappen) {
  struct fault_case {
    const char* entry_point;
    const char* synchronous;
    unit_run_status ran;
    unit_run_status tasks;
    std::size_t handed_over;
    const char* message_part;
    // Whether the list ran all the same (the fault hit only a wait for it).
    bool executed;
  };
  constexpr unit_run_status failed = device_failure_status;
  const fault_case cases[] = {
      // Recording fails: nothing is handed over.
      {"zeCommandListAppendLaunchKernel", "0", failed, 0, 0, "zeCommandListAppendLaunchKernel failed", false},
      // The list cannot be executed: a synchronous run reports it, and so does the context's task.
      {"zeCommandQueueExecuteCommandLists", "1", failed, failed, 1, "ZE_RESULT_ERROR_DEVICE_LOST", false},
      {"zeCommandQueueExecuteCommandLists", "0", 0, failed, 1, "ZE_RESULT_ERROR_DEVICE_LOST", false},
      // The synchronous run's wait fails; the work itself finishes, as the context's task sees.
      {"zeFenceHostSynchronize", "1", failed, 0, 1, "ZE_RESULT_ERROR_DEVICE_LOST", true},
  };
  for (const fault_case& c : cases) {
    pipeline_fixture f;
    f.set(pipeline_steps_slot, "relu");
    f.set(pipeline_sync_slot, c.synchronous);
    auto in = float_port({-1, 2});
    auto out = float_port({5, 5});
    f.bind("input_0", in);
    f.bind("output_0", out);
    ASSERT_EQ(f.instance->initialise(*f.context), 0);
    zeHostInjectFault(c.entry_point, 1, ZE_RESULT_ERROR_DEVICE_LOST);
    const unit_run_status ran = f.instance->run(*f.context);
    EXPECT_EQ(ran, c.ran) << c.entry_point << " " << c.synchronous;
    EXPECT_EQ(f.context->pending_tasks(), c.handed_over) << c.entry_point;
    const unit_run_status tasks = f.context->run_pending_tasks();
    EXPECT_EQ(tasks, c.tasks) << c.entry_point << " " << c.synchronous;
    const unit_run_status reported = ran < 0 ? ran : tasks;
    EXPECT_NE(testing::status_message(reported).find(c.message_part), std::string::npos)
        << testing::status_message(reported);
    const std::vector<float> expected = c.executed ? std::vector<float>{0, 2} : std::vector<float>{5, 5};
    EXPECT_EQ(floats_of(*out), expected) << c.entry_point;
    // The fault is gone: the next run records and runs as usual.
    zeHostClearFaults();
    ASSERT_EQ(f.run(), 0) << c.entry_point;
    EXPECT_EQ(floats_of(*out), (std::vector<float>{0, 2})) << c.entry_point;
  }
}

TEST(PipelineRunUnit, AListHandedOverAgainFollowsItsPortsWhenTheirMemoryMoved) {
  // Only the first run records; the second hands the list over again after the input was given a
  // new shape (new memory) and new values.
  pipeline_fixture f;
  f.set(pipeline_steps_slot, "offset 1");
  f.set(pipeline_budget_slot, "1");
  auto in = float_port({1, 2});
  auto out = float_port({0, 0});
  f.bind("input_0", in);
  f.bind("output_0", out);
  ASSERT_EQ(f.instance->initialise(*f.context), 0);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(floats_of(*out), (std::vector<float>{2, 3}));
  ASSERT_EQ(in->set_shape({5}), 0);
  const std::vector<float> longer = {10, 20, 30, 40, 50};
  ASSERT_EQ(in->write_bytes(longer.data(), longer.size() * sizeof(float)), 0);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.pipeline().run_budget(), 0);
  EXPECT_EQ(out->shape(), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(floats_of(*out), (std::vector<float>{11, 21, 31, 41, 51}));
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

}  // namespace
}  // namespace inferium::units
