// Construction of the Level Zero inference request and the checks that tie the compiled graph's
// descriptors to the driver's argument records.

#include "inferium/level_zero/level_zero_infer_request.hpp"

#include <sstream>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/level_zero/driver_precision.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

constexpr uint32_t max_argument_dimensions = 5;

void trace(const logger& log, std::string_view text) {
  if (logger_enabled(log, 3)) log_line(log, 3, text);
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool shape_is_single_item(const core::partial_shape& shape) {
  if (!core::partial_shape_is_static(shape) || core::partial_shape_static_rank(shape) < 1) return false;
  return core::dimension_length(core::partial_shape_dimensions(shape)[0]) == 1;
}

}  // namespace

uint32_t driver_precision_of(const core::element_type& type) {
  return static_cast<uint32_t>(driver_precision_of_element_code(type.id()));
}

void check_descriptor_matches_argument(const graph_io_descriptor& descriptor,
                                       const graph_argument_record& record) {
  std::string name = bounded_field_text(record.properties.name, sizeof record.properties.name);
  for (const std::string_view prefix :
       {state_input_prefix, state_output_prefix, shape_tensor_prefix, state_reset_prefix}) {
    if (starts_with(name, prefix)) {
      name.erase(0, prefix.size());
      break;
    }
  }
  INFERIUM_CHECK(descriptor.name == name, "The descriptor ", descriptor.name,
                 " does not belong to the graph argument ", name);
  INFERIUM_CHECK(driver_precision_of(descriptor.type) == record.properties.devicePrecision,
                 "The element type ", core::element_type_name(descriptor.type), " of ", descriptor.name,
                 " differs from the graph argument's precision ", record.properties.devicePrecision);
  const bool rank_static = core::partial_shape_rank_is_static(descriptor.shape);
  const std::size_t rank = rank_static ? core::partial_shape_static_rank(descriptor.shape) : 0;
  INFERIUM_CHECK(rank <= max_argument_dimensions, "A graph argument has at most ", max_argument_dimensions,
                 " dimensions; ", descriptor.name, " has shape ",
                 core::partial_shape_to_text(descriptor.shape));
  if (core::partial_shape_is_static(descriptor.shape)) {
    const auto& dims = core::partial_shape_dimensions(descriptor.shape);
    for (std::size_t j = 0; j < rank; ++j) {
      INFERIUM_CHECK(static_cast<uint64_t>(core::dimension_length(dims[j])) == record.properties.dims[j],
                     "Dimension ", j, " of ", descriptor.name, " is ", core::dimension_length(dims[j]),
                     "; the graph argument has ", record.properties.dims[j]);
    }
  }
  for (std::size_t j = rank; j < max_argument_dimensions; ++j) {
    const uint32_t d = record.properties.dims[j];
    INFERIUM_CHECK(d == 0 || d == 1, "Dimension ", j, " of the graph argument ", name, " is ", d,
                   " beyond the rank of ", descriptor.name, "; only 0 or 1 may stand there");
  }
}

std::optional<uint64_t> detect_batch_size(const network_metadata& metadata, const logger& log) {
  const graph_io_descriptor& first = metadata.outputs.at(0);
  constexpr std::string_view no_batch = "No batch is split into slices";
  if (!first.second_shape) {
    trace(log, no_batch);
    return std::nullopt;
  }
  const core::partial_shape& shape = *first.second_shape;
  if (!core::partial_shape_is_static(shape)) {
    if (logger_enabled(log, 1))
      log_line(log, 1, "The first output's model shape is dynamic; no batch is split");
    return std::nullopt;
  }
  if (core::partial_shape_static_rank(shape) == 0) {
    if (logger_enabled(log, 1))
      log_line(log, 1, "The first output's model shape has no dimensions; no batch is split");
    return std::nullopt;
  }
  const uint64_t d = static_cast<uint64_t>(core::dimension_length(core::partial_shape_dimensions(shape)[0]));
  if (d > 1 && check_batch_dimension(d, metadata.inputs) && check_batch_dimension(d, metadata.outputs)) {
    trace(log, "A batch is split into one slice per item");
    return d;
  }
  trace(log, no_batch);
  return std::nullopt;
}

