#include "inferium/units/model/pending_inference.hpp"

#include "inferium/units/framework/port_wrapper_access.hpp"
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
  if (finished) return;
  // A negative limit (a wrong setting) waits no time at all instead of being refused by the request.
  if (request && !dispatcher::infer_request_wait_for(request, wait_limit_ms < 0 ? 0 : wait_limit_ms)) {
    dispatcher::infer_request_stop(request);
    cancelled = true;
    if (unit_log_min_level() <= 3)
      log_text(3, pending_tag, "inference passed its wait limit and was cancelled");
    // The cancelled inference may still touch the mapped memory until it has stopped.
    while (!dispatcher::infer_request_wait_for(request, 1000)) {
    }
  } else if (request && fetch_profiling) {
    (void)dispatcher::infer_request_profiling(request);
  }
  unmap_all(mappings);
  finished = true;
}

}  // namespace inferium::units
