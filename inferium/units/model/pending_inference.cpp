#include "inferium/units/model/pending_inference.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {
constexpr std::string_view pending_tag = "pending_inference";
// How long each look of the late release at a request that goes on waits, in milliseconds.
constexpr std::int64_t late_look_ms = 100;

// A stopped inference that went on after its last owner let go: the request may still read and
// write the mapped memory, so the mappings and their ports stay until it has ended.
struct late_inference {
  dispatcher::infer_request_handle request;
  std::vector<port_mapping> mappings;
  std::vector<std::shared_ptr<unit_port>> frames;

  void wait_and_release() {
    for (;;) {
      try {
        if (dispatcher::infer_request_wait_for(request, late_look_ms)) break;
      } catch (...) {
        // The wait raises the run's error only once the run has ended.
        break;
      }
    }
    unmap_all(mappings);
    frames.clear();
    request = dispatcher::infer_request_handle();
  }
};
}  // namespace

void unmap_all(std::vector<port_mapping>& mappings) {
  for (const port_mapping& mapping : mappings) unmap_port_wrapper(mapping);
  mappings.clear();
}

void pending_inference::finish() {
  std::lock_guard<std::mutex> lock(mutex);
  if (finished) {
    // A request left running after its stop is asked again, without waiting.
    if (still_running && dispatcher::infer_request_wait_for(request, 0)) {
      still_running = false;
      unmap_all(mappings);
      frames.clear();
    }
    return;
  }
  finished = true;
  // A negative limit (a wrong setting) waits no time at all instead of being refused by the request.
  if (request && !dispatcher::infer_request_wait_for(request, wait_limit_ms < 0 ? 0 : wait_limit_ms)) {
    dispatcher::infer_request_stop(request);
    cancelled = true;
    if (unit_log_min_level() <= 3)
      log_text(3, pending_tag, "inference passed its wait limit and was cancelled");
    // The cancelled inference may still touch the mapped memory until it has stopped; a request
    // that does not come to its end is not waited for without limit (that would hang the next run
    // and the unit's destruction): its memory stays mapped and the request is left alone.
    if (!dispatcher::infer_request_wait_for(request, end_limit_ms < 0 ? 0 : end_limit_ms)) {
      still_running = true;
      if (unit_log_min_level() <= 4) {
        log_with_values(
            4, pending_tag,
            "the cancelled inference did not end within {} ms of its stop; its frames stay mapped",
            end_limit_ms);
      }
      return;
    }
  } else if (request && fetch_profiling) {
    (void)dispatcher::infer_request_profiling(request);
  }
  unmap_all(mappings);
  frames.clear();
}

bool pending_inference::ended() {
  std::lock_guard<std::mutex> lock(mutex);
  return finished && !still_running;
}

void pending_inference::hold(const port_mapping& mapping) {
  if (mapping.wrapper) {
    if (std::shared_ptr<unit_port> port = mapping.wrapper->port().lock()) frames.push_back(std::move(port));
  }
  mappings.push_back(mapping);
}

pending_inference::~pending_inference() {
  if (!still_running || !request) return;
  auto late = std::make_shared<late_inference>(
      late_inference{std::move(request), std::move(mappings), std::move(frames)});
  try {
    std::thread([late] { late->wait_and_release(); }).detach();
  } catch (const std::system_error&) {
    // No thread to leave it to: the request is waited for here, so that its memory stays its own.
    late->wait_and_release();
  }
}

}  // namespace inferium::units
