#pragma once
// The stream of one asynchronous request: one thread of its own, made at the request's first use of
// it (a request only run to completion never makes it). A request whose stages, inference and
// callback all run there is restarted from its callback on the same thread, without a hand-off,
// and never queues behind the runs of other requests on a stream they share.

#include <memory>
#include <mutex>
#include <string>

#include "inferium/host/executor/task_executor.hpp"

namespace inferium::host {

class request_stream final : public task_executor {
 public:
  // `name` is the name of the streams executor made at first use.
  explicit request_stream(std::string name);
  ~request_stream() override;
  void run(task work) override;

 private:
  std::string name_;
  std::once_flag made_;
  std::shared_ptr<task_executor> stream_;
};

}  // namespace inferium::host
