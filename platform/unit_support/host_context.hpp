#pragma once
// A context on the host: the named entries a unit's description declares, the host device and the
// tasks handed to it.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "inferium/units/framework/unit_support_interface.hpp"
#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/export.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "platform/unit_support/program_store.hpp"

namespace inferium::unit_support {

// The host device: a program store of its own; no GPU handles or kernels (the base's answers).
class INFERIUM_UNITS_HOST_API host_device final : public units::unit_device {
 public:
  std::shared_ptr<units::unit_program_store> program_store() override { return programs_; }

 private:
  std::shared_ptr<host_program_store> programs_ = std::make_shared<host_program_store>();
};

class INFERIUM_UNITS_HOST_API host_context final : public units::unit_context {
 public:
  explicit host_context(const unit_interface& interface);
  // Tasks still pending run before the context goes.
  ~host_context() override;

  std::shared_ptr<units::unit_entry> entry(std::string_view name) override;
  units::unit_device* device() override { return &device_; }
  units::unit_run_status submit(std::shared_ptr<units::unit_task> task) override;
  std::vector<std::string> input_names() const override { return input_names_; }
  std::vector<std::string> output_names() const override { return output_names_; }

  std::shared_ptr<host_entry> host_entry_of(std::string_view name);
  // Runs the pending tasks in the order they were submitted; returns the first failing status.
  units::unit_run_status run_pending_tasks();
  std::size_t pending_tasks() const;

 private:
  host_device device_;
  std::map<std::string, std::shared_ptr<host_entry>, std::less<>> entries_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  mutable std::mutex tasks_mutex_;
  std::deque<std::shared_ptr<units::unit_task>> tasks_;
};

}  // namespace inferium::unit_support
