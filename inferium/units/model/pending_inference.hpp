#pragma once
// What a started inference of a model unit needs until it has ended: the request, the port
// mappings whose memory its tensors alias and the ports that own that memory. The context's task
// and the unit share it; whichever comes first waits for the inference, and the mappings are
// handed back only after that wait. When the last owner lets go of an inference that was stopped
// but goes on, the request, the mappings and the ports go to a thread of their own that hands the
// mappings back and lets go of the ports only once the request has ended.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// How long a cancelled inference is given to come to its end after the stop, in milliseconds.
inline constexpr std::int64_t cancelled_inference_end_limit_ms = 5000;

struct pending_inference {
  dispatcher::infer_request_handle request;
  std::vector<port_mapping> mappings;
  // The ports of the mappings: a frame the unit and its context have dropped keeps its memory
  // while the request may still write it.
  std::vector<std::shared_ptr<unit_port>> frames;
  std::int64_t wait_limit_ms = 0;
  // The wait after a stop; a request that has not ended by then is left running (see below).
  std::int64_t end_limit_ms = cancelled_inference_end_limit_ms;
  // Fetch (and drop) the request's profiling records when it finished in time.
  bool fetch_profiling = false;
  std::mutex mutex;
  bool finished = false;
  bool cancelled = false;
  // The request was stopped but did not end within the end limit: it may still read and write the
  // mapped memory, so the mappings stay held and the request must not be given new tensors.
  bool still_running = false;
  // Waits (once) with the limit, cancels on time-out and hands the mappings back. A request that
  // does not end after its stop is logged and left running; a later call checks (without waiting)
  // whether it has ended since and then hands the mappings back.
  void finish();
  // Whether the request has ended and its memory is free again (finish has run and found it ended).
  bool ended();
  // Keeps the mapping, and its port with it, until the request has ended.
  void hold(const port_mapping& mapping);

  pending_inference() = default;
  // A request still running after its stop is left to a thread that waits for its end, then hands
  // the mappings back and lets go of the request and the ports; this returns at once.
  ~pending_inference();
};

// Hands back every mapping of the list and empties it.
void unmap_all(std::vector<port_mapping>& mappings);

}  // namespace inferium::units
