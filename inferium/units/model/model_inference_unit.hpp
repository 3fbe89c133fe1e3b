#pragma once
// The model-inference unit: runs a model through the engine on the image frames of its context.
// Initialise creates the engine core, obtains a compiled model (read and prepared for the frames'
// pixel format, or imported from a compiled blob), creates one inference request and shapes the
// output frames; every run lays tensors over the mapped memory of up to four input and four output
// frames, starts the request and hands the context a task that waits for it with a time limit.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"
#include "inferium/units/model/pending_inference.hpp"

namespace inferium::units {

inline constexpr std::string_view model_inference_key = "inferium.units.model_infer";
inline constexpr std::string_view model_inference_source_path =
    "inferium/units/model/model_inference_unit_and_request_wait_task.cpp";
inline constexpr std::size_t model_inference_max_frames = 4;

// Settings slots, in the order initialise reads them.
inline constexpr std::string_view model_inference_plugins_slot = "plugins";
inline constexpr std::string_view model_inference_model_slot = "model_xml";
inline constexpr std::string_view model_inference_weights_slot = "model_bin";
inline constexpr std::string_view model_inference_blob_slot = "model_blob";
inline constexpr std::string_view model_inference_device_slot = "device";
inline constexpr std::string_view model_inference_config_slot = "extra_conf";
inline constexpr std::string_view model_inference_async_slot = "async_infer_option";
inline constexpr std::string_view model_inference_files_slot = "sources_files";
inline constexpr std::string_view model_inference_mode_slot = "mode_setting";
inline constexpr std::string_view model_inference_export_slot = "export_blob";
inline constexpr std::string_view model_inference_save_slot = "save_model";
inline constexpr std::string_view model_inference_timeout_slot = "timeout";
inline constexpr std::string_view model_inference_first_timeout_slot = "first_timeout_in_ms";
inline constexpr std::string_view model_inference_profiling_slot = "profiling_enable";
inline constexpr std::string_view model_inference_cache_slot = "enable_cache";
inline constexpr std::string_view model_inference_resize_slot = "resize_target_wh";
inline constexpr std::string_view model_inference_input_format_slot = "in_pixel_format";
inline constexpr std::string_view model_inference_output_format_slot = "out_pixel_format";

// The per-run frame slots: input i and output j.
inline constexpr std::string_view model_inference_input_format = "input_{}";
inline constexpr std::string_view model_inference_output_format = "output_{}";

// The device the unit sets its device properties on, and the two other names it stands for.
inline constexpr std::string_view model_inference_device_name = "ACC";
inline constexpr std::string_view model_inference_device_alias_a = "VPU";
inline constexpr std::string_view model_inference_device_alias_b = "NPU0";
// The device properties: the device mode and the profiling switch.
inline constexpr std::string_view model_inference_mode_property = "UNIT_DEVICE_MODE";
inline constexpr std::string_view model_inference_profiling_property = "UNIT_PROFILING";
// The two files a prepared model is saved to, and the extension of an exported blob.
inline constexpr std::string_view model_inference_saved_model_file = "unit_prepared.xml";
inline constexpr std::string_view model_inference_saved_weights_file = "unit_prepared.bin";
inline constexpr std::string_view model_inference_blob_extension = ".blob";

// The engine element type of the frames of a pixel format: 8-bit unsigned for grey, NV12, RGB and
// RGBA, 16-bit and 32-bit float for the float formats; undefined (after a warning) otherwise.
core::element_type element_type_for_pixel_format(std::int32_t code);

class model_inference_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class model_inference_unit final : public unit_instance {
 public:
  // Waits for the last inference before the request and the frames go.
  ~model_inference_unit() override;

  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  bool bypass() const { return bypass_; }
  std::uint64_t input_count() const { return input_count_; }
  std::uint64_t output_count() const { return output_count_; }
  // The wait limit of the last run started, and whether its inference was cancelled.
  std::int64_t last_wait_limit() const { return pending_ ? pending_->wait_limit_ms : 0; }
  bool last_cancelled() const { return pending_ && pending_->cancelled; }
  const std::vector<std::uint64_t>& resize_target() const { return resize_target_; }
  const std::string& device_name() const { return device_; }
  const dispatcher::infer_request_handle& request() const { return request_; }

 private:
  unit_run_status obtain_compiled_model(unit_context& context, const dispatcher::core_handle& core,
                                        dispatcher::compiled_model_handle& compiled);
  unit_run_status prepare_model(unit_context& context, dispatcher::model_ptr& model);
  unit_run_status shape_output_frames(unit_context& context,
                                      const dispatcher::compiled_model_handle& compiled);
  void set_device_properties(const dispatcher::core_handle& core, double mode);
  unit_run_status bind_and_start(unit_context& context, const std::shared_ptr<pending_inference>& next);
  void finish_pending();

  dispatcher::infer_request_handle request_;
  std::uint64_t input_count_ = 0;
  std::uint64_t output_count_ = 0;
  std::uint64_t timeout_ = 0;
  std::uint64_t first_run_timeout_ = 0;
  bool bypass_ = false;
  bool first_run_pending_ = false;
  bool profiling_ = false;
  bool use_cache_ = false;
  std::vector<std::uint64_t> resize_target_;
  std::int32_t input_format_ = 0;
  std::int32_t output_format_ = 0;
  core::element_type input_element_type_;
  core::element_type output_element_type_;

  // Settings kept from initialise for the model preparation.
  std::string device_;
  std::string model_source_;
  std::string weights_source_;
  std::string blob_source_;
  bool sources_are_files_ = false;
  bool export_blob_ = false;
  bool save_model_ = false;
  std::shared_ptr<pending_inference> pending_;
};

}  // namespace inferium::units
