/*
 * Forwards each task to one executor built inside the first run call; call_once makes concurrent
 * first callers share it, and lets a later call retry if construction throws.
 */
#include "inferium/host/executor/request_stream.hpp"

#include <utility>

#include "inferium/host/executor/cpu_streams_executor.hpp"

namespace inferium::host {

request_stream::request_stream(std::string name) : name_(std::move(name)) {}

request_stream::~request_stream() = default;

void request_stream::run(task work) {
  std::call_once(made_,
                 [this] { stream_ = std::make_shared<cpu_streams_executor>(executor_config(name_, 1, 0)); });
  stream_->run(std::move(work));
}

}  // namespace inferium::host
