/*
 * Exercises the wrappers for Level Zero queues, lists, fences and graph calls against a host
 * driver that the test itself configures. A test starts with discover(), which sets up the driver
 * and returns the shared device state that the create functions take. From there it records lists,
 * runs them, and checks host memory, exception texts or the captured log. Much of the proof rests
 * on zeHostCallCount: a counter is read before an action and compared after it, so earlier calls
 * do not matter. zeHostInjectFault makes a chosen call fail, and has to be set before the code
 * that makes that call.
 */
#include "inferium/level_zero/device_objects.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/result_codes.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

class device_objects : public testing::host_runtime_test {
 protected:
  // With queue_extension true the config carries a null record list, and the tests below still
  // find the queue extension, so null leaves the host driver on its own list. With false, an
  // explicit list of three records replaces it and the command-queue record is the one left out.
  std::shared_ptr<level_zero_device_state> discover(uint32_t api_version = make_version(1, 11),
                                                    bool queue_extension = true) {
    ze_host_driver_config_t config{static_cast<ze_api_version_t>(api_version), ZE_HOST_DRIVER_VERSION, 0,
                                   nullptr, 0};
    // Declared outside the branch because config keeps a raw pointer into this storage, which has
    // to stay alive through the discovery call at the end.
    std::vector<ze_driver_extension_properties_t> records;
    if (!queue_extension) {
      for (const char* name :
           {ZE_GRAPH_EXT_NAME, ZE_MUTABLE_COMMAND_LIST_EXP_NAME, ZE_PROFILING_DATA_EXT_NAME}) {
        ze_driver_extension_properties_t record{};
        // The record is zero-initialised and the last byte is never written, so the name stays
        // terminated even if it is cut.
        std::strncpy(record.name, name, ZE_MAX_EXTENSION_NAME - 1);
        // The graph record gets version 1.9, the other two 1.1.
        record.version = std::strcmp(name, ZE_GRAPH_EXT_NAME) == 0 ? make_version(1, 9) : make_version(1, 1);
        records.push_back(record);
      }
      config.extensions = records.data();
      config.extension_count = static_cast<uint32_t>(records.size());
    }
    zeHostConfigureDriver(&config);
    return discover_level_zero_devices();
  }

  // Host memory of the state's context.
  void* host_memory(level_zero_device_state& state, size_t size) {
    ze_host_mem_alloc_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC;
    void* memory = nullptr;
    EXPECT_EQ(zeMemAllocHost(state.context, &desc, size, 64, &memory), ZE_RESULT_SUCCESS);
    return memory;
  }
};

