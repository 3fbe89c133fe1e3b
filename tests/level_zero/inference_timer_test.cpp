/*
 * Feeds hand-picked start and end timestamps into an inference timer and checks what its
 * statistics report. Recording takes the two host buffers into a running minimum, maximum, total
 * and count, and at detail level 1 also into a ring of 1024 durations. The raw times are device
 * ticks, so cases that expect exact microseconds first set the timer resolution themselves. Buffer
 * allocation and release are checked through the host runtime's call counters and fault injection.
 */
#include "inferium/level_zero/inference_timer.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

class inference_timing : public testing::host_devices_test {
 protected:
  // Stands in for the device, which would write both timestamps; recording reads them straight
  // from the buffers, so both must be set before the call.
  static void run(inference_timer& timer, int64_t start, int64_t end) {
    *timer.start_buffer = start;
    *timer.end_buffer = end;
    inference_timer_record(timer);
  }
};

TEST_F(inference_timing, nothing_recorded_gives_no_records_at_any_detail_level) {
  for (const int32_t level : {0, 1, 4}) {
    scoped_inference_timer timer(state, level);
    EXPECT_TRUE(inference_timer_statistics(timer.get()).empty()) << level;
  }
}

TEST_F(inference_timing, construction_reads_the_resolution_and_allocates_two_buffers) {
  const uint64_t allocations = zeHostCallCount("zeMemAllocHost");
  const uint64_t frees = zeHostCallCount("zeMemFree");
  {
    scoped_inference_timer timer(state, 0);
    EXPECT_EQ(timer.get().device_properties.stype, static_cast<ze_structure_type_t>(0x20006));
    EXPECT_NE(timer.get().device_properties.timerResolution, 0u);
    EXPECT_NE(timer.get().start_buffer, nullptr);
    EXPECT_NE(timer.get().end_buffer, nullptr);
    EXPECT_EQ(timer.get().log.name, inference_timer_logger_name);
    EXPECT_EQ(timer.get().minimum, INT64_MAX);
    EXPECT_EQ(zeHostCallCount("zeMemAllocHost") - allocations, 2u);
  }
  EXPECT_EQ(zeHostCallCount("zeMemFree") - frees, 2u);
}

TEST_F(inference_timing, a_failed_allocation_leaves_no_buffer) {
  const uint64_t frees = zeHostCallCount("zeMemFree");
  // The fault hits the second allocation: the start buffer already exists and must be freed, while
  // the end buffer was never obtained, hence one free and two null pointers.
  zeHostInjectFault("zeMemAllocHost", 2, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  inference_timer timer;
  try {
    inference_timer_init(timer, state, 0);
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("zeMemAllocHost"), std::string::npos) << e.what();
  }
  EXPECT_EQ(timer.start_buffer, nullptr);
  EXPECT_EQ(timer.end_buffer, nullptr);
  EXPECT_EQ(zeHostCallCount("zeMemFree") - frees, 1u);  // the start buffer was given back
}

TEST_F(inference_timing, level_zero_keeps_only_the_summary) {
  scoped_inference_timer holder(state, 0);
  inference_timer& timer = holder.get();
  timer.device_properties.timerResolution = 1'000'000;  // one tick per microsecond
  // A duration is never negative, so a slot that still holds -7 afterwards proves that level 0 did
  // not write to the ring.
  timer.ring.fill(-7);
  run(timer, 1000, 1100);
  run(timer, 5000, 5300);
  run(timer, 0, 200);
  EXPECT_EQ(timer.minimum, 100);
  EXPECT_EQ(timer.maximum, 300);
  EXPECT_EQ(timer.total, 600);
  EXPECT_EQ(timer.count, 3u);
  EXPECT_EQ(timer.ring_index, 0u);
  EXPECT_EQ(timer.ring[0], -7);
  const auto out = inference_timer_statistics(timer);
  ASSERT_EQ(out.size(), 3u);
  const std::vector<std::pair<std::string_view, int64_t>> expected = {
      {timer_average_text, 200}, {timer_minimum_text, 100}, {timer_maximum_text, 300}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].node_name, expected[i].first);
    EXPECT_EQ(out[i].exec_type, expected[i].first);
    EXPECT_EQ(out[i].node_type, expected[i].first);
    EXPECT_EQ(out[i].real_time_us, expected[i].second);
    EXPECT_EQ(out[i].cpu_time_us, expected[i].second);
  }
}

TEST_F(inference_timing, the_ring_wraps_after_1024_inferences) {
  scoped_inference_timer holder(state, 1);
  inference_timer& timer = holder.get();
  timer.device_properties.timerResolution = 1'000'000;
  std::vector<int64_t> durations(1030);
  std::iota(durations.begin(), durations.end(), int64_t{1});
  for (const int64_t d : durations) run(timer, 10, 10 + d);
  EXPECT_EQ(timer.count, 1030u);
  EXPECT_EQ(timer.ring_index, 6u);
  // 1030 inferences leave the index at 1030 - 1024 = 6: slots 0 to 5 now hold 1025 to 1030, and
  // slot 6 still holds 7 from the first round.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(timer.ring[i], durations[1024 + i]);
  EXPECT_EQ(timer.ring[6], durations[6]);
  const auto out = inference_timer_statistics(timer);
  ASSERT_EQ(out.size(), 1024u + 3u);
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(out[i].node_name, std::to_string(i));
    ASSERT_EQ(out[i].real_time_us, timer.ring[i]);
    ASSERT_EQ(out[i].exec_type, inference_record_text);
  }
  // (1 + ... + 1030) / 1030 = 515 in integer division.
  EXPECT_EQ(out[1024].real_time_us, 515);
  // The duration 1 has been overwritten in the ring, so this minimum can come only from the
  // running summary, which covers more inferences than the ring keeps.
  EXPECT_EQ(out[1025].real_time_us, 1);
  EXPECT_EQ(out[1026].real_time_us, 1030);
}

TEST_F(inference_timing, ticks_convert_with_the_device_resolution) {
  scoped_inference_timer holder(state, 0);
  inference_timer& timer = holder.get();
  timer.device_properties.timerResolution = 19'200'000;
  run(timer, 0, 192'000);
  // 192,000 ticks / 19,200,000 ticks per second = 0.01 s, or 10,000 us.
  EXPECT_EQ(inference_timer_statistics(timer)[0].real_time_us, 10'000);
}

TEST_F(inference_timing, a_clock_that_steps_back_counts_as_zero) {
  scoped_inference_timer holder(state, 1);
  inference_timer& timer = holder.get();
  timer.device_properties.timerResolution = 1'000'000;
  // The plain difference would be 100 - 500 = -400, which would spoil the minimum and the total.
  run(timer, 500, 100);
  EXPECT_EQ(timer.minimum, 0);
  EXPECT_EQ(timer.total, 0);
  for (const auto& record : inference_timer_statistics(timer)) EXPECT_EQ(record.real_time_us, 0);
}

TEST_F(inference_timing, a_zero_resolution_is_refused_instead_of_dividing_by_it) {
  scoped_inference_timer holder(state, 0);
  inference_timer& timer = holder.get();
  // One inference is recorded first, because a timer without any returns an empty list and would
  // not reach the division.
  run(timer, 0, 10);
  timer.device_properties.timerResolution = 0;
  EXPECT_THROW(inference_timer_statistics(timer), core::general_error);
}

}  // namespace
}  // namespace inferium::level_zero
