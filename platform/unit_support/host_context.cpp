/*
 * Keeps one entry for each declared name and a first-in, first-out queue of tasks that runs when
 * the host asks or when the context is destroyed. The constructor fills the entry map and the name
 * lists in declaration order, and lookups then read the map without a lock, because the mutex
 * guards the queue alone.
 */
#include "platform/unit_support/host_context.hpp"

namespace inferium::unit_support {

host_context::host_context(const unit_interface& interface) {
  for (const declaration& item : interface.declarations) {
    entries_.emplace(item.name, std::make_shared<host_entry>(item));
    if (item.kind == declaration_kind::input) input_names_.push_back(item.name);
    if (item.kind == declaration_kind::output) output_names_.push_back(item.name);
  }
}

host_context::~host_context() { (void)run_pending_tasks(); }

std::shared_ptr<units::unit_entry> host_context::entry(std::string_view name) { return host_entry_of(name); }

std::shared_ptr<host_entry> host_context::host_entry_of(std::string_view name) {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

units::unit_run_status host_context::submit(std::shared_ptr<units::unit_task> task) {
  if (!task) return invalid_argument_status;
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
  return 0;
}

units::unit_run_status host_context::run_pending_tasks() {
  units::unit_run_status first_failure = 0;
  for (;;) {
    std::shared_ptr<units::unit_task> task;
    {
      std::lock_guard<std::mutex> lock(tasks_mutex_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The mutex is free here, so a task may call submit itself, and the loop runs the added task
    // before returning. Failures do not stop the queue: statuses 0, -4, -8 return -4.
    units::unit_run_status status = (*task)();
    if (status < 0 && first_failure == 0) first_failure = status;
  }
  return first_failure;
}

std::size_t host_context::pending_tasks() const {
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  return tasks_.size();
}

}  // namespace inferium::unit_support
