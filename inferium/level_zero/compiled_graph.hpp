#pragma once
// A compiled model on the device: its graph handle, metadata, the driver's argument records, its
// command queue, the lock under which a request builds its pipeline and possibly the blob. The
// driver kind lives in the driver; the plugin kind was compiled by the plugin's compiler library
// and keeps its blob.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "inferium/level_zero/compiled_blob_bytes.hpp"
#include "inferium/level_zero/compiler_interface.hpp"
#include "inferium/level_zero/device_objects.hpp"
#include "inferium/level_zero/graph_extension_wrapper.hpp"
#include "inferium/level_zero/network_metadata.hpp"

namespace inferium::level_zero {

struct graph_argument_record {
  ze_graph_argument_properties_3_t properties;
  uint32_t index;
};

// Values of the model-priority option (`model_priority` below).
enum class model_priority_level : int64_t { low = 0, medium = 1, high = 2 };
// Values of the workload-type option (`workload_type` below).
enum class workload_type_level : int64_t { default_workload = 0, background = 1 };

// The option values a compiled graph reads, as the device plugin's option set holds them.
struct compiled_graph_options {
  int32_t log_level = 0;
  int64_t eager_init_count = 1;  // with defer_initialization, decides initialization at construction
  bool defer_initialization = false;
  int64_t model_priority = 1;            // 0, 1 or 2
  std::optional<bool> queue_extension;   // present only when the option set holds its key
  std::optional<int64_t> workload_type;  // 0 or 1, present only when the option set holds its key
  bool keep_imported_blob = false;
  std::string option_text;  // the option list text, handed to the compiler object
};

// Checksum of an exported blob: h = 1171117, h = h * 129 + byte, wrapping at 32 bits.
uint32_t blob_checksum(const uint8_t* data, uint64_t size);

// Queue priority of a model priority: low, normal or high. Any other value is a general error.
ze_command_queue_priority_t queue_priority_from_model_priority(int64_t value);
// Queue workload type of a workload-type option value: default or background. Any other value is
// a general error.
ze_command_queue_workload_type_t workload_type_from_option(int64_t value);

class compiled_graph_base {
 public:
  virtual ~compiled_graph_base() = default;
  compiled_graph_base(const compiled_graph_base&) = delete;
  compiled_graph_base& operator=(const compiled_graph_base&) = delete;

  virtual void initialize(const compiled_graph_options& options) = 0;
  virtual void export_blob(std::ostream& out) = 0;
  // The export that keeps the plan's packed weights (packed_blob_format.hpp): its head, the
  // device's blob, then the packings that the process's kernels hold of the blob's bytes.
  void export_blob_with_packings(std::ostream& out);
  virtual void set_argument_value(uint32_t index, const void* address) = 0;
  virtual std::vector<uint8_t> process_profiling(const std::vector<uint8_t>& raw,
                                                 const std::string& options) = 0;

  std::weak_ptr<compiled_graph_base> self;
  ze_graph_handle_t handle = nullptr;
  network_metadata metadata;
  std::vector<graph_argument_record> input_records;
  std::vector<graph_argument_record> output_records;
  std::shared_ptr<command_queue> queue;
  std::mutex mutex;
  compiled_blob_bytes blob;

  // A queue of the graph's own settings (priority, group, extension and workload type) for one
  // request's pipeline, so that the submissions of the graph's requests run at once rather than
  // one after another on the graph's queue. Called under `mutex`, after initialization.
  std::shared_ptr<command_queue> make_request_queue();
  // Hands the queue mode to the graph's queue and to every request queue still in use; called
  // under `mutex`.
  void apply_mode_to_queues(int64_t value);

 protected:
  compiled_graph_base(ze_graph_handle_t graph, network_metadata data, compiled_blob_bytes kept_blob)
      : handle(graph), metadata(std::move(data)), blob(std::move(kept_blob)) {}
  // Argument records, the command queue and the device-side initialization.
  void initialize_on_device(const graph_extension_wrapper& wrapper, const compiled_graph_options& options,
                            const logger& log);
  void write_blob(std::ostream& out, const uint8_t* data, uint64_t size, const logger& log);
  // The bytes of the device's blob, in `scratch` when the device copies them out, and what an
  // export does after writing them.
  virtual std::pair<const uint8_t*, uint64_t> exported_bytes(std::vector<uint8_t>& scratch) = 0;
  virtual void after_export(const uint8_t*, uint64_t) {}
  virtual const logger& export_logger() const = 0;

 private:
  // The settings the graph's queue was made with, which its request queues take too.
  std::shared_ptr<level_zero_device_state> queue_state_;
  ze_command_queue_priority_t queue_priority_ = ZE_COMMAND_QUEUE_PRIORITY_NORMAL;
  uint32_t queue_ordinal_ = 0;
  bool queue_extension_ = false;
  std::vector<std::weak_ptr<command_queue>> request_queues_;
};

class driver_compiled_graph final : public compiled_graph_base {
 public:
  driver_compiled_graph(std::shared_ptr<graph_extension_wrapper> wrapper,
                        std::shared_ptr<level_zero_device_state> state, ze_graph_handle_t graph,
                        network_metadata data, const compiled_graph_options& options,
                        compiled_blob_bytes kept_blob);
  ~driver_compiled_graph() override;

  void initialize(const compiled_graph_options& options) override;
  void export_blob(std::ostream& out) override;
  void set_argument_value(uint32_t index, const void* address) override;
  std::pair<const uint8_t*, uint64_t> exported_bytes(std::vector<uint8_t>& scratch) override;
  void after_export(const uint8_t* data, uint64_t size) override;
  const logger& export_logger() const override { return log_; }
  // Not available for a graph the driver compiled.
  std::vector<uint8_t> process_profiling(const std::vector<uint8_t>& raw,
                                         const std::string& options) override;
  bool blob_released() const { return blob_released_; }

 private:
  std::shared_ptr<graph_extension_wrapper> wrapper_;
  std::shared_ptr<level_zero_device_state> state_;
  logger log_;
  bool blob_released_ = false;
};

class plugin_compiled_graph final : public compiled_graph_base {
 public:
  // An empty wrapper and a null handle stand for a compilation without a device.
  plugin_compiled_graph(std::shared_ptr<graph_extension_wrapper> wrapper, compiler_pair compiler,
                        std::shared_ptr<level_zero_device_state> state, ze_graph_handle_t graph,
                        network_metadata data, compiled_blob_bytes kept_blob,
                        const compiled_graph_options& options);
  ~plugin_compiled_graph() override;

  void initialize(const compiled_graph_options& options) override;
  void export_blob(std::ostream& out) override;
  void set_argument_value(uint32_t index, const void* address) override;
  std::vector<uint8_t> process_profiling(const std::vector<uint8_t>& raw,
                                         const std::string& options) override;
  std::pair<const uint8_t*, uint64_t> exported_bytes(std::vector<uint8_t>&) override {
    return {blob.data(), blob.size()};
  }
  const logger& export_logger() const override { return log_; }

 private:
  std::shared_ptr<graph_extension_wrapper> wrapper_;
  std::shared_ptr<level_zero_device_state> state_;
  compiler_pair compiler_;
  logger log_;
};

}  // namespace inferium::level_zero
