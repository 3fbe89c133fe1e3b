#pragma once
// The model-execution unit: runs a compiled model as one processing step. Initialise obtains the
// compiled model (compiled from sources or imported), declares the output ports with the model's
// output shapes and types and creates one inference request; every run presents the ports' memory
// to the request without copying, starts the inference and hands the context a task that waits for
// it with a time limit and cancels it when the limit passes.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/units/framework/named_field_list.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"
#include "inferium/units/model/pending_inference.hpp"

namespace inferium::units {

inline constexpr std::string_view model_execution_key = "inferium.model.executor";
inline constexpr std::string_view model_execution_source_path =
    "inferium/units/model/model_execution_unit_and_inference_task.cpp";
inline constexpr std::string_view model_execution_field_names =
    "device, priority, streams, threads, batch, cache_mode, weights, blob, fallback_weights, fallback_model, "
    "sources_are_files, model, preprocessing, compile_properties, performance_hint, inference_precision, "
    "scheduling_core, log_level, profiling, spare_slot";
inline constexpr std::string_view model_execution_later_timeout_slot = "timeout";
inline constexpr std::string_view model_execution_first_timeout_slot = "first_timeout_in_ms";
inline constexpr std::size_t model_execution_max_ports = 4;

class model_execution_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class model_execution_instance final : public unit_instance {
 public:
  model_execution_instance();
  // Waits for the last inference before the request and the ports go.
  ~model_execution_instance() override;

  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  // Reports the device and the number of runs; changes nothing.
  unit_run_status prepare(unit_context& context) override;

  unit_run_status validate_compiled_model(const dispatcher::compiled_model_handle& model);
  unit_run_status bind_output_ports(unit_context& context, const dispatcher::compiled_model_handle& model);

  // The wait limit of the last run started, and whether its inference was cancelled.
  std::int64_t last_wait_limit() const { return pending_ ? pending_->wait_limit_ms : 0; }
  bool last_cancelled() const { return pending_ && pending_->cancelled; }
  std::uint64_t runs() const { return run_count; }

 private:
  void finish_pending();
  unit_run_status bind_and_start(unit_context& context, const std::shared_ptr<pending_inference>& next);
  void bind_parameters(unit_context& context);
  std::string text_of(std::size_t member) const;

  named_field_list parameters;
  std::shared_ptr<unit_entry> members[20];
  dispatcher::infer_request_handle request;
  std::uint64_t input_count = 0;
  std::vector<std::shared_ptr<unit_port>> bound_outputs;
  std::int64_t later_timeout = 0;
  std::int64_t first_timeout = 0;
  std::uint64_t run_count = 0;
  std::shared_ptr<pending_inference> pending_;
};

}  // namespace inferium::units
