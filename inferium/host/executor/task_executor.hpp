#pragma once
// The smallest executor abstraction: something that runs tasks, plus running a list of tasks and
// waiting for all of them.

#include <functional>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::host {

// A callable without arguments or result.
using task = std::function<void()>;

class INFERIUM_API task_executor {
 public:
  virtual ~task_executor() = default;
  // Runs the task at some time on some thread.
  virtual void run(task work) = 0;
  // Runs every task through `run` and returns when all have finished; rethrows the failure of the
  // first task (in list order) that failed. The list must stay alive until the call returns.
  virtual void run_and_wait(const std::vector<task>& tasks);
};

}  // namespace inferium::host
