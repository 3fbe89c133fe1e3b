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

// The host device: a program store of its own, which holds the built-in programs from the start,
// and the GPU device of the host Level Zero runtime, opened on first use: its handles (kind 9),
// kernels built by name from the store's programs and their tile sizes; and, for frame storage
// (kind 2), the host Direct3D 11 device.
class INFERIUM_UNITS_HOST_API host_device final : public units::unit_device {
 public:
  host_device();
  ~host_device() override;
  host_device(const host_device&) = delete;
  host_device& operator=(const host_device&) = delete;

  std::shared_ptr<units::unit_program_store> program_store() override { return programs_; }
  units::unit_result_value<units::gpu_device_handle_set> gpu_handles(std::int32_t kind) override;
  units::unit_result_value<units::device_kernel> get_kernel(std::string_view name, bool build) override;
  units::unit_result_value<units::kernel_tile_sizes> kernel_tile_size(std::string_view name) override;

 private:
  struct level_zero_state;
  // Opens the GPU device, its context and queue once; the status of the first failure otherwise.
  units::unit_run_status open_locked();

  std::shared_ptr<host_program_store> programs_ = std::make_shared<host_program_store>();
  std::mutex mutex_;
  std::unique_ptr<level_zero_state> gpu_;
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