bool check_batch_dimension(uint64_t batch, const std::vector<graph_io_descriptor>& descriptors) {
  for (const graph_io_descriptor& descriptor : descriptors) {
    // A scalar carries no batch; its argument metadata has no shape entries to give a model shape.
    if (!descriptor.second_shape.has_value() && core::partial_shape_rank_is_static(descriptor.shape) &&
        core::partial_shape_static_rank(descriptor.shape) == 0) {
      return false;
    }
    INFERIUM_CHECK(descriptor.second_shape.has_value(), "The descriptor ", descriptor.name,
                   " has no model shape to check the batch against");
    if (!shape_is_single_item(descriptor.shape)) return false;
    if (!descriptor.is_state_input && !descriptor.is_state_output && !descriptor.is_shape_tensor &&
        !descriptor.is_state_reset) {
      const core::partial_shape& model_shape = *descriptor.second_shape;
      if (!core::partial_shape_is_static(model_shape) || core::partial_shape_static_rank(model_shape) < 1)
        return false;
      if (static_cast<uint64_t>(core::dimension_length(core::partial_shape_dimensions(model_shape)[0])) !=
          batch) {
        return false;
      }
    }
  }
  return true;
}

void* tensor_property_pointer(const core::property_map& properties, std::string_view name) {
  const auto it = properties.find(std::string(name));
  if (it == properties.end()) INFERIUM_THROW("The tensor has no property ", name, " holding its address");
  return reinterpret_cast<void*>(static_cast<uintptr_t>(it->second.as<uint64_t>()));
}

bool is_level_zero_allocation(ze_context_handle_t context, const void* address) {
  if (address == nullptr) return false;
  ze_memory_allocation_properties_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_MEMORY_ALLOCATION_PROPERTIES;
  if (zeMemGetAllocProperties(context, address, &properties, nullptr) != ZE_RESULT_SUCCESS) return false;
  return properties.id != 0 &&
         (properties.type == ZE_MEMORY_TYPE_HOST || properties.type == ZE_MEMORY_TYPE_DEVICE ||
          properties.type == ZE_MEMORY_TYPE_SHARED);
}

level_zero_infer_request::level_zero_infer_request(std::shared_ptr<device_executable_model> model,
                                                   std::shared_ptr<level_zero_device_state> state,
                                                   const request_options& options)
    : device_infer_request_base(std::move(model), options),
      state_(std::move(state)),
      graph_(model_->compiled_graph()),
      options_(options),
      log_(logger_init(level_zero_request_logger_name, options.log_level)) {
  INFERIUM_CHECK(state_ != nullptr, "a Level Zero inference request needs a device state");
  const std::size_t inputs = metadata_.inputs.size();
  const std::size_t outputs = metadata_.outputs.size();
  device_inputs_.assign(inputs, std::vector<core::tensor_handle>(1));
  device_outputs_.assign(outputs, core::tensor_handle());
  input_records_.assign(inputs, std::vector<slice_buffer_record>(1));
  output_records_.assign(outputs, slice_buffer_record());
  profiling_pool_ = profiling_pool{state_, graph_, 1, nullptr};
  profiling_query_ = profiling_query{state_, 0, nullptr};
  trace(log_, "Creating the inference request");
  if (options_.profiling_type == profiling_type_whole_inference) {
    trace(log_, "Inferences are timed as a whole");
    timer_ = std::make_shared<scoped_inference_timer>(state_, options_.log_level);
  }
  device_properties_ = ze_device_properties_t{};
  device_properties_.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  INFERIUM_ZE_CHECK("zeDeviceGetProperties", zeDeviceGetProperties(state_->device, &device_properties_));
  output_allocator_ = host_memory_allocator{state_, 0};
  input_allocator_ = host_memory_allocator{state_, input_host_allocation_flags};
  if (options_.batch_mode != batch_mode_off) {
    batch_size_ = detect_batch_size(metadata_, log_);
    if (batch_size_) slice_count_ = *batch_size_;
  }
  trace(log_, "Checking the inputs and outputs against the graph's arguments");
  INFERIUM_CHECK(graph_->input_records.size() == inputs && graph_->output_records.size() == outputs,
                 "The compiled graph has ", graph_->input_records.size(), " input and ",
                 graph_->output_records.size(), " output arguments for ", inputs, " inputs and ", outputs,
                 " outputs; it may not have been initialized");
  for (uint64_t i = 0; i < inputs; ++i) {
    const graph_io_descriptor& d = metadata_.inputs[i];
    check_descriptor_matches_argument(d, graph_->input_records[i]);
    if (d.is_state_input || d.is_shape_tensor || d.is_state_reset) {
      core::tensor_handle tensor = allocate_request_tensor(d, i, true, allocator_for(true), batch_size_);
      device_inputs_[i][0] = tensor;
      input_records_[i][0] = {core::tensor_handle_data(tensor), core::tensor_handle_byte_size(tensor), true,
                              true};
    }
  }
  for (uint64_t i = 0; i < outputs; ++i) {
    const graph_io_descriptor& d = metadata_.outputs[i];
    check_descriptor_matches_argument(d, graph_->output_records[i]);
    if (d.is_state_output || d.is_shape_tensor) {
      core::tensor_handle tensor = allocate_request_tensor(d, i, false, allocator_for(false), batch_size_);
      device_outputs_[i] = tensor;
      output_records_[i] = {core::tensor_handle_data(tensor), core::tensor_handle_byte_size(tensor), true,
                            true};
    }
  }
  trace(log_, "The inference request is ready");
}

