#include "inferium/units/host/library_plugin/library_plugin_unit.hpp"

#include <new>
#include <string>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/frame_slot_names.hpp"

namespace inferium::units {

namespace {

static_assert(library_plugin_key.size() == 28);
static_assert(library_plugin_source_path.size() == 81);
static_assert(plugin_file_slot.size() == 12);
static_assert(plugin_directory_slot.size() == 11);

// The configuration and parameter slots carry the names of the interfaces they feed.
constexpr std::string_view plugin_config_slot = INFERIUM_PLUGIN_CONFIG_INTERFACE;
constexpr std::string_view plugin_parameter_slot = INFERIUM_PLUGIN_PARAMETER_INTERFACE;
static_assert(plugin_config_slot.size() == 9);
static_assert(plugin_parameter_slot.size() == 12);

constexpr std::string_view plugin_description =
    "unit library_plugin; about \"Hands each frame to a processing plug-in of a dynamic library: a "
    "parameter, both frames, then the processing.\"; input in_frame; "
    "output out_frame; input float plugin_param; text library_file = \"\"; text library_dir = \"\"; "
    "text configure = \"\";";
static_assert(plugin_description.size() == 267);

constexpr std::string_view path_too_long_text = "the plugin path is long";
static_assert(path_too_long_text.size() == 23);
constexpr std::string_view no_library_pattern = "the plug-in library cannot be loaded: {}";
constexpr std::string_view no_instance_text = "the plug-in library made no instance";
constexpr std::string_view no_interface_text = "the plug-in instance lacks one of its four interfaces";
constexpr std::string_view rejected_text = "the plug-in rejected the frame!!";
static_assert(rejected_text.size() == 32);
constexpr std::string_view process_failed_text = "the plug-in failed to process the frames";
constexpr std::string_view frame_missing_text = "a frame for the plug-in is missing";
constexpr std::string_view frame_data_missing_text = "a frame for the plug-in has no host memory";

const std::string_view tag = unit_source_base_name(library_plugin_source_path);

template <class... Args>
unit_run_status make_error_status_99(const char* format, const Args&... args) {
  return make_error_status_with(-99, format, args...);
}

std::string text_of(unit_context& context, std::string_view name) {
  const std::string* text = slot_value_text(read_slot_by_name(context, name));
  return text ? *text : std::string();
}

}  // namespace

unit_run_status library_plugin_kind::describe(unit_description& description) {
  return declare_unit_interface(description, plugin_description);
}

std::unique_ptr<unit_instance> library_plugin_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) library_plugin_unit());
}

library_plugin_unit::~library_plugin_unit() { release_plugin(); }

void library_plugin_unit::release_plugin() {
  if (destroy_entry_ && plugin_instance_) destroy_entry_(plugin_instance_);
  plugin_instance_ = nullptr;
  input_interface_ = nullptr;
  output_interface_ = nullptr;
  config_interface_ = nullptr;
  parameter_interface_ = nullptr;
  create_entry_ = nullptr;
  destroy_entry_ = nullptr;
  library_module_.unload();
}

unit_run_status library_plugin_unit::initialise(unit_context& context) {
  assign_slot_handle(input_slot_, read_slot_by_name(context, host_input_frame_slot));
  assign_slot_handle(output_slot_, read_slot_by_name(context, host_output_frame_slot));
  assign_slot_handle(parameter_slot_, read_slot_by_name(context, plugin_parameter_slot));

  // A second initialise without a teardown starts again from a fresh library.
  release_plugin();
  const std::string file = text_of(context, plugin_file_slot);
  slot_handle directory_slot = read_slot_by_name(context, plugin_directory_slot);
  std::string directory = text_of(context, plugin_directory_slot);
  if (directory.empty()) {
    directory = unit_module_directory();
    if (std::string* text = slot_value_text(directory_slot)) *text = directory;
  }
  std::string path;
  if (!format_plugin_path(directory, file, path)) return make_error_status_8("{}", path_too_long_text);

  std::string error;
  const bool loaded = library_module_.load(path, error);
  if (unit_log_min_level() <= 1) log_with_string(1, tag, "plug-in library {}", path);
  if (!loaded) return make_error_status_8(no_library_pattern.data(), error);

  create_entry_ =
      reinterpret_cast<inferium_plugin_create_fn>(library_module_.symbol(INFERIUM_PLUGIN_CREATE_ENTRY));
  destroy_entry_ =
      reinterpret_cast<inferium_plugin_destroy_fn>(library_module_.symbol(INFERIUM_PLUGIN_DESTROY_ENTRY));
  if (create_entry_) plugin_instance_ = create_entry_();
  if (!plugin_instance_ || !plugin_instance_->ops || !plugin_instance_->ops->get_interface) {
    // An instance that cannot be used is still the library's object: it goes back to the library
    // instead of being dropped.
    if (plugin_instance_ && destroy_entry_) destroy_entry_(plugin_instance_);
    plugin_instance_ = nullptr;
    return make_error_status_8("{}", no_instance_text);
  }

  auto interface_of = [&](const char* name) {
    return plugin_instance_->ops->get_interface(plugin_instance_, name);
  };
  input_interface_ = static_cast<inferium_plugin_frame_port*>(interface_of(INFERIUM_PLUGIN_INPUT_INTERFACE));
  output_interface_ =
      static_cast<inferium_plugin_frame_port*>(interface_of(INFERIUM_PLUGIN_OUTPUT_INTERFACE));
  config_interface_ = static_cast<inferium_plugin_config*>(interface_of(INFERIUM_PLUGIN_CONFIG_INTERFACE));
  parameter_interface_ =
      static_cast<inferium_plugin_parameter*>(interface_of(INFERIUM_PLUGIN_PARAMETER_INTERFACE));

  const std::string configuration = text_of(context, plugin_config_slot);
  if (config_interface_ && config_interface_->ops && config_interface_->ops->configure) {
    config_interface_->ops->configure(config_interface_, configuration.c_str());
  }
  return 0;
}

