#pragma once
// Whole-inference timing on the device: the command lists write the device's global timestamp into
// two host buffers around the graph execution; after each execution the request folds the
// difference into running minimum, maximum, total and count (and, at detail level 1 or more, into
// a ring of the last 1024 durations). Statistics convert device ticks into microseconds.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/level_zero/device_state.hpp"
#include "inferium/level_zero/logger.hpp"

namespace inferium::level_zero {

inline constexpr std::size_t inference_timer_ring_size = 1024;
inline constexpr std::string_view inference_timer_logger_name = "inference_time";
inline constexpr std::string_view inference_record_text = "INFERENCE";
inline constexpr std::string_view timer_average_text = "AVG";
inline constexpr std::string_view timer_minimum_text = "MIN";
inline constexpr std::string_view timer_maximum_text = "MAX";
static_assert(inference_record_text.size() == 9 && timer_average_text.size() == 3);
static_assert(inference_timer_logger_name.size() == 14);

struct inference_timer {
  int64_t* start_buffer = nullptr;
  int64_t* end_buffer = nullptr;
  std::shared_ptr<level_zero_device_state> state;
  int32_t detail_level = 0;
  logger log;
  ze_device_properties_t device_properties{};
  int64_t minimum = INT64_MAX;
  int64_t maximum = 0;
  int64_t total = 0;
  uint32_t count = 0;
  uint32_t ring_index = 0;
  std::array<int64_t, inference_timer_ring_size> ring;
};

// Reads the device's timer resolution and allocates the two timestamp buffers; throws on every
// failure (also for a device that reports a timer resolution of 0) and then leaves no buffer behind.
void inference_timer_init(inference_timer& timer, std::shared_ptr<level_zero_device_state> state,
                          int32_t detail_level);
// Folds in the inference whose timestamps are in the two buffers; an end before the start counts
// as a duration of 0.
void inference_timer_record(inference_timer& timer);
std::vector<dispatcher::profiling_record> inference_timer_statistics(const inference_timer& timer);
// Frees the buffers (failures are logged, never thrown) and drops the device state.
void inference_timer_destroy(inference_timer& timer);

// The timer of one request: destroyed with its owner.
class scoped_inference_timer {
 public:
  scoped_inference_timer(std::shared_ptr<level_zero_device_state> state, int32_t detail_level) {
    inference_timer_init(timer_, std::move(state), detail_level);
  }
  ~scoped_inference_timer() { inference_timer_destroy(timer_); }
  scoped_inference_timer(const scoped_inference_timer&) = delete;
  scoped_inference_timer& operator=(const scoped_inference_timer&) = delete;
  inference_timer& get() { return timer_; }
  const inference_timer& get() const { return timer_; }

 private:
  inference_timer timer_;
};

}  // namespace inferium::level_zero
