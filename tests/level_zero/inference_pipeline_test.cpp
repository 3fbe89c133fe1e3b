// The inference pipeline over a graph extension of test functions: how each slice binds its
// buffers, what each command list holds, submission, waiting, re-arming and argument updates on
// the host runtime's command lists, queues and fences.
#include "inferium/level_zero/inference_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "tests/level_zero/fake_graph_driver.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

// A snapshot taken when a graph command is appended. The barrier and timestamp counts tell what
// was recorded before it, in this list and in earlier ones.
struct execute_call {
  ze_command_list_handle_t list;
  uint64_t barriers_before;
  uint64_t timestamps_before;
};

// The driver entry is a plain function pointer without user data, so the calls are kept in a
// static shared by all tests. SetUp empties it.
std::vector<execute_call>& execute_calls() {
  static std::vector<execute_call> calls;
  return calls;
}

// Stands in for the driver's graph command: it only takes the snapshot and adds nothing to the
// list, so running a list does no inference.
ze_result_t ZE_APICALL counting_execute(ze_command_list_handle_t list, ze_graph_handle_t,
                                        ze_graph_profiling_query_handle_t, ze_event_handle_t, uint32_t,
                                        ze_event_handle_t*) {
  execute_calls().push_back({list, zeHostCallCount("zeCommandListAppendBarrier"),
                             zeHostCallCount("zeCommandListAppendWriteGlobalTimestamp")});
  return ZE_RESULT_SUCCESS;
}

// Builds a graph with one input, argument 0, and one output, argument 1, on the fake driver. Each
// test then makes pipelines over its own buffers and looks at the recorded bindings, graph
// commands and runtime call counts.
class Pipeline : public inferium::testing::host_devices_test {
 protected:
  void SetUp() override {
    host_devices_test::SetUp();
    fake::install(*state, make_version(1, 9));
    // Replaces the entry after the fake driver is installed and before any pipeline records its
    // lists, since recording is when it is called.
    state->graph_extension->entries.pfnAppendGraphExecute = counting_execute;
    execute_calls().clear();
    fake::current().arguments = {{"in", 0, 1, {1, 4}, {"in"}, {}}, {"out", 1, 1, {1, 4}, {"out"}, {}}};
    wrapper_ = std::make_shared<graph_extension_wrapper>(state);
    graph_ = std::make_shared<driver_compiled_graph>(wrapper_, state, fake::graph_token(), network_metadata{},
                                                     compiled_graph_options{}, compiled_blob_bytes());
    // Drops anything bound while the graph was built, so the tests see only the pipeline's
    // bindings.
    fake::current().bound.clear();
  }
  void TearDown() override {
    // The graph was made from the wrapper, and both from the state, so they are released in the
    // reverse order before the base class tears down.
    graph_.reset();
    wrapper_.reset();
    host_devices_test::TearDown();
  }
  // Inputs hold a vector of records per graph input, outputs one record per graph output, and n is
  // the number of slices, each with its own command list.
  std::unique_ptr<inference_pipeline> make(const std::vector<std::vector<slice_buffer_record>>& inputs,
                                           const std::vector<slice_buffer_record>& outputs, uint64_t n,
                                           std::shared_ptr<scoped_inference_timer> timer = nullptr) {
    return std::make_unique<inference_pipeline>(request_options{}, state, graph_, pool_, query_,
                                                std::move(timer), inputs, outputs, n, 0);
  }
  std::shared_ptr<graph_extension_wrapper> wrapper_;
  std::shared_ptr<driver_compiled_graph> graph_;
  profiling_pool pool_;
  profiling_query query_;
};

uint8_t* at(std::vector<uint8_t>& bytes, std::size_t offset) { return bytes.data() + offset; }