TEST_F(device_objects, lists_run_in_submission_order_behind_a_fence) {
  auto state = discover();
  auto queue = create_command_queue(state, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false);
  // 256 bytes let iota write each uint8_t value from 0 to 255 exactly once, so a shifted or
  // partial copy cannot match. The block holds four such stages, 1024 bytes in total.
  constexpr size_t n = 256;
  auto* stage = static_cast<uint8_t*>(host_memory(*state, 4 * n));
  std::iota(stage, stage + n, uint8_t{0});
  auto* stamps = static_cast<uint64_t*>(host_memory(*state, 4 * sizeof(uint64_t)));

  // Three lists pass the data along stage 0 -> 1 -> 2 -> 3; each copy needs the one before it.
  std::vector<std::unique_ptr<command_list>> lists;
  std::vector<std::unique_ptr<device_fence>> fences;
  for (int i = 0; i < 3; ++i) {
    fences.push_back(create_fence(*queue));
    lists.push_back(create_command_list(state, 0, false));
    // The stamp comes ahead of the barrier and the copy behind it, so each list notes the time
    // before it moves its data. That gives the comparisons below their meaning: stamp 1 can only
    // be later than stamp 0 if list 1 started after list 0.
    append_write_global_timestamp(*lists.back(), stamps + i);
    append_barrier(*lists.back());
    ASSERT_EQ(zeCommandListAppendMemoryCopy(lists.back()->handle, stage + (i + 1) * n, stage + i * n, n,
                                            nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    // Level Zero accepts only closed lists for execution.
    close_command_list(*lists.back());
  }
  // The second round submits the same closed lists and the same fences again, which shows that
  // neither has to be rebuilt between runs.
  for (int round = 0; round < 2; ++round) {
    // Clears stages 1 to 3 but leaves the pattern in stage 0. Without this, round 1 would find the
    // results of round 0 and pass even if nothing ran.
    std::memset(stage + n, 0, 3 * n);
    for (int i = 0; i < 3; ++i) execute_command_list_with_fence(*queue, *lists[i], *fences[i]);
    // The last list finishes last, so its fence alone says that all three ran.
    wait_fence(*fences[2]);
    // Checking the last stage is enough, since its bytes can only arrive through the other two
    // copies: byte 5 travels from offset 5 over 261 and 517 to 773.
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(stage[3 * n + k], static_cast<uint8_t>(k)) << round;
    EXPECT_LT(stamps[0], stamps[1]);
    EXPECT_LT(stamps[1], stamps[2]);
    for (int i = 0; i < 3; ++i) {
      // Fences 0 and 1 were never waited on; they must be signalled already because their lists
      // come before the last one. The reset then has to take effect, or the wait in the next round
      // could return at once on the old signal.
      EXPECT_EQ(zeFenceQueryStatus(fences[i]->handle), ZE_RESULT_SUCCESS);
      reset_fence(*fences[i]);
      EXPECT_EQ(zeFenceQueryStatus(fences[i]->handle), ZE_RESULT_NOT_READY);
    }
  }
  // Freed through the context, so this has to happen while the state is still alive.
  EXPECT_EQ(zeMemFree(state->context, stage), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeMemFree(state->context, stamps), ZE_RESULT_SUCCESS);
}

TEST_F(device_objects, plain_list_makes_no_command_id_call) {
  auto state = discover();
  const uint64_t before = zeHostCallCount("zeCommandListGetNextCommandIdExp");
  // The last argument decides whether the list is mutable. Without it no command id is requested
  // and the field stays 0; with it exactly one id is taken during creation.
  auto plain = create_command_list(state, 0, false);
  EXPECT_EQ(plain->mutable_command_id, 0u);
  EXPECT_EQ(zeHostCallCount("zeCommandListGetNextCommandIdExp"), before);
  auto mutable_list = create_command_list(state, 0, true);
  EXPECT_NE(mutable_list->mutable_command_id, 0u);
  EXPECT_EQ(zeHostCallCount("zeCommandListGetNextCommandIdExp"), before + 1);
}

// The argument record's structure type depends on the driver's API version; the host driver only
// accepts the type of its own version, so a successful update shows which type was sent.
TEST_F(device_objects, mutable_update_rebinds_a_recorded_argument) {
  // Running the same steps on 1.10 and 1.11 covers both sides of the version switch.
  for (const uint32_t api : {make_version(1, 10), make_version(1, 11)}) {
    auto state = discover(api);
    auto queue = create_command_queue(state, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false);
    auto fence = create_fence(*queue);
    auto list = create_command_list(state, 0, true);
    auto* source = static_cast<uint32_t*>(host_memory(*state, 16));
    auto* first = static_cast<uint32_t*>(host_memory(*state, 16));
    auto* second = static_cast<uint32_t*>(host_memory(*state, 16));
    source[0] = 0xc0ffee;
    // Both targets start at 0, so a write to either of them shows.
    first[0] = second[0] = 0;
    // The command the id was taken for: argument 0 is its destination.
    ASSERT_EQ(zeCommandListAppendMemoryCopy(list->handle, first, source, 4, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    close_command_list(*list);
    // Argument 0 now points to second instead of first. The update reopens the question of what
    // the list holds, so Level Zero wants it closed again before it is executed.
    update_mutable_argument(*list, 0, second);
    close_command_list(*list);
    execute_command_list_with_fence(*queue, *list, *fence);
    wait_fence(*fence);
    // An untouched first proves that the destination was replaced; a copy that reached both
    // buffers would fail here.
    EXPECT_EQ(first[0], 0u) << std::hex << api;
    EXPECT_EQ(second[0], 0xc0ffeeu) << std::hex << api;
  }
}

TEST_F(device_objects, forced_failure_names_call_result_code_and_description_once) {
  auto state = discover();
  auto list = create_command_list(state, 0, false);
  const uint64_t before = zeHostCallCount("zeCommandListClose");
  // The 1 selects the first matching call after the injection. The code 0x78000004 is the value of
  // ZE_RESULT_ERROR_INVALID_ARGUMENT, and the message must show the number, the name and the
  // description.
  zeHostInjectFault("zeCommandListClose", 1, static_cast<ze_result_t>(0x78000004));
  try {
    close_command_list(*list);
    FAIL() << "the forced failure was not raised";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("zeCommandListClose"));
    EXPECT_THAT(e.what(), HasSubstr("ZE_RESULT_ERROR_INVALID_ARGUMENT"));
    EXPECT_THAT(e.what(), HasSubstr("78000004"));
    EXPECT_THAT(e.what(), HasSubstr("generic error code for invalid arguments"));
  }
  // The failed call is counted too, so a difference of 1 means the close was not repeated.
  EXPECT_EQ(zeHostCallCount("zeCommandListClose"), before + 1);
}

TEST_F(device_objects, failed_creation_throws_and_leaves_no_object) {
  auto state = discover();
  // The lambdas drop what they create. They hold state by reference, so it must outlive the table.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"zeCommandListCreate", [&] { create_command_list(state, 0, false); }},
      {"zeCommandListGetNextCommandIdExp", [&] { create_command_list(state, 0, true); }},
      {"zeCommandQueueCreate",
       [&] { create_command_queue(state, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false); }},
  };
  for (const auto& [entry, create] : cases) {
    // Read again for each case, so that a release in one case is not counted in the next.
    const uint64_t destroyed = zeHostCallCount("zeCommandListDestroy");
    // Only the id case gets past zeCommandListCreate before it fails, hence one destroy there and
    // none for the other two, where no handle was ever made.
    zeHostInjectFault(entry, 1, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_THROW(create(), core::general_error) << entry;
    // A list made before its id call failed is released again.
    const uint64_t expected = std::strcmp(entry, "zeCommandListGetNextCommandIdExp") == 0 ? 1 : 0;
    EXPECT_EQ(zeHostCallCount("zeCommandListDestroy") - destroyed, expected) << entry;
  }
}

TEST_F(device_objects, queue_extension_is_needed_for_the_extension_flag_and_workload_type) {
  auto with_extension = discover();
  // The final true asks for the extension flag, which works here because the driver lists the
  // extension.
  auto queue = create_command_queue(with_extension, ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_HIGH, 0, true);
  EXPECT_NO_THROW(set_queue_workload_type(*queue, ZE_WORKLOAD_TYPE_BACKGROUND));
  // The value 7 gets in through a cast and must be refused even though the extension is present.
  EXPECT_THROW(set_queue_workload_type(*queue, static_cast<ze_command_queue_workload_type_t>(7)),
               core::general_error);

  auto without = discover(make_version(1, 11), false);
  const uint64_t creates = zeHostCallCount("zeCommandQueueCreate");
  try {
    create_command_queue(without, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, true);
    FAIL() << "the queue was created without the extension";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("command-queue extension"));
  }
  // An unchanged count shows that the missing extension is noticed before the driver is asked to
  // create anything.
  EXPECT_EQ(zeHostCallCount("zeCommandQueueCreate"), creates);
  // The same state still yields an ordinary queue; only the workload type stays out of reach on
  // it.
  auto plain = create_command_queue(without, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false);
  EXPECT_THROW(set_queue_workload_type(*plain, ZE_WORKLOAD_TYPE_DEFAULT), core::general_error);
}

TEST_F(device_objects, queue_mode_reaches_the_driver_and_a_refused_mode_keeps_the_last_one) {
  auto state = discover();
  auto queue = create_command_queue(state, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false);
  // A new queue reports -1, meaning that no mode has been applied yet.
  EXPECT_EQ(queue->mode(), -1);
  const uint64_t calls = zeHostCallCount("pfnSetWorkloadType");
  queue->apply_mode(1);
  EXPECT_EQ(queue->mode(), 1);
  queue->apply_mode(0);
  EXPECT_EQ(queue->mode(), 0);
  EXPECT_EQ(zeHostCallCount("pfnSetWorkloadType") - calls, 2u);
  // A value of no mode never reaches the driver.
  EXPECT_THROW(queue->apply_mode(2), core::general_error);
  EXPECT_EQ(zeHostCallCount("pfnSetWorkloadType") - calls, 2u);
  // A failing driver call is reported with the entry point's name.
  zeHostInjectFault("pfnSetWorkloadType", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  try {
    queue->apply_mode(1);
    FAIL() << "the failing call was not reported";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnSetWorkloadType"));
  }
  EXPECT_EQ(queue->mode(), 0);
  auto without = discover(make_version(1, 11), false);
  auto plain = create_command_queue(without, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false);
  EXPECT_THROW(plain->apply_mode(1), core::general_error);
  // A refused first mode leaves the initial -1 in place.
  EXPECT_EQ(plain->mode(), -1);
}

TEST_F(device_objects, graph_calls_report_the_failure_and_the_compiler_log) {
  auto state = discover();
  auto list = create_command_list(state, 0, false);
  try {
    // The null graph makes the call fail, and the error text must carry the entry point, the
    // result name and a compiler log section together.
    append_graph_execute(*list, nullptr, nullptr);
    FAIL() << "a null graph cannot be executed";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnAppendGraphExecute"));
    EXPECT_THAT(e.what(), HasSubstr("ZE_RESULT_ERROR_INVALID_NULL_HANDLE"));
    EXPECT_THAT(e.what(), HasSubstr("compiler log"));
  }
}

// A wrapper whose destroy fails logs the failure and tries once more, so that the driver does not
// keep the object for the rest of the process (the address sanitizer's leak check sees the rest).
TEST_F(device_objects, failed_destroy_is_logged_and_tried_again_until_nothing_is_left) {
  auto state = discover();
  // At level 0 error lines are still printed, while the newline count below leaves no room for
  // other output.
  default_logger().level = 0;
  // Kept alive across the loop because the fence case needs a queue. It is made before the
  // counters are read, so it does not count as a creation of the queue case.
  auto queue = create_command_queue(state, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false);
  struct destroy_case {
    const char* destroy;
    const char* create;
    // Builds one object and lets it go before returning, so the failing destroy happens inside the
    // call while stdout is captured.
    std::function<void()> make_and_drop;
  };
  const std::vector<destroy_case> cases = {
      {"zeCommandListDestroy", "zeCommandListCreate",
       [&] {
         // A list that recorded commands, as the lists of a request have.
         auto list = create_command_list(state, 0, false);
         append_barrier(*list);
         close_command_list(*list);
       }},
      {"zeFenceDestroy", "zeFenceCreate", [&] { create_fence(*queue); }},
      {"zeCommandQueueDestroy", "zeCommandQueueCreate",
       [&] { create_command_queue(state, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, 0, false); }},
  };
  for (const destroy_case& c : cases) {
    const uint64_t created = zeHostCallCount(c.create);
    const uint64_t destroyed = zeHostCallCount(c.destroy);
    zeHostInjectFault(c.destroy, 1, ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
    ::testing::internal::CaptureStdout();
    // The failure arises in a destructor, where an escaping exception would end the process;
    // logging is the only way to report it.
    EXPECT_NO_THROW(c.make_and_drop()) << c.destroy;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[ERROR]")) << c.destroy;
    EXPECT_THAT(out, HasSubstr("failed with result 0x78000006")) << c.destroy;
    // One line only: the first attempt is logged and the successful second one is silent.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    const uint64_t creates = zeHostCallCount(c.create) - created;
    const uint64_t destroy_calls = zeHostCallCount(c.destroy) - destroyed;
    // One object made, and destroyed by the second call: nothing is left in the runtime.
    EXPECT_EQ(creates, 1u) << c.destroy;
    EXPECT_EQ(destroy_calls, 2u) << c.destroy;
  }
  // The state's context destroy follows the same rule.
  queue.reset();
  zeHostInjectFault("zeContextDestroy", 1, ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
  // Copied out because the handle is still needed once the state is gone. The state is shared, so
  // its context is only destroyed by the reset below if no other owner is left by then.
  ze_context_handle_t context = state->context;
  ::testing::internal::CaptureStdout();
  state.reset();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("zeContextDestroy failed"));
  EXPECT_EQ(zeContextDestroy(context), ZE_RESULT_SUCCESS);
}

}  // namespace
}  // namespace inferium::level_zero
