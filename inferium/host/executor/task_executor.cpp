/*
 * Runs a list of tasks through the virtual run, each in a packaged_task whose future reports its
 * end and keeps its exception.
 */
#include "inferium/host/executor/task_executor.hpp"

#include <future>
#include <memory>

namespace inferium::host {

void task_executor::run_and_wait(const std::vector<task>& tasks) {
  std::vector<std::shared_ptr<std::packaged_task<void()>>> packaged;
  std::vector<std::future<void>> futures;
  packaged.reserve(tasks.size());
  futures.reserve(tasks.size());
  for (const task& t : tasks) {
    // std::function needs a copyable callable and packaged_task only moves, hence the shared
    // pointer.
    packaged.push_back(std::make_shared<std::packaged_task<void()>>([&t] { t(); }));
    futures.push_back(packaged.back()->get_future());
  }
  std::size_t submitted = 0;
  try {
    for (; submitted < packaged.size(); ++submitted) {
      run([work = packaged[submitted]] { (*work)(); });
    }
  } catch (...) {
    // The tasks already handed out refer to the caller's list: wait for them before leaving.
    for (std::size_t i = 0; i < submitted; ++i) futures[i].wait();
    throw;
  }
  // get rethrows, so all waits come first: leaving earlier could free the list under tasks still
  // running.
  for (std::future<void>& f : futures) f.wait();
  for (std::future<void>& f : futures) f.get();
}

}  // namespace inferium::host