// With four slices, the 4096 input bytes advance by 1024 and the 400 output bytes by 100. Each
// slice binds its input, then its output, before the next slice starts.
TEST_F(Pipeline, OneRecordIsSplitIntoEqualSlices) {
  std::vector<uint8_t> in(4096), out(400);
  auto pipeline = make({{{in.data(), 4096, true, true}}}, {{out.data(), 400, true, true}}, 4);
  ASSERT_EQ(pipeline->slice_count(), 4u);
  const std::vector<std::pair<uint32_t, const void*>> expected = {
      {0, at(in, 0)},    {1, at(out, 0)},   {0, at(in, 1024)}, {1, at(out, 100)},
      {0, at(in, 2048)}, {1, at(out, 200)}, {0, at(in, 3072)}, {1, at(out, 300)}};
  EXPECT_EQ(fake::current().bound, expected);
  // The graph commands are recorded during construction, one per slice, before anything is pushed.
  EXPECT_EQ(execute_calls().size(), 4u);
  // Without a timer no barrier or timestamp is recorded.
  for (const auto& call : execute_calls()) {
    EXPECT_EQ(call.barriers_before, execute_calls()[0].barriers_before);
    EXPECT_EQ(call.timestamps_before, execute_calls()[0].timestamps_before);
  }
  pipeline->push();
  EXPECT_EQ(pipeline->submitted_count(), 4u);
  pipeline->pull();
  // Pulling waits for the slices, and resetting brings the count back to 0 and re-arms the fences.
  // The second round shows that the same lists can be submitted again.
  pipeline->reset();
  EXPECT_EQ(pipeline->submitted_count(), 0u);
  pipeline->push();
  pipeline->pull();
  pipeline->reset();
}

TEST_F(Pipeline, SeveralRecordsBindOneRecordPerSlice) {
  std::vector<uint8_t> a(16), b(16), out(32);
  // Slice 0 takes the record of a and slice 1 that of b, whole, while the single output record is
  // still split at byte 16. The bindings outlast the temporary pipeline because the fake driver
  // stores them.
  make({{{a.data(), 16, false, true}, {b.data(), 16, false, true}}}, {{out.data(), 32, true, true}}, 2);
  ASSERT_EQ(fake::current().bound.size(), 4u);
  EXPECT_EQ(fake::current().bound[0].second, a.data());
  EXPECT_EQ(fake::current().bound[2].second, b.data());
  EXPECT_EQ(fake::current().bound[3].second, at(out, 16));
  // More slices than records, or an input without records, are out-of-range errors.
  EXPECT_THROW(
      make({{{a.data(), 16, false, true}, {b.data(), 16, false, true}}}, {{out.data(), 32, true, true}}, 3),
      std::out_of_range);
  EXPECT_THROW(make({{}}, {{out.data(), 32, true, true}}, 1), std::out_of_range);
}

TEST_F(Pipeline, NoSlicesMeansNoWork) {
  // Null buffers of size 0 are accepted, as there is no slice to bind them to and none to divide
  // them by.
  auto pipeline = make({{{nullptr, 0, false, false}}}, {{nullptr, 0, false, false}}, 0);
  EXPECT_EQ(pipeline->slice_count(), 0u);
  // Taken after construction, so the comparison covers push, pull and reset alone.
  const uint64_t executes = zeHostCallCount("zeCommandQueueExecuteCommandLists");
  pipeline->push();
  pipeline->pull();
  pipeline->reset();
  EXPECT_EQ(zeHostCallCount("zeCommandQueueExecuteCommandLists"), executes);
  EXPECT_TRUE(execute_calls().empty());
}

