// Submissions on the host Level Zero runtime's GPU queue: a list that finishes, one that waits for an
// event and so outlasts a wait, one whose execution fails, and faults of the runtime's entry points
// on the way.

#include "inferium/units/host/pipeline_run/command_list_submission.hpp"

#include <gtest/gtest.h>
#include <level_zero/ze_api.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/level_zero/device_objects.hpp"
#include "inferium/level_zero/device_state.hpp"
#include "inferium/ops/arithmetic/floor_modulo_op.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/host_context.hpp"
#include "tests/units/log_capture.hpp"

namespace inferium::units {
namespace {

// A list on the host device's GPU that copies `source` into `target`, optionally after waiting for
// an event that the test signals; the queue is the device's submission handle.
class gpu_queue_test : public ::testing::Test {
 protected:
  void SetUp() override {
    zeHostClearFaults();
    auto handles = device_.gpu_handles(9);
    ASSERT_GE(handles.status, 0);
    ze_device_ = static_cast<ze_device_handle_t>(handles.value->handles[1]);
    context_ = static_cast<ze_context_handle_t>(handles.value->handles[2]);
    queue_ = handles.value->handles[3];
    ASSERT_NE(queue_, nullptr);
    const ze_command_list_desc_t list_desc{ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ASSERT_EQ(zeCommandListCreate(context_, ze_device_, &list_desc, &list_), ZE_RESULT_SUCCESS);
    const ze_event_pool_desc_t pool_desc{ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr,
                                         ZE_EVENT_POOL_FLAG_HOST_VISIBLE, 1};
    ASSERT_EQ(zeEventPoolCreate(context_, &pool_desc, 0, nullptr, &pool_), ZE_RESULT_SUCCESS);
    const ze_event_desc_t event_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 0, 0, 0};
    ASSERT_EQ(zeEventCreate(pool_, &event_desc, &event_), ZE_RESULT_SUCCESS);
  }
  void TearDown() override {
    zeHostClearFaults();
    // Nothing may stay blocked on the event when the queue goes.
    (void)zeEventHostSignal(event_);
    (void)zeCommandQueueSynchronize(static_cast<ze_command_queue_handle_t>(queue_), UINT64_MAX);
    (void)zeEventDestroy(event_);
    (void)zeEventPoolDestroy(pool_);
    (void)zeCommandListDestroy(list_);
  }