unit_run_status library_plugin_unit::describe_frame(unit_context& context, const slot_handle& slot,
                                                    inferium_plugin_frame_description& description,
                                                    std::shared_ptr<port_wrapper>& wrapper) {
  std::shared_ptr<unit_frame> frame = slot_value_object(slot).lock();
  if (!frame) return make_error_status_9("{}", frame_missing_text);
  wrapper = wrap_unit_port<host_frame_wrapper>(context_device(context), frame);
  const unit_result_value<void*> data = host_frame_data(wrapper);
  if (data.status < 0 || !data.value || !*data.value)
    return make_error_status_9("{}", frame_data_missing_text);
  const std::vector<std::int64_t> shape = frame->shape();
  if (shape.size() < 2) return make_error_status_9("{}", frame_missing_text);
  std::string reason;
  if (!make_frame_description(static_cast<std::uint16_t>(shape[1]), static_cast<std::uint16_t>(shape[0]),
                              *data.value, static_cast<std::uint64_t>(frame->byte_size()), description,
                              reason)) {
    return make_error_status_9("{}", reason);
  }
  return 0;
}

unit_run_status library_plugin_unit::run(unit_context& context) {
  // A failed initialise leaves no instance, and a plug-in may not give every interface: the run
  // reports it instead of calling through nothing.
  if (!plugin_instance_) return make_error_status_8("{}", no_instance_text);
  if (!input_interface_ || !output_interface_ || !parameter_interface_ || !input_interface_->ops ||
      !output_interface_->ops || !parameter_interface_->ops || !parameter_interface_->ops->set_parameter ||
      !input_interface_->ops->set_frame || !output_interface_->ops->set_frame ||
      !plugin_instance_->ops->process) {
    return make_error_status_99("{}", no_interface_text);
  }
  const float* parameter = slot_value_float(parameter_slot_);
  const double value = parameter ? static_cast<double>(*parameter) : 0.0;
  if (parameter_interface_->ops->set_parameter(parameter_interface_, value) != 0) {
    return make_error_status_99("{}", rejected_text);
  }

  std::shared_ptr<port_wrapper> input_wrapper;
  std::shared_ptr<port_wrapper> output_wrapper;
  inferium_plugin_frame_description input{};
  if (unit_run_status status = describe_frame(context, input_slot_, input, input_wrapper); status < 0)
    return status;
  if (input_interface_->ops->set_frame(input_interface_, &input) != 0)
    return make_error_status_99("{}", rejected_text);
  inferium_plugin_frame_description output{};
  if (unit_run_status status = describe_frame(context, output_slot_, output, output_wrapper); status < 0) {
    return status;
  }
  if (output_interface_->ops->set_frame(output_interface_, &output) != 0) {
    return make_error_status_99("{}", rejected_text);
  }
  if (plugin_instance_->ops->process(plugin_instance_) != 0)
    return make_error_status_99("{}", process_failed_text);
  return 0;
}

unit_run_status library_plugin_unit::teardown(unit_context&) {
  release_plugin();
  return 0;
}

namespace {
unit_registration library_plugin_registration = register_unit_factory(
    library_plugin_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) library_plugin_kind()); },
    library_plugin_source_path);
}  // namespace

}  // namespace inferium::units
