#pragma once
// What a started inference of a model unit needs until it has ended: the request, and the port
// mappings whose memory its tensors alias. The context's task and the unit share it; whichever
// comes first waits for the inference, and the mappings are handed back only after that wait.

#include <cstdint>
#include <mutex>
#include <vector>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

struct pending_inference {
  dispatcher::infer_request_handle request;
  std::vector<port_mapping> mappings;
  std::int64_t wait_limit_ms = 0;
  // Fetch (and drop) the request's profiling records when it finished in time.
  bool fetch_profiling = false;
  std::mutex mutex;
  bool finished = false;
  bool cancelled = false;
  // Waits (once) with the limit, cancels on time-out and hands the mappings back.
  void finish();
};

// Hands back every mapping of the list and empties it.
void unmap_all(std::vector<port_mapping>& mappings);

}  // namespace inferium::units