  void record_copy(bool wait_for_event) {
    if (wait_for_event) {
      ASSERT_EQ(zeCommandListAppendWaitOnEvents(list_, 1, &event_), ZE_RESULT_SUCCESS);
    }
    ASSERT_EQ(zeCommandListAppendMemoryCopy(list_, target.data(), source.data(),
                                            source.size() * sizeof(std::int32_t), nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeCommandListClose(list_), ZE_RESULT_SUCCESS);
  }

  std::shared_ptr<command_list_submission> submission(std::shared_ptr<const void> keep_alive = {}) {
    return make_command_list_submission(queue_, list_, std::move(keep_alive));
  }

  static std::uint64_t executions() { return zeHostCallCount("zeCommandQueueExecuteCommandLists"); }

  std::vector<std::int32_t> source = {4, -8, 15, 16, 23, 42};
  std::vector<std::int32_t> target = std::vector<std::int32_t>(6, 0);
  const std::vector<std::int32_t> untouched = std::vector<std::int32_t>(6, 0);
  unit_support::host_device device_;
  ze_device_handle_t ze_device_ = nullptr;
  ze_context_handle_t context_ = nullptr;
  void* queue_ = nullptr;
  ze_command_list_handle_t list_ = nullptr;
  ze_event_pool_handle_t pool_ = nullptr;
  ze_event_handle_t event_ = nullptr;
};

TEST_F(gpu_queue_test, WaitByState) {
  record_copy(false);
  auto s = submission();
  // Created but not started: it cannot be waited for.
  EXPECT_EQ(submission_wait(*s, 2), -11);
  EXPECT_EQ(testing::status_message(-11), "submission created can not be awaited");
  s->state = 7;
  EXPECT_EQ(submission_wait(*s, 2), -11);
  EXPECT_EQ(testing::status_message(-11), "submission invalid can not be awaited");
  s->state = submission_created;

  auto dependant = make_command_list_submission(queue_, list_);
  dependant->state = submission_started;
  s->dependants.push_back(dependant);
  const std::uint64_t before = executions();
  ASSERT_EQ(submission_start(*s), 0);
  EXPECT_EQ(submission_wait(*s, 2), 0);
  EXPECT_EQ(target, source);
  EXPECT_EQ(s->state.load(), submission_done);
  EXPECT_EQ(dependant->state.load(), submission_done);
  EXPECT_TRUE(s->dependants.empty());
  // Done: a second start and a second wait execute nothing.
  EXPECT_EQ(submission_start(*s), 0);
  EXPECT_EQ(submission_wait(*s, 2), 0);
  EXPECT_EQ(executions() - before, 1u);
}

TEST_F(gpu_queue_test, AWaitThatRunsOutOfTimeLeavesTheWorkRunning) {
  record_copy(true);
  auto s = submission();
  ASSERT_EQ(submission_start(*s), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(submission_wait(*s, 1), submission_timeout_status);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_NE(testing::status_message(submission_timeout_status).find("did not finish in time"),
            std::string::npos);
  EXPECT_EQ(s->state.load(), submission_started);
  EXPECT_EQ(target, untouched);
  // The work goes on once the event comes; a later wait sees it finish.
  ASSERT_EQ(zeEventHostSignal(event_), ZE_RESULT_SUCCESS);
  EXPECT_EQ(submission_wait(*s, 2), 0);
  EXPECT_EQ(s->state.load(), submission_done);
  EXPECT_EQ(target, source);
}

TEST_F(gpu_queue_test, TheContextsTaskStartsAndWaitsForTheSubmission) {
  record_copy(false);
  unit_support::host_context context{unit_support::unit_interface{}};
  auto s = submission();
  ASSERT_EQ(context_submit_command_list(context, s), 0);
  // Handing over starts nothing; the task does.
  EXPECT_EQ(s->state.load(), submission_created);
  EXPECT_EQ(target, untouched);
  EXPECT_EQ(context.run_pending_tasks(), 0);
  EXPECT_EQ(s->state.load(), submission_done);
  EXPECT_EQ(target, source);
}

TEST_F(gpu_queue_test, FaultsOfTheRuntimeAreTheStatuses) {
  struct fault_case {
    const char* entry_point;
    ze_result_t result;
    unit_run_status started;
    const char* message_part;
    // Whether the list ran (then a second wait sees it finish).
    bool executed;
  };
  const fault_case cases[] = {
      {"zeFenceCreate", ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY, device_failure_status,
       "creating the submission's fence failed with ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY", false},
      {"zeCommandQueueExecuteCommandLists", ZE_RESULT_ERROR_DEVICE_LOST, device_failure_status,
       "executing the command list on the queue failed with ZE_RESULT_ERROR_DEVICE_LOST", false},
      {"zeFenceHostSynchronize", ZE_RESULT_ERROR_DEVICE_LOST, 0,
       "running the submitted command list failed with ZE_RESULT_ERROR_DEVICE_LOST", true},
  };
  record_copy(false);
  for (const fault_case& c : cases) {
    target = untouched;
    auto s = submission();
    zeHostInjectFault(c.entry_point, 1, c.result);
    EXPECT_EQ(submission_start(*s), c.started) << c.entry_point;
    EXPECT_EQ(submission_wait(*s, 2), device_failure_status) << c.entry_point;
    EXPECT_NE(testing::status_message(device_failure_status).find(c.message_part), std::string::npos)
        << testing::status_message(device_failure_status);
    // A failed wait leaves the submission started; a start that failed keeps failing.
    EXPECT_EQ(s->state.load(), submission_started) << c.entry_point;
    EXPECT_EQ(submission_wait(*s, 2), c.executed ? 0 : device_failure_status) << c.entry_point;
    EXPECT_EQ(target, c.executed ? source : untouched) << c.entry_point;
    zeHostClearFaults();
  }
}

TEST_F(gpu_queue_test, ASubmissionWithoutAListFailsToStart) {
  for (auto s :
       {make_command_list_submission(queue_, nullptr), make_command_list_submission(nullptr, list_)}) {
    EXPECT_EQ(submission_start(*s), -9);
    EXPECT_EQ(submission_wait(*s, 2), -9);
    EXPECT_NE(testing::status_message(-9).find("no queue or no command list"), std::string::npos);
  }
}

TEST_F(gpu_queue_test, WhatTheWorkUsesLivesUntilTheWorkHasFinished) {
  record_copy(true);
  // The kept object notes, when it is let go, whether the work had copied by then.
  bool released = false;
  bool copied_when_released = false;
  std::shared_ptr<const void> owner(new int(7), [&](const void* object) {
    released = true;
    copied_when_released = target == source;
    delete static_cast<const int*>(object);
  });
  auto s = submission(std::move(owner));
  ASSERT_EQ(submission_start(*s), 0);
  // The submission is given up while the list still waits for its event: letting go of it waits
  // for the work, which the event then lets finish.
  std::thread signaller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)zeEventHostSignal(event_);
  });
  EXPECT_FALSE(released);
  s.reset();
  signaller.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(copied_when_released);
}

// out = floor_mod(x, y) on i32 [1,4]; a zero divisor makes the host graph's execution fail.
std::shared_ptr<graph::model> floor_modulo_model() {
  auto x = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[1,4]"));
  x->set_given_name("x");
  auto y = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[1,4]"));
  y->set_given_name("y");
  auto mod = ops::make_floor_modulo_op(x->output_port(0), y->output_port(0));
  mod->set_given_name("out");
  return graph::model::construct_results_parameters({graph::make_result_node(mod->output_port(0))}, {x, y},
                                                    "floor_modulo");
}

TEST(CommandListSubmission, AFailedExecutionIsTheWaitsStatus) {
  zeHostClearFaults();
  auto state = level_zero::discover_level_zero_devices();
  level_zero::driver_compiler_adapter adapter(state);
  auto graph = adapter.compile(floor_modulo_model(), level_zero::compile_settings{});
  std::vector<std::int32_t> x = {7, -7, 7, -7};
  std::vector<std::int32_t> y = {3, 0, -3, -3};
  std::vector<std::int32_t> out(4, 99);
  graph->set_argument_value(graph->input_records[0].index, x.data());
  graph->set_argument_value(graph->input_records[1].index, y.data());
  graph->set_argument_value(graph->output_records[0].index, out.data());
  auto list = level_zero::create_command_list(state, 0, false);
  ASSERT_EQ(state->graph_extension->entries.pfnAppendGraphExecute(list->handle, graph->handle, nullptr,
                                                                  nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  level_zero::close_command_list(*list);

  auto s = make_command_list_submission(graph->queue->handle, list->handle);
  ASSERT_EQ(submission_start(*s), 0);
  EXPECT_EQ(submission_wait(*s, 10), device_failure_status);
  EXPECT_NE(testing::status_message(device_failure_status)
                .find("running the submitted command list failed with ZE_RESULT_ERROR_UNKNOWN"),
            std::string::npos)
      << testing::status_message(device_failure_status);
  // The fence keeps the failure: the submission stays started and every wait reports it.
  EXPECT_EQ(s->state.load(), submission_started);
  EXPECT_EQ(submission_wait(*s, 10), device_failure_status);
}

}  // namespace
}  // namespace inferium::units