level_zero_infer_request::~level_zero_infer_request() { release_device_objects(); }

void level_zero_infer_request::release_device_objects() {
  // Work still on the device finishes before its command lists and buffers go away.
  if (pipeline_ && inference_pending_) {
    try {
      pipeline_->recover();
    } catch (const std::exception& e) {
      if (logger_enabled(log_, 0))
        log_line(log_, 0, std::string("An unfinished inference failed: ") + e.what());
    }
  }
  pipeline_.reset();
  profiling_query_release(profiling_query_);
  profiling_pool_release(profiling_pool_);
  timer_.reset();
}

void level_zero_infer_request::check_supported_element_type(const core::element_type& type) const {
  const int32_t code = type.code();
  const bool supported = (code >= 3 && code <= 11) || code == 15 || (code >= 17 && code <= 20);
  if (!supported) {
    INFERIUM_THROW("The device cannot hold tensors of element type ", core::element_type_name(type),
                   "; use a floating-point or integer type of 4 to 64 bits");
  }
}

core::allocator_handle level_zero_infer_request::allocator_for(bool is_input) const {
  core::allocator_handle handle;
  make_allocator_handle(handle, is_input ? input_allocator_ : output_allocator_);
  return handle;
}

const graph_io_descriptor& level_zero_infer_request::descriptor(uint64_t index, bool is_input) const {
  return is_input ? metadata_.inputs.at(index) : metadata_.outputs.at(index);
}

core::tensor_handle& level_zero_infer_request::target_tensor(uint64_t index, bool is_input) {
  return is_input ? device_inputs_.at(index).at(0) : device_outputs_.at(index);
}

slice_buffer_record& level_zero_infer_request::target_record(uint64_t index, bool is_input) {
  return is_input ? input_records_.at(index).at(0) : output_records_.at(index);
}

uint32_t level_zero_infer_request::argument_index(uint64_t index, bool is_input) const {
  return is_input ? graph_->input_records.at(index).index : graph_->output_records.at(index).index;
}

core::tensor_handle level_zero_infer_request::allocate_device_tensor(uint64_t index, bool is_input,
                                                                     std::optional<uint64_t> batch) {
  return allocate_request_tensor(descriptor(index, is_input), index, is_input, allocator_for(is_input),
                                 batch);
}

}  // namespace inferium::level_zero
