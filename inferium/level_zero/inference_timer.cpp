/*
 * Turns the pairs of device timestamps left in two host buffers into profiling records. One plain
 * struct carries the whole state: init fills it, record folds in the current pair, statistics
 * reads without changing anything, and destroy releases. Durations stay in raw device ticks until
 * statistics divides by the resolution that init read, so a successful init has to come first.
 * Nothing here takes a lock: the atomic loads only cover writes by the device, and callers must
 * serialize their own calls on one timer.
 */
#include "inferium/level_zero/inference_timer.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/profiling.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

constexpr ze_structure_type_t device_properties_1_2 = static_cast<ze_structure_type_t>(0x20006);

// Takes the pointer by reference and nulls it even when the free fails, so a second destroy does
// nothing and no buffer is freed twice.
void free_buffer(inference_timer& timer, int64_t*& buffer, const char* format) {
  if (buffer == nullptr) return;
  const ze_result_t result = zeMemFree(timer.state ? timer.state->context : nullptr, buffer);
  buffer = nullptr;
  if (result != ZE_RESULT_SUCCESS && logger_enabled(timer.log, 0)) {
    log_line(timer.log, 0, format_printf(format, static_cast<long long>(result)));
  }
}

// Treats the resolution as ticks per second and drops the fraction: 38400 ticks at 19200000 give
// 2000. Multiplying first keeps the precision; the product fits 64 bits up to about 1.8e13 ticks.
int64_t microseconds(int64_t ticks, uint64_t resolution) {
  return static_cast<int64_t>(static_cast<uint64_t>(ticks) * 1000000u / resolution);
}

dispatcher::profiling_record timer_record(int64_t ticks, uint64_t resolution, std::string name,
                                          std::string_view text) {
  dispatcher::profiling_record record;
  record.status = std::string(profiling_status_executed);
  record.real_time_us = record.cpu_time_us = microseconds(ticks, resolution);
  record.node_name = std::move(name);
  record.exec_type = record.node_type = std::string(text);
  return record;
}

}  // namespace

void inference_timer_init(inference_timer& timer, std::shared_ptr<level_zero_device_state> state,
                          int32_t detail_level) {
  INFERIUM_CHECK(state != nullptr, "an inference timer needs a device state");
  timer.state = std::move(state);
  timer.detail_level = detail_level;
  timer.log = logger_init(inference_timer_logger_name, detail_level);
  timer.device_properties = ze_device_properties_t{};
  timer.device_properties.stype = device_properties_1_2;
  // Starting at the largest value lets the first duration replace the minimum; 0 serves for the
  // maximum because durations are never negative.
  timer.minimum = INT64_MAX;
  timer.maximum = 0;
  timer.total = 0;
  timer.count = 0;
  timer.ring_index = 0;
  try {
    INFERIUM_ZE_CHECK("zeDeviceGetProperties",
                      zeDeviceGetProperties(timer.state->device, &timer.device_properties));
    if (timer.device_properties.timerResolution == 0) {
      INFERIUM_THROW("The device reports a timer resolution of 0; inference times cannot be measured");
    }
    ze_host_mem_alloc_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC;
    desc.pNext = nullptr;
    desc.flags = ZE_HOST_MEM_ALLOC_FLAG_BIAS_CACHED;
    void* start = nullptr;
    // Eight bytes hold one timestamp, and the 64-byte alignment more than meets what
    // std::atomic_ref needs for an int64_t.
    INFERIUM_ZE_CHECK("zeMemAllocHost", zeMemAllocHost(timer.state->context, &desc, 8, 64, &start));
    timer.start_buffer = static_cast<int64_t*>(start);
    void* end = nullptr;
    INFERIUM_ZE_CHECK("zeMemAllocHost", zeMemAllocHost(timer.state->context, &desc, 8, 64, &end));
    timer.end_buffer = static_cast<int64_t*>(end);
  } catch (...) {
    // A constructor that throws gets no destructor call, so scoped_inference_timer could not
    // release a first buffer when the second allocation fails.
    inference_timer_destroy(timer);
    throw;
  }
  *timer.start_buffer = 0;
  *timer.end_buffer = 0;
}

void inference_timer_record(inference_timer& timer) {
  INFERIUM_CHECK(timer.start_buffer != nullptr && timer.end_buffer != nullptr,
                 "the inference timer has no timestamp buffers");
  // The device writes the buffers atomically: with several slices, the next slice's timestamps
  // may be written while this slice's are read.
  const int64_t start = std::atomic_ref<int64_t>(*timer.start_buffer).load(std::memory_order_acquire);
  const int64_t end = std::atomic_ref<int64_t>(*timer.end_buffer).load(std::memory_order_acquire);
  // A device clock that steps back must not turn into a huge unsigned duration.
  const int64_t duration = end > start ? end - start : 0;
  // Two separate tests, not an else branch: a first duration of 500 must become both minimum and
  // maximum.
  if (duration < timer.minimum) timer.minimum = duration;
  if (duration > timer.maximum) timer.maximum = duration;
  timer.total += duration;
  timer.count += 1;
  if (timer.detail_level >= 1) {
    timer.ring[timer.ring_index] = duration;
    timer.ring_index += 1;
    if (timer.ring_index >= inference_timer_ring_size) timer.ring_index = 0;
  }
}

std::vector<dispatcher::profiling_record> inference_timer_statistics(const inference_timer& timer) {
  std::vector<dispatcher::profiling_record> result;
  // Also keeps the average below from dividing by zero and the INT64_MAX starting minimum from
  // being reported.
  if (timer.count == 0) return result;
  const uint64_t resolution = timer.device_properties.timerResolution;
  INFERIUM_CHECK(resolution != 0, "the inference timer has no timer resolution");
  // Slots past the count were never written and must not be read. Records are named by slot, not
  // by age: after 1500 inferences, slots 0 to 475 hold the newest 476 durations and slot 476 the
  // oldest one kept.
  const std::size_t n = std::min<std::size_t>(timer.count, inference_timer_ring_size);
  if (timer.detail_level >= 1) {
    result.reserve(n + 3);
    for (std::size_t i = 0; i < n; ++i) {
      result.push_back(timer_record(timer.ring[i], resolution, std::to_string(i), inference_record_text));
    }
  }
  const int64_t average = timer.total / static_cast<int64_t>(timer.count);
  result.push_back(timer_record(average, resolution, std::string(timer_average_text), timer_average_text));
  result.push_back(
      timer_record(timer.minimum, resolution, std::string(timer_minimum_text), timer_minimum_text));
  result.push_back(
      timer_record(timer.maximum, resolution, std::string(timer_maximum_text), timer_maximum_text));
  return result;
}

void inference_timer_destroy(inference_timer& timer) {
  free_buffer(timer, timer.start_buffer, "freeing the start timestamp buffer failed: %lld");
  free_buffer(timer, timer.end_buffer, "freeing the end timestamp buffer failed: %lld");
  timer.log.name.clear();
  timer.log.name.shrink_to_fit();
  // Dropped last, because both frees need its context.
  timer.state.reset();
}

}  // namespace inferium::level_zero