TEST_F(Pipeline, TimerWrapsTheGraphCommandInBarriersAndTimestamps) {
  auto timer = std::make_shared<scoped_inference_timer>(state, 0);
  std::vector<uint8_t> in(16), out(16);
  const uint64_t barriers = zeHostCallCount("zeCommandListAppendBarrier");
  const uint64_t timestamps = zeHostCallCount("zeCommandListAppendWriteGlobalTimestamp");
  auto pipeline = make({{{in.data(), 16, true, true}}}, {{out.data(), 16, true, true}}, 2, timer);
  ASSERT_EQ(execute_calls().size(), 2u);
  // For the first list the graph command sees 1 barrier and 1 timestamp; for the second it sees 3
  // of each, as the first list's closing pair is included.
  for (std::size_t j = 0; j < 2; ++j) {
    // Each list: barrier, start timestamp, graph command, barrier, end timestamp.
    EXPECT_EQ(execute_calls()[j].barriers_before, barriers + 2 * j + 1);
    EXPECT_EQ(execute_calls()[j].timestamps_before, timestamps + 2 * j + 1);
  }
  EXPECT_EQ(zeHostCallCount("zeCommandListAppendBarrier"), barriers + 4);
  EXPECT_EQ(zeHostCallCount("zeCommandListAppendWriteGlobalTimestamp"), timestamps + 4);
  for (int run = 0; run < 3; ++run) {
    pipeline->push();
    pipeline->pull();
    pipeline->reset();
  }
  // Three runs of two slices give six samples: the timer takes one per slice and keeps them across
  // resets.
  EXPECT_EQ(timer->get().count, 6u);
  EXPECT_LE(timer->get().minimum, timer->get().maximum);
}

TEST_F(Pipeline, TimerReadsOfOneSliceDoNotRaceWithTheNextSlicesWrites) {
  // Every slice's list writes the same two timestamp buffers; the host reads them after each
  // slice's fence while the queue already runs the next slice (a race the thread sanitizer build
  // reports unless both sides use atomic accesses).
  auto timer = std::make_shared<scoped_inference_timer>(state, 0);
  std::vector<uint8_t> in(64), out(64);
  auto pipeline = make({{{in.data(), 64, true, true}}}, {{out.data(), 64, true, true}}, 4, timer);
  for (int run = 0; run < 25; ++run) {
    pipeline->push();
    pipeline->pull();
    pipeline->reset();
  }
  // 25 runs of four slices must give 100 samples, so no slice's reading is lost while the next one
  // runs.
  EXPECT_EQ(timer->get().count, 100u);
  EXPECT_GE(timer->get().minimum, 0);
  EXPECT_LE(timer->get().minimum, timer->get().maximum);
}

TEST_F(Pipeline, UpdateOfASlicePastTheListsIsRefused) {
  std::vector<uint8_t> in(64), out(64), other(64);
  auto pipeline = make({{{in.data(), 64, true, true}}}, {{out.data(), 64, true, true}}, 2);
  const uint64_t updates = zeHostCallCount("zeCommandListUpdateMutableCommandsExp");
  try {
    // Two slices have the indices 0 and 1, so 2 is the first one past the end. The unchanged call
    // count shows that the index is checked before any list is touched.
    pipeline->update_slice(other.data(), 0, 2);
    FAIL();
  } catch (const core::check_failure_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Slice index out of range: 2"));
  }
  EXPECT_EQ(zeHostCallCount("zeCommandListUpdateMutableCommandsExp"), updates);
}

TEST_F(Pipeline, FailuresAreTheCheckedCallErrors) {
  std::vector<uint8_t> in(16), out(16);
  // The second of three fences fails, so construction stops halfway and throws. The fault is then
  // spent, and the next pipeline is built normally.
  zeHostInjectFault("zeFenceCreate", 2, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_THROW(make({{{in.data(), 16, true, true}}}, {{out.data(), 16, true, true}}, 3), core::general_error);
  auto pipeline = make({{{in.data(), 16, true, true}}}, {{out.data(), 16, true, true}}, 2);
  zeHostInjectFault("zeCommandQueueExecuteCommandLists", 2, ZE_RESULT_ERROR_DEVICE_LOST);
  try {
    pipeline->push();
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("zeCommandQueueExecuteCommandLists"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("ZE_RESULT_ERROR_DEVICE_LOST"));
  }
  // Only the first slice was accepted. The count must not include the failed one, as it tells how
  // many slices are really in flight.
  EXPECT_EQ(pipeline->submitted_count(), 1u);
  // One slice is still submitted after the failed push, so the pipeline has to recover before it
  // can take a full round again.
  pipeline->recover();
  pipeline->push();
  pipeline->pull();
  pipeline->reset();
}

}  // namespace
}  // namespace inferium::level_zero
