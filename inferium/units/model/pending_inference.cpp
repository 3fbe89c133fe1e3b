#include "inferium/units/model/pending_inference.hpp"

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {
constexpr std::string_view pending_tag = "pending_inference";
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
}

bool pending_inference::ended() {
  std::lock_guard<std::mutex> lock(mutex);
  return finished && !still_running;
}

}  // namespace inferium::units
