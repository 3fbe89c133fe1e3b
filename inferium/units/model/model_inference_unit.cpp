/*
 * Runs a model on the memory of its frames, compiled from prepared sources or imported as a blob.
 * Initialise() reads the slots, checks for the device, obtains the model and shapes the output
 * frames; without the device it sets a bypass flag and still succeeds. A run() waits for the
 * previous inference, binds mapped frames to the one shared request, starts it and gives the
 * context a task that waits. Mappings and outcome sit in a pending_inference that unit and task
 * both own. The pixel formats read at initialise fix the element types for preparing the model and
 * for binding.
 */
#include "inferium/units/model/model_inference_unit.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/transformations/preprocess/preprocess_builder.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/model/model_acquisition.hpp"
#include "inferium/units/model/model_unit_values.hpp"

namespace inferium::units {

namespace {

// Slots are found by name at run time, so a mistyped name would show only as an empty value. These
// checks stop the build when a constant changes length; the names inside the description text have
// to be kept in step by hand.
static_assert(model_inference_key.size() == 26);
static_assert(model_inference_source_path.size() == 67);
static_assert(model_inference_plugins_slot.size() == 7 && model_inference_model_slot.size() == 9 &&
              model_inference_weights_slot.size() == 9 && model_inference_blob_slot.size() == 10 &&
              model_inference_device_slot.size() == 6 && model_inference_config_slot.size() == 10 &&
              model_inference_async_slot.size() == 18 && model_inference_files_slot.size() == 13 &&
              model_inference_mode_slot.size() == 12 && model_inference_export_slot.size() == 11 &&
              model_inference_save_slot.size() == 10 && model_inference_timeout_slot.size() == 7 &&
              model_inference_first_timeout_slot.size() == 19 &&
              model_inference_profiling_slot.size() == 16 && model_inference_cache_slot.size() == 12 &&
              model_inference_resize_slot.size() == 16 && model_inference_input_format_slot.size() == 15 &&
              model_inference_output_format_slot.size() == 16);
static_assert(model_inference_input_format.size() == 8 && model_inference_output_format.size() == 9);
static_assert(model_inference_device_name.size() == 3 && model_inference_device_alias_a.size() == 3 &&
              model_inference_device_alias_b.size() == 4);
static_assert(model_inference_saved_model_file.size() == 17 &&
              model_inference_saved_weights_file.size() == 17);
static_assert(model_inference_blob_extension.size() == 5);

// Each slot name here must equal the constant the code reads it by, and its declared type must
// suit the reader: the timeouts are uint64 and go through uint64_slot(), while resize_target_wh is
// a list of doubles. Defaults such as timeout = 1000 stand only in this text; the readers below
// fall back to empty or zero values.
constexpr std::string_view description =
    "unit model_inference; "
    "about \"Runs a model through the engine on the memory of its frames: up to four input frames are "
    "bound as the input tensors of one inference request and up to four output frames as its output "
    "tensors, without a copy; each run starts the request and hands the context a task that waits for it "
    "with a time limit and cancels it when the limit passes."
    " Without its device the unit runs with no inference, and the output frames take the shapes of the "
    "outputs on every run.\"; "
    "input input_0; input input_1; input input_2; input input_3; "
    "output output_0; output output_1; output output_2; output output_3; "
    "text plugins; text model_xml; text model_bin; text model_blob; text device = \"ACC\"; text extra_conf; "
    "bool async_infer_option; bool sources_files; double mode_setting; bool export_blob; bool save_model; "
    "uint64 timeout = 1000; uint64 first_timeout_in_ms = 30000; uint64 profiling_enable; bool enable_cache; "
    "doubles resize_target_wh; text in_pixel_format = \"RGB\"; text out_pixel_format = \"FLOAT32\";";
static_assert(description.size() == 1013);

// The tensor and model layouts of packed colour inputs.
constexpr char tensor_layout_text[] = "NHWC";
// The letters give the axis order: batch, channels, height and width. A 1x480x640x3 tensor in the
// frame layout corresponds to 1x3x480x640 in the model layout. sizeof counts the closing zero of
// the array, hence 5 for four letters.
constexpr char model_layout_text[] = "NCHW";
static_assert(sizeof(tensor_layout_text) == 5 && sizeof(model_layout_text) == 5);

constexpr std::string_view shape_outputs_name = "model_inference::shape_outputs()";
constexpr std::string_view run_name = "model_inference_unit::run(context&)";
static_assert(shape_outputs_name.size() == 32);
static_assert(run_name.size() == 35);

constexpr std::string_view unsupported_format_message = "a frame pixel format has no tensor element type";
constexpr std::string_view no_model_message = "no model was read from the sources";
constexpr std::string_view no_prepared_model_message = "the model could not be prepared";
constexpr std::string_view missing_frame_format = "no frame for {}.";
static_assert(missing_frame_format.size() == 16);
constexpr std::string_view wrong_format_format = "input frame has format {}, needs {}.";
static_assert(wrong_format_format.size() == 36);
constexpr std::string_view output_bound_format = "output {} bound as {} over {} frame bytes";
static_assert(output_bound_format.size() == 41);
constexpr std::string_view input_bound_format = "input {} bound as {} over {} frame bytes";
constexpr std::string_view small_frame_format = "frame {} holds {} bytes, its tensor needs {}";
constexpr std::string_view bad_mode_format = "device mode {} is not one of -1 to 4";
constexpr std::string_view unopened_export_message = "cannot open the export file; the blob is not exported";
constexpr std::string_view no_resize_frame_format = "resizing needs the frame of {} at initialise";
constexpr std::string_view still_running_message =
    "the previous inference did not end after it was cancelled; its request cannot run again yet";
constexpr std::string_view cancelled_format = "the inference did not end within {} ms and was cancelled";

std::string_view log_tag() { return source_base_name(model_inference_source_path); }

unit_run_status failed_call(unit_run_status status, std::int32_t line, std::string_view function) {
  return failed_support_call(status, {model_inference_source_path, line, function});
}

// Slot values read by name; a slot the context does not have reads as the type's empty value.
std::string text_slot(unit_context& context, std::string_view name) {
  // The text is copied out of the slot, so the settings kept by the unit do not depend on the slot
  // afterwards.
  std::string* value = slot_value_text(read_slot_by_name(context, name));
  return value ? *value : std::string();
}
bool bool_slot(unit_context& context, std::string_view name) {
  bool* value = slot_value_bool(read_slot_by_name(context, name));
  return value && *value;
}
std::uint64_t uint64_slot(unit_context& context, std::string_view name) {
  std::uint64_t* value = slot_value_uint64(read_slot_by_name(context, name));
  return value ? *value : 0;
}
double double_slot(unit_context& context, std::string_view name) {
  double* value = slot_value_double(read_slot_by_name(context, name));
  return value ? *value : 0.0;
}

std::shared_ptr<unit_frame> frame_slot(unit_context& context, const std::string& name) {
  // Null when the frame no longer exists, so callers test the result. Frames are looked up again
  // on every run and are not stored in the unit, which lets a slot carry a different frame each
  // time.
  return slot_value_object(read_slot_by_name(context, name)).lock();
}

std::string input_slot_name(std::uint64_t i) {
  return fmt::format(fmt::runtime(model_inference_input_format), i);
}
std::string output_slot_name(std::uint64_t j) {
  return fmt::format(fmt::runtime(model_inference_output_format), j);
}

// Wait limits are counted in milliseconds; a limit beyond the signed range waits as long as it can.
std::int64_t wait_limit_of(std::uint64_t timeout) {
  // The comparison is needed because a plain cast would turn the largest uint64 into -1. With it,
  // 1000 stays 1000 and anything above INT64_MAX becomes INT64_MAX.
  return timeout > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(timeout);
}

}  // namespace

core::element_type element_type_for_pixel_format(std::int32_t code) {
  // Picks the element type that both the model preparation and the tensors over the frames use:
  // rgb gives u8, float32 gives f32. An unlisted code is logged and gives the undefined type,
  // which initialise() turns into -8. A new pixel format needs a case here before either format
  // slot can use it.
  switch (code) {
    case pixel_format_grey8:
    case pixel_format_nv12:
    case pixel_format_rgb:
    case pixel_format_rgba:
      return core::element_type_u8;
    case pixel_format_float16:
      return core::element_type_f16;
    case pixel_format_float32:
      return core::element_type_f32;
    default:
      if (unit_log_min_level() <= 3) log_at(3, log_tag(), "pixel format {} has no tensor element type", code);
      return core::element_type_undefined;
  }
}

unit_run_status model_inference_kind::describe(unit_description& text) {
  return declare_unit_interface(text, description);
}

std::unique_ptr<unit_instance> model_inference_kind::create_instance() {
  // Running out of memory in this allocation gives an empty pointer, not an exception, so the
  // caller has to test the result.
  return std::unique_ptr<unit_instance>(new (std::nothrow) model_inference_unit());
}

model_inference_unit::~model_inference_unit() {
  // Exceptions are stopped here because one that leaves a destructor, which is noexcept by
  // default, calls std::terminate.
  try {
    finish_pending();
  } catch (...) {
    // A request that fails while it is waited for still lets the unit go.
  }
}

void model_inference_unit::finish_pending() {
  // pending_ is null until an inference has been started, for instance when the unit was bypassed.
  // The context's task calls finish() on the same object, so both sides can reach it.
  if (pending_) pending_->finish();
}

unit_run_status model_inference_unit::initialise(unit_context& context) {
  // 1. The settings, in the order of the slot table.
  const std::string plugins = text_slot(context, model_inference_plugins_slot);
  model_source_ = text_slot(context, model_inference_model_slot);
  weights_source_ = text_slot(context, model_inference_weights_slot);
  blob_source_ = text_slot(context, model_inference_blob_slot);
  device_ = text_slot(context, model_inference_device_slot);
  (void)text_slot(context, model_inference_config_slot);
  (void)bool_slot(context, model_inference_async_slot);
  sources_are_files_ = bool_slot(context, model_inference_files_slot);
  const double mode = double_slot(context, model_inference_mode_slot);
  export_blob_ = bool_slot(context, model_inference_export_slot);
  save_model_ = bool_slot(context, model_inference_save_slot);
  timeout_ = uint64_slot(context, model_inference_timeout_slot);
  first_run_timeout_ = uint64_slot(context, model_inference_first_timeout_slot);
  profiling_ = uint64_slot(context, model_inference_profiling_slot) != 0;
  use_cache_ = bool_slot(context, model_inference_cache_slot);
  // Makes the next inference count as the first again, so that it gets first_run_timeout_ even if
  // the unit has run before.
  first_run_pending_ = true;
  // Without a value the list is cleared, so a target from an earlier initialise() does not linger.
  // prepare_model() resizes only when the list has exactly two numbers, width first.
  if (std::vector<double>* target =
          slot_value_doubles(read_slot_by_name(context, model_inference_resize_slot))) {
    config_uint64s_from_doubles(*target, resize_target_);
  } else {
    resize_target_.clear();
  }

  // 2. The pixel formats of the frames and the tensors' element types.
  input_format_ = lookup_code_by_name(text_slot(context, model_inference_input_format_slot));
  output_format_ = lookup_code_by_name(text_slot(context, model_inference_output_format_slot));
  input_element_type_ = element_type_for_pixel_format(input_format_);
  output_element_type_ = element_type_for_pixel_format(output_format_);
  // One format without an element type is enough to stop. This comes before the core is created,
  // so no engine work has been done by then.
  if (input_element_type_ == core::element_type_undefined ||
      output_element_type_ == core::element_type_undefined) {
    return make_error_status(-8, "{}", unsupported_format_message);
  }

  // 3. The other names of the device.
  if (device_ == model_inference_device_alias_a || device_ == model_inference_device_alias_b) {
    if (unit_log_min_level() <= 3)
      log_at(3, log_tag(), "device {} stands for {}", device_, model_inference_device_name);
    // The availability search and the property step below compare the device name exactly, so an
    // alias has to be replaced before either of them.
    device_ = std::string(model_inference_device_name);
  }

  // 4. The core, with the plugins file only when it names something that exists.
  std::error_code missing;
  // The overload with an error code does not throw: a path that cannot be examined counts as not
  // existing. Such a name is then treated just as if no plugins file had been given.
  const bool plugins_exist =
      !plugins.empty() && std::filesystem::exists(std::filesystem::path(plugins), missing);
  dispatcher::core_handle core = dispatcher::core_create(plugins_exist ? plugins : std::string());

  // 5. Without the device the unit runs without inference.
  const std::vector<std::string> devices = core->available_devices();
  if (unit_log_min_level() <= 2) log_at(2, log_tag(), "available devices: {}", fmt::join(devices, ", "));
  // The device must appear in the list under exactly this name. Leaving here is a success, but
  // with no model and no request, and the output frames stay as they are. That is why run() tests
  // bypass_ before it looks at the request.
  if (std::find(devices.begin(), devices.end(), device_) == devices.end()) {
    if (unit_log_min_level() <= 3) log_at(3, log_tag(), "device {} is not available; no inference", device_);
    bypass_ = true;
    return 0;
  }

  // 6. The compiled-model cache, in a directory only this user can write.
  if (use_cache_) {
    // A cache that cannot be enabled costs only a warning, and the model is still obtained without
    // it.
    const unit_run_status cache = enable_model_cache(core);
    if (cache < 0 && unit_log_min_level() <= 3)
      log_at(3, log_tag(), "no model cache: {}", unit_status_to_text(cache));
  }

  // 7. The device's own properties.
  if (device_ == model_inference_device_name) {
    // A mode outside the six (or a value no int32 holds) is refused here, not when it is printed.
    if (!(mode >= -1.0 && mode < 5.0)) return make_error_status(-3, fmt::runtime(bad_mode_format), mode);
    // Has to come before the model is compiled: the compile call gets an empty property map, so
    // mode and profiling are set on the core beforehand.
    set_device_properties(core, mode);
  }

  // 8. The compiled model.
  dispatcher::compiled_model_handle compiled;
  if (unit_run_status status = obtain_compiled_model(context, core, compiled); status < 0) return status;

  // 9 to 12. The request, the counts and the output frames.
  request_ = dispatcher::compiled_model_handle_create_request(compiled);
  const auto& inputs = dispatcher::compiled_model_handle_inputs(compiled);
  input_count_ = inputs.size();
  if (unit_log_min_level() <= 1) {
    log_at(1, log_tag(), "model inputs: {}", input_count_);
    for (const auto& port : inputs)
      log_at(1, log_tag(), "input {} of shape {}", port.any_name(),
             core::partial_shape_to_text(port.partial_shape()));
  }
  // This sets output_count_ to the model's full number of outputs, so it must come before that
  // count is cut to the frame limit below.
  if (unit_run_status status = shape_output_frames(context, compiled); status < 0) return status;
  // Surplus inputs are cut off with a warning, not refused. For a model with six inputs, run()
  // binds frames to the first four and sets no tensor for the other two.
  if (input_count_ > model_inference_max_frames) {
    if (unit_log_min_level() <= 3) log_at(3, log_tag(), "the model has {} inputs; 4 are used", input_count_);
    input_count_ = model_inference_max_frames;
  }
  if (output_count_ > model_inference_max_frames) {
    if (unit_log_min_level() <= 3)
      log_at(3, log_tag(), "the model has {} outputs; 4 are used", output_count_);
    output_count_ = model_inference_max_frames;
  }
  return 0;
}

void model_inference_unit::set_device_properties(const dispatcher::core_handle& core, double mode) {
  core::property_map wanted;
  // The cast drops the fraction toward zero, so 4.7 becomes 4 and -0.5 becomes 0. It cannot
  // overflow, because initialise() has already limited the mode to at least -1 and below 5.
  wanted.emplace(std::string(model_inference_mode_property),
                 core::make_any_value(mode_value{static_cast<std::int32_t>(mode)}));
  wanted.emplace(std::string(model_inference_profiling_property), core::any_value(profiling_ ? "YES" : "NO"));
  // A device refuses a property it does not know; those are left out with a warning.
  const core::property_map accepted = core->filter_properties_for_device(device_, wanted, false);
  // Walks through the wanted properties, not the accepted ones, so that each one left out can be
  // named in the log. One refused property does not keep the other from being set.
  for (const auto& [name, value] : wanted) {
    if (accepted.count(name) != 0) {
      set_device_property(core, device_, name, value);
    } else if (unit_log_min_level() <= 3) {
      log_at(3, log_tag(), "device {} takes no property {}; it is not set", device_, name);
    }
  }
}

unit_run_status model_inference_unit::obtain_compiled_model(unit_context& context,
                                                            const dispatcher::core_handle& core,
                                                            dispatcher::compiled_model_handle& compiled) {
  // An empty model source selects the blob. An imported model skips prepare_model(), so layouts,
  // colour conversion and resizing are not applied, and the save and export options have no
  // effect. run() still wraps the frames with the element types of the configured formats, so the
  // blob has to have been compiled for those.
  if (model_source_.empty()) {
    if (unit_log_min_level() <= 1) log_at(1, log_tag(), "importing the compiled blob {}", blob_source_);
    // An empty resource, and a blob file that cannot be opened, end initialise with -8 naming it.
    auto imported = import_compiled_blob(core, blob_source_, device_, -8, -8);
    if (!imported.ok()) return imported.status();
    compiled = imported.value();
    return 0;
  }

  // Three outcomes are kept apart: a failed status such as -8 for an empty block is returned as it
  // is, a reader that gives no model ends with -9, and engine read errors pass through as
  // exceptions.
  auto read = read_model_from_sources(core, sources_are_files_, model_source_, weights_source_, -8);
  if (!read.ok()) return read.status();
  dispatcher::model_ptr model = read.value();
  if (!model) return make_error_status(-9, "{}", no_model_message);
  // The model is replaced through the reference, so the files saved and the model compiled below
  // both include the preprocessing for the frames, not the model as it was read.
  if (unit_run_status status = prepare_model(context, model); status < 0) return status;
  if (save_model_ && model) {
    std::ofstream xml{std::string(model_inference_saved_model_file), std::ios::binary};
    std::ofstream weights{std::string(model_inference_saved_weights_file), std::ios::binary};
    transformations::serialize_model_xml(xml, weights, *model, 0, false);
  }
  // Catches an empty pointer from the build step before the compile. The save above has its own
  // test because it dereferences the model.
  if (!model) return make_error_status(-9, "{}", no_prepared_model_message);
  compiled = dispatcher::core_compile_model(core, model, device_, {});

  if (export_blob_) {
    // The blob path is the model source with its last extension swapped, in the same directory:
    // for models/net.v2.xml the part models/net.v2 is kept.
    std::filesystem::path path(model_source_);
    path.replace_extension(std::string(model_inference_blob_extension));
    if (unit_log_min_level() <= 1) log_at(1, log_tag(), "exporting the compiled blob to {}", path.string());
    std::ofstream out(path, std::ios::binary);
    // The compiled model is already in hand at this point, so an export file that does not open is
    // logged and initialise() goes on.
    if (!out.is_open()) {
      if (unit_log_min_level() <= 4) log_at(4, log_tag(), "{}", unopened_export_message);
    } else {
      compiled->export_model(out);
    }
  }
  return 0;
}

unit_run_status model_inference_unit::prepare_model(unit_context& context, dispatcher::model_ptr& model) {
  // The builder is told what the frames look like, and the model it builds accepts them in that
  // form. Both return paths destroy the builder, so a new early return has to do so too.
  auto builder = transformations::preprocess_builder_make(model);
  // Only these two formats get layouts and may be resized. Grey, rgba and float inputs have
  // nothing but their element type set.
  const bool packed_colour = input_format_ == pixel_format_nv12 || input_format_ == pixel_format_rgb;
  const std::size_t inputs = builder->inputs.size();
  for (std::size_t i = 0; i < inputs; ++i) {
    auto& input = transformations::preprocess_builder_input_by_index(*builder, i);
    // run() wraps the input frames with this same element type, so the two must not be changed
    // separately.
    transformations::tensor_info_set_element_type(input->tensor, input_element_type_);
    if (packed_colour) {
      transformations::tensor_info_set_layout(input->tensor, layout_from_c_string(tensor_layout_text));
      transformations::model_info_set_layout(input->model_side, layout_from_c_string(model_layout_text));
    }
    if (input_format_ == pixel_format_nv12) {
      transformations::tensor_info_set_color_format(input->tensor, 1, {});
      // Added before the resize step below, so for nv12 frames the colour conversion comes first
      // in the list of steps.
      transformations::steps_convert_color(input->steps, 5);
    }
    if (resize_target_.size() == 2 && packed_colour) {
      // The tensor takes the frame's own size; the model's input size comes from the resize.
      std::shared_ptr<unit_frame> frame = frame_slot(context, input_slot_name(i));
      // Resizing is the one case where an input frame must already be in its slot at initialise,
      // because its extents become the tensor's shape. Otherwise input frames are first needed in
      // run().
      if (!frame) {
        transformations::preprocess_builder_destroy(builder);
        return make_error_status(-9, fmt::runtime(no_resize_frame_format), input_slot_name(i));
      }
      const std::vector<std::int64_t> shape = frame->shape();
      // The frame's shape is read as height, then width. An extent that is absent counts as 0, and
      // the 16-bit type carries extents up to 65535.
      const auto height = shape.size() > 0 ? static_cast<std::uint16_t>(shape[0]) : std::uint16_t{0};
      const auto width = shape.size() > 1 ? static_cast<std::uint16_t>(shape[1]) : std::uint16_t{0};
      // A frame of shape {480, 640, 3} gives a tensor of {1, 480, 640, 3}: one image with three
      // channels last, in line with the tensor layout set above.
      transformations::tensor_info_set_shape(input->tensor,
                                             core::partial_shape_from_lengths({1, height, width, 3}));
      // The slot lists width before height while this call takes height first, hence the swapped
      // indexes: a target of {300, 200} resizes to height 200 and width 300.
      transformations::steps_resize_to(input->steps, 0, resize_target_[1], resize_target_[0]);
    }
  }
  for (std::size_t j = 0; j < builder->outputs.size(); ++j) {
    auto& output = transformations::preprocess_builder_output_by_index(*builder, j);
    // Output tensors are wrapped with this type in run(), and shape_output_frames() gives the
    // frames the matching data type.
    transformations::tensor_info_set_element_type(output->tensor, output_element_type_);
  }
  model = transformations::preprocess_builder_build(*builder);
  transformations::preprocess_builder_destroy(builder);
  return 0;
}

unit_run_status model_inference_unit::shape_output_frames(unit_context& context,
                                                          const dispatcher::compiled_model_handle& compiled) {
  const auto& outputs = dispatcher::compiled_model_handle_outputs(compiled);
  // Keeps the full count, while the loop shapes frames only up to the limit; initialise() compares
  // the two afterwards to decide on its warning.
  output_count_ = outputs.size();
  for (std::size_t j = 0; j < outputs.size() && j < model_inference_max_frames; ++j) {
    if (unit_log_min_level() <= 1)
      log_at(1, log_tag(), "output {} of shape {}", j,
             core::partial_shape_to_text(outputs[j].partial_shape()));
    std::shared_ptr<unit_frame> frame = frame_slot(context, output_slot_name(j));
    if (!frame) return make_error_status(-9, fmt::runtime(missing_frame_format), output_slot_name(j));
    // An output whose size the model leaves open gets it from the first run.
    if (core::partial_shape_is_static(outputs[j].partial_shape())) {
      const core::static_shape& shape = outputs[j].static_shape();
      if (unit_run_status status =
              frame_set_shape(*frame, std::vector<std::int64_t>(shape.begin(), shape.end()));
          status < 0) {
        return failed_call(status, __LINE__, shape_outputs_name);
      }
    }
    if (unit_run_status status = frame_set_format_code(*frame, output_format_); status < 0) {
      return failed_call(status, __LINE__, shape_outputs_name);
    }
    // The frame's memory holds elements of the output's element type.
    if (unit_run_status status = frame->set_data_type(element_type_to_port_data_type(output_element_type_));
        status < 0) {
      return failed_call(status, __LINE__, shape_outputs_name);
    }
  }
  return 0;
}

unit_run_status model_inference_unit::run(unit_context& context) {
  // 1. Without the device: no inference, a default work object.
  if (bypass_) return context_execute(context, make_default_work_object());
  // The request is created only after a model was obtained, so this catches a run after an
  // initialise() that failed before that step.
  if (!request_) return make_error_status(-8, "{}", no_model_message);
  // The previous inference ends (or is cancelled) before its tensors are rebound; one that did not
  // end after its stop still uses them, and the request takes no new ones.
  finish_pending();
  if (pending_ && !pending_->ended()) return make_error_status(-8, "{}", still_running_message);

  // Each run has its own object, so the mappings and the cancelled flag of an earlier run are not
  // overwritten. Whether profiling is fetched is copied in, since the task sees only this object
  // and not the unit.
  auto next = std::make_shared<pending_inference>();
  next->request = request_;
  next->fetch_profiling = profiling_;
  try {
    return bind_and_start(context, next);
  } catch (...) {
    // An engine error or a failed mapping leaves no mapping behind.
    unmap_all(next->mappings);
    throw;
  }
}

unit_run_status model_inference_unit::bind_and_start(unit_context& context,
                                                     const std::shared_ptr<pending_inference>& next) {
  std::vector<port_mapping>& mappings = next->mappings;
  // Every failure before the start hands back what was mapped.
  auto fail = [&](unit_run_status status) {
    // Takes the finished status as its argument, so a failing check can release the mappings and
    // return in one expression. It is meant for returned errors; thrown ones are handled in run().
    unmap_all(mappings);
    return status;
  };

  // 2. Inputs: a tensor of the request's input shape over each frame's mapped memory.
  for (std::uint64_t i = 0; i < input_count_; ++i) {
    const std::string name = input_slot_name(i);
    std::shared_ptr<unit_frame> frame = frame_slot(context, name);
    if (!frame) return fail(make_error_status(-9, fmt::runtime(missing_frame_format), name));
    // The codes must be equal, not merely of the same element type: an rgba frame is refused where
    // rgb is configured, although both are u8.
    if (frame->pixel_format() != input_format_) {
      return fail(
          make_error_status(-9, fmt::runtime(wrong_format_format), frame->pixel_format(), input_format_));
    }
    auto wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), frame);
    auto mapped = unit_result<port_mapping>::from(port_map_memory(wrapper, 0));
    // The next line throws when the mapping failed, so the frames mapped before this one are
    // released now.
    if (!mapped.ok()) unmap_all(mappings);
    port_mapping mapping = unwrap_result_or_throw(mapped);
    // Held before any check, so that fail() and the handler in run() release this mapping together
    // with the earlier ones.
    next->hold(mapping);
    // The shape comes from the request and the element type from the configured pixel format; the
    // frame supplies only the memory.
    const core::static_shape shape =
        core::tensor_handle_shape(dispatcher::infer_request_get_input_tensor(request_, i));
    core::tensor_handle tensor = core::tensor_handle_wrap_memory(input_element_type_, shape, mapping.data);
    // The engine reads the whole tensor: a frame that holds fewer bytes is refused.
    const std::uint64_t needed = core::tensor_handle_byte_size(tensor);
    // Compared before the tensor is given to the request. A u8 input of 1x480x640x3 needs 921600
    // bytes, so a frame mapped with 307200 bytes is refused with -9.
    if (mapping.byte_size < needed) {
      return fail(make_error_status(-9, fmt::runtime(small_frame_format), name, mapping.byte_size, needed));
    }
    dispatcher::infer_request_set_input_tensor(request_, i, tensor);
    if (unit_log_min_level() <= 1) {
      log_at(1, log_tag(), fmt::runtime(input_bound_format), i, core::element_type_name(input_element_type_),
             needed);
    }
  }

  // 3. Outputs: each frame takes the shape of the request's output tensor, then a tensor over it.
  for (std::uint64_t j = 0; j < output_count_; ++j) {
    const std::string name = output_slot_name(j);
    std::shared_ptr<unit_frame> frame = frame_slot(context, name);
    if (!frame) return fail(make_error_status(-9, fmt::runtime(missing_frame_format), name));
    const core::static_shape shape =
        core::tensor_handle_shape(dispatcher::infer_request_get_output_tensor(request_, j));
    // Repeated on every run because an output with open dimensions may change its shape between
    // runs. It comes before the mapping, so that the size checked below is that of the frame in
    // its new shape.
    if (unit_run_status status =
            frame_set_shape(*frame, std::vector<std::int64_t>(shape.begin(), shape.end()));
        status < 0) {
      return fail(failed_call(status, __LINE__, run_name));
    }
    auto wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), frame);
    auto mapped = unit_result<port_mapping>::from(port_map_memory(wrapper, 1));
    if (!mapped.ok()) unmap_all(mappings);
    port_mapping mapping = unwrap_result_or_throw(mapped);
    next->hold(mapping);
    core::tensor_handle tensor = core::tensor_handle_wrap_memory(output_element_type_, shape, mapping.data);
    const std::uint64_t needed = core::tensor_handle_byte_size(tensor);
    // The engine will write the whole tensor, so a mapping that is too small would be overrun:
    // 1000 f32 values need 4000 bytes.
    if (mapping.byte_size < needed) {
      return fail(make_error_status(-9, fmt::runtime(small_frame_format), name, mapping.byte_size, needed));
    }
    dispatcher::infer_request_set_output_tensor(request_, j, tensor);
    if (unit_log_min_level() <= 1) {
      log_at(1, log_tag(), fmt::runtime(output_bound_format), j,
             core::element_type_name(output_element_type_), mapping.byte_size);
    }
  }

  // 4 to 6. Start, choose the limit and hand the wait to the context. The mappings stay held until
  // the wait has ended, since the engine reads and writes the frames' memory until then.
  dispatcher::infer_request_start_async(request_);
  std::uint64_t timeout = timeout_;
  // The flag is cleared only once an inference has started. With the declared defaults that one
  // may take 30000 ms and later ones 1000 ms; a run that fails while binding does not use up the
  // first limit.
  if (first_run_pending_) {
    timeout = first_run_timeout_;
    first_run_pending_ = false;
  }
  next->wait_limit_ms = wait_limit_of(timeout);
  // Set after the start, so finish_pending() is never asked to wait for an inference that was only
  // being bound.
  pending_ = next;
  // The task holds the pending inference (and so the request) itself, not the unit.
  std::shared_ptr<pending_inference> held = next;
  // The lambda's copy keeps the request and the mappings alive until the task is gone. When the
  // limit passes, its status -8 names the limit that applied to this run, such as 1000 ms.
  task_work_object task = make_task_work_object([held]() -> unit_run_status {
    held->finish();
    // A cancelled inference leaves the output frames unwritten: the run failed.
    if (held->cancelled) return make_error_status(-8, fmt::runtime(cancelled_format), held->wait_limit_ms);
    return 0;
  });
  return context_execute(context, std::move(task.work));
}

namespace {
// Registration happens while this object is initialised at load time, so the unit is available
// only when this object file is part of the program. The factory creates the kind, which in turn
// creates one unit per instance.
unit_registration model_inference_registration = register_unit_factory(
    model_inference_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) model_inference_kind()); },
    model_inference_source_path);
}  // namespace

}  // namespace inferium::units
