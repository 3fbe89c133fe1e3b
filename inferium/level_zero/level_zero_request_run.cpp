// Running a Level Zero inference request: the pipeline is recorded at the first start; inputs
// whose buffers are not the device buffers are copied in before the submission, outputs copied
// out after the completion, and shape tensors carry the actual shapes in both directions.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "inferium/core/element_storage.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"
#include "inferium/level_zero/graph_initialization.hpp"
#include "inferium/level_zero/level_zero_infer_request.hpp"

namespace inferium::level_zero {
namespace {

void trace(const logger& log, std::string_view text) {
  if (logger_enabled(log, 3)) log_line(log, 3, text);
}

const device_memory_tensor* as_device_tensor(const core::tensor_handle& tensor) {
  return dynamic_cast<const device_memory_tensor*>(tensor.implementation().get());
}

// The device address of a device tensor, the data address of any other tensor.
void* tensor_address(const core::tensor_handle& tensor) {
  if (core::handle_is_null(tensor)) return nullptr;
  if (const device_memory_tensor* device = as_device_tensor(tensor)) {
    return tensor_property_pointer(device->properties(), memory_address_property);
  }
  return core::tensor_handle_data(tensor);
}

// One block copy of `bytes` bytes, which must fit both buffers. Nothing is copied when both
// addresses are the same buffer.
void copy_block(void* destination, uint64_t destination_size, const void* source, uint64_t source_size,
                uint64_t bytes, std::string_view what) {
  if (destination == source) return;
  if (destination == nullptr || source == nullptr) {
    INFERIUM_THROW("Cannot copy the ", what, ": one of the two buffers has no memory");
  }
  if (bytes > destination_size || bytes > source_size) {
    INFERIUM_THROW("Cannot copy ", bytes, " bytes of the ", what, ": the source holds ", source_size,
                   " bytes and the destination ", destination_size);
  }
  if (bytes != 0) std::memcpy(destination, source, bytes);
}

// A host tensor whose elements are not laid out row-major (a strided view) cannot be handed to
// the device as it is: its elements move through its strides to or from a dense buffer.
bool needs_strided_copy(const core::tensor_handle& tensor) {
  return core::handle_is_set(tensor) && as_device_tensor(tensor) == nullptr &&
         !core::tensor_handle_is_dense(tensor);
}

// A dense view with the shape and element type of `like` over `buffer`, which must hold it.
core::tensor_handle dense_view_over(void* buffer, uint64_t buffer_size, const core::tensor_handle& like,
                                    std::string_view what) {
  const uint64_t bytes = core::tensor_handle_byte_size(like);
  if (buffer == nullptr) INFERIUM_THROW("Cannot copy the ", what, ": the device buffer has no memory");
  if (bytes > buffer_size) {
    INFERIUM_THROW("Cannot copy ", bytes, " bytes of the ", what, ": the device buffer holds ", buffer_size,
                   " bytes");
  }
  return core::tensor_handle_wrap_memory(core::tensor_handle_element_type(like),
                                         core::tensor_handle_shape(like), buffer);
}

uint32_t* shape_tensor_values(const core::tensor_handle& tensor, const std::string& name, uint64_t& count) {
  INFERIUM_CHECK(core::handle_is_set(tensor), "The shape tensor ", name, " has no tensor");
  INFERIUM_CHECK(core::element_type_bit_width(core::tensor_handle_element_type(tensor)) == 32,
                 "The shape tensor ", name, " must hold 32-bit values");
  count = core::tensor_handle_element_count(tensor);
  return static_cast<uint32_t*>(core::tensor_handle_data(tensor));
}

}  // namespace

void level_zero_infer_request::create_inference_pipeline() {
  for (uint64_t i = 0; i < metadata_.inputs.size(); ++i) {
    auto& devices = device_inputs_.at(i);
    if (request_input_is_batched(i) && batch_size_ && devices.size() > 1) {
      trace(log_, "The input's batch was bound slice by slice: " + metadata_.inputs[i].name);
      continue;
    }
    if (core::handle_is_null(devices.at(0))) {
      trace(log_, "Allocating the device buffer of input " + metadata_.inputs[i].name);
      devices[0] = allocate_device_tensor(i, true, batch_size_);
      input_records_.at(i).at(0) = {core::tensor_handle_data(devices[0]),
                                    core::tensor_handle_byte_size(devices[0]), true, true};
    } else {
      trace(log_, "Input " + metadata_.inputs[i].name + " has its device buffer");
    }
  }
  for (uint64_t k = 0; k < metadata_.outputs.size(); ++k) {
    if (core::handle_is_null(device_outputs_.at(k))) {
      trace(log_, "Allocating the device buffer of output " + metadata_.outputs[k].name);
      device_outputs_[k] = allocate_device_tensor(k, false, batch_size_);
      output_records_.at(k) = {core::tensor_handle_data(device_outputs_[k]),
                               core::tensor_handle_byte_size(device_outputs_[k]), true, true};
    } else {
      trace(log_, "Output " + metadata_.outputs[k].name + " has its device buffer");
    }
  }
  trace(log_, "Finding the compute queue group");
  const uint32_t ordinal = find_compute_queue_ordinal(state_->device, device_properties_);
  trace(log_, "Recording the inference pipeline");
  pipeline_ =
      std::make_unique<inference_pipeline>(options_, state_, graph_, profiling_pool_, profiling_query_,
                                           timer_, input_records_, output_records_, slice_count_, ordinal);
  trace(log_, "The inference pipeline was recorded");
}

void level_zero_infer_request::follow_moved_buffer(uint64_t index, bool is_input) {
  core::tensor_handle& target = target_tensor(index, is_input);
  if (core::handle_is_null(target) || as_device_tensor(target) != nullptr) return;
  slice_buffer_record& record = target_record(index, is_input);
  void* data = core::tensor_handle_data(target);
  if (!record.has_value || data == record.data) return;
  const std::string& name = descriptor(index, is_input).name;
  if (pipeline_created_ && state_->mutable_command_list_version == 0) {
    INFERIUM_THROW("The tensor of ", name,
                   " moved its memory after the command lists were recorded (it was reshaped to a larger"
                   " shape), and the driver cannot rebind graph arguments");
  }
  const uint64_t bytes = core::tensor_handle_byte_size(target);
  if (bytes < record.byte_size) {
    INFERIUM_THROW("The tensor of ", name, " moved its memory and now holds ", bytes,
                   " bytes, less than the ", record.byte_size, " bytes of its graph argument");
  }
  if (is_level_zero_allocation(state_->context, data) && core::tensor_handle_is_dense(target)) {
    trace(log_, "A bound tensor moved its memory: its graph argument follows it");
    record.data = data;
  } else {
    // The new memory cannot stand for the argument: the request's own buffer receives copies.
    trace(log_,
          "A bound tensor moved its memory out of Level Zero memory: a buffer of the request's own"
          " takes its place");
    target = allocate_device_tensor(index, is_input, batch_size_);
    record = {core::tensor_handle_data(target), core::tensor_handle_byte_size(target), true, true};
  }
  if (pipeline_created_) pipeline_->update_all_slices(record, argument_index(index, is_input));
}

void level_zero_infer_request::follow_moved_buffers() {
  // A batch bound slice by slice holds the caller's tensors, each bound by its own address.
  for (uint64_t i = 0; i < metadata_.inputs.size(); ++i) {
    if (device_inputs_.at(i).size() == 1) follow_moved_buffer(i, true);
  }
  for (uint64_t k = 0; k < metadata_.outputs.size(); ++k) follow_moved_buffer(k, false);
}

void level_zero_infer_request::infer_async() {
  trace(log_, "Starting an inference");
  ran_to_end_at_start_ = false;
  {
    std::lock_guard<std::mutex> lock(graph_->mutex);
    if (!pipeline_created_) {
      create_inference_pipeline();
      pipeline_created_ = true;
    }
  }
  // An earlier inference that failed half-way may still run on the device: let it finish and
  // re-arm the fences before its buffers are written again.
  if (inference_pending_) {
    pipeline_->recover();
    inference_pending_ = false;
    inference_started_ = false;
  }
  follow_moved_buffers();
  for (uint64_t h = 0; h < metadata_.inputs.size(); ++h) {
    const graph_io_descriptor& d = metadata_.inputs[h];
    if (d.is_shape_tensor) {
      INFERIUM_CHECK(d.related_descriptor_index.has_value(), "The shape tensor ", d.name,
                     " names no related input");
      const core::tensor_handle& related = request_user_input(*d.related_descriptor_index);
      INFERIUM_CHECK(core::handle_is_set(related), "The input related to the shape tensor ", d.name,
                     " has no tensor");
      const core::static_shape& shape = core::tensor_handle_shape(related);
      uint64_t count = 0;
      uint32_t* values = shape_tensor_values(request_user_input(h), d.name, count);
      const uint64_t rank = shape.size();
      // Element j holds dimension rank - 1 - j; elements past the rank hold 1.
      for (uint64_t j = 0; j < count; ++j)
        values[j] = j < rank ? static_cast<uint32_t>(shape[rank - 1 - j]) : 1u;
    }
    auto& users = request_user_inputs(h);
    auto& devices = device_inputs_.at(h);
    if (users.size() > 1) {
      if (batch_size_ && devices.size() == users.size()) {
        for (std::size_t k = 0; k < users.size(); ++k) {
          if (as_device_tensor(devices[k]) != nullptr) continue;
          void* destination = core::tensor_handle_data(devices[k]);
          const void* source = tensor_address(users[k]);
          if (destination != source) {
            if (logger_enabled(log_, 2))
              log_line(log_, 2, "Copying a tensor of the batch of input " + d.name);
          }
          copy_block(destination, core::tensor_handle_byte_size(devices[k]), source,
                     core::tensor_handle_byte_size(users[k]), core::tensor_handle_byte_size(users[k]),
                     "tensor of an input batch");
        }
      } else {
        if (logger_enabled(log_, 2))
          log_line(log_, 2, "Copying the batch of input " + d.name + " into one buffer");
        uint8_t* base = static_cast<uint8_t*>(tensor_address(devices.at(0)));
        const uint64_t capacity = core::tensor_handle_byte_size(devices[0]);
        uint64_t offset = 0;
        for (std::size_t k = 0; k < users.size(); ++k) {
          const uint64_t bytes = core::tensor_handle_byte_size(users[k]);
          INFERIUM_CHECK(base != nullptr, "The device buffer of input ", d.name, " has no memory");
          if (offset > capacity || bytes > capacity - offset) {
            INFERIUM_THROW("The batch of input ", d.name, " does not fit its device buffer of ", capacity,
                           " bytes");
          }
          copy_block(base + offset, capacity - offset, tensor_address(users[k]), bytes, bytes,
                     "tensor of an input batch");
          offset += bytes;
        }
      }
    } else if (as_device_tensor(devices.at(0)) == nullptr) {
      void* destination = core::tensor_handle_data(devices[0]);
      const void* source = tensor_address(users.at(0));
      if (destination != source && logger_enabled(log_, 2)) log_line(log_, 2, "Copying input " + d.name);
      if (needs_strided_copy(users.at(0))) {
        core::tensor_handle_copy_into(
            users[0], dense_view_over(destination, core::tensor_handle_byte_size(devices[0]), users[0],
                                      "input tensor"));
        continue;
      }
      copy_block(destination, core::tensor_handle_byte_size(devices[0]), source,
                 core::tensor_handle_byte_size(users[0]), core::tensor_handle_byte_size(users[0]),
                 "input tensor");
    }
  }
  inference_pending_ = true;
  try {
    pipeline_->push();
  } catch (...) {
    settle_after_failure();
    throw;
  }
  inference_started_ = true;
  ran_to_end_at_start_ = pipeline_->finishes_at_push();
}

void level_zero_infer_request::settle_after_failure() {
  inference_started_ = false;
  // The slices submitted before the failure may still run and read or write the buffers: wait
  // for them now, so the caller may touch its tensors as soon as the error reaches it. When even
  // that fails, the next start tries again.
  try {
    pipeline_->recover();
    inference_pending_ = false;
  } catch (const std::exception& e) {
    if (logger_enabled(log_, 0))
      log_line(log_, 0, std::string("Waiting for the failed inference failed: ") + e.what());
  }
}

void level_zero_infer_request::get_result() {
  trace(log_, "Waiting for the inference");
  INFERIUM_CHECK(pipeline_ != nullptr && inference_started_, "No inference was started on this request");
  try {
    pipeline_->pull();
  } catch (...) {
    settle_after_failure();
    throw;
  }
  // Outputs first, so that a shape tensor is read after its values have arrived.
  for (uint64_t i = 0; i < metadata_.outputs.size(); ++i) {
    const core::tensor_handle& device = device_outputs_.at(i);
    if (as_device_tensor(device) != nullptr) continue;
    const core::tensor_handle& user = request_user_output(i);
    void* destination = tensor_address(user);
    const void* source = core::tensor_handle_data(device);
    if (destination != source && logger_enabled(log_, 2)) {
      log_line(log_, 2, "Copying output " + metadata_.outputs[i].name);
    }
    if (needs_strided_copy(user)) {
      core::tensor_handle_copy_into(
          dense_view_over(core::tensor_handle_data(device), core::tensor_handle_byte_size(device), user,
                          "output tensor"),
          user);
      continue;
    }
    const uint64_t bytes = core::handle_is_set(user) ? core::tensor_handle_byte_size(user) : 0;
    copy_block(destination, bytes, source, core::tensor_handle_byte_size(device), bytes, "output tensor");
  }
  for (uint64_t i = 0; i < metadata_.outputs.size(); ++i) {
    const graph_io_descriptor& d = metadata_.outputs[i];
    if (!d.is_shape_tensor) continue;
    INFERIUM_CHECK(d.related_descriptor_index.has_value(), "The shape tensor ", d.name,
                   " names no related output");
    uint64_t count = 0;
    const uint32_t* values = shape_tensor_values(request_user_output(i), d.name, count);
    core::static_shape shape(count);
    for (uint64_t j = 0; j < count; ++j) shape[j] = values[count - 1 - j];
    const uint64_t r = *d.related_descriptor_index;
    core::tensor_handle& related = request_user_output(r);
    INFERIUM_CHECK(core::handle_is_set(related), "The output related to the shape tensor ", d.name,
                   " has no tensor");
    // The device wrote at most its buffer; a larger shape would read past it (and could move the
    // buffer the recorded lists write into).
    uint64_t elements = 1;
    for (const uint64_t length : shape) {
      INFERIUM_CHECK(length == 0 || elements <= UINT64_MAX / length, "The shape tensor ", d.name,
                     " holds a shape with too many elements");
      elements *= length;
    }
    const uint64_t bytes = core::element_storage_bytes(core::tensor_handle_element_type(related), elements);
    if (bytes > output_records_.at(r).byte_size) {
      INFERIUM_THROW("The shape tensor ", d.name, " gives output ", metadata_.outputs.at(r).name, " ", bytes,
                     " bytes, more than its device buffer of ", output_records_.at(r).byte_size, " bytes");
    }
    core::tensor_handle_set_shape(related, shape);
  }
  pipeline_->reset();
  inference_pending_ = false;
  inference_started_ = false;
  trace(log_, "The inference has finished");
}

void level_zero_infer_request::infer() {
  infer_async();
  get_result();
}

std::vector<dispatcher::profiling_record> level_zero_infer_request::profiling_info() const {
  trace(log_, "Reading the profiling records");
  const request_options& model_options = model_->model_options();
  if (!model_options.profiling || !options_.profiling) {
    if (logger_enabled(log_, 1)) log_line(log_, 1, "Profiling is off for this request or its model");
    return {};
  }
  if (model_options.compiler_type != compiler_type_plugin) {
    if (options_.profiling_type == profiling_type_whole_inference) {
      trace(log_, "Returning the inference timer's statistics");
      INFERIUM_CHECK(timer_ != nullptr, "whole-inference timing was selected but the request has no timer");
      return inference_timer_statistics(timer_->get());
    }
    if (profiling_query_.handle == nullptr) {
      if (logger_enabled(log_, 1))
        log_line(log_, 1, "The driver made no profiling pool; no per-layer records");
      return {};
    }
    trace(log_, "Returning the driver's per-layer profiling");
    return profiling_query_layer_statistics(profiling_query_);
  }
  const std::vector<uint8_t> raw = profiling_query_raw_data(profiling_query_);
  trace(log_, "Handing the raw profiling data to the compiler");
  const std::vector<uint8_t> processed = graph_->process_profiling(raw, model_options.option_text);
  // The compiler hands back per-layer records in the driver's record layout.
  if (processed.size() % layer_record_size != 0) {
    INFERIUM_THROW("The compiler's profiling data holds ", processed.size(),
                   " bytes, not whole layer records of ", layer_record_size, " bytes");
  }
  std::vector<layer_record> layers(processed.size() / layer_record_size);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    std::memcpy(layers[i].data(), processed.data() + i * layer_record_size, layer_record_size);
  }
  return profiling_records_from_layers(layers);
}

}  // namespace inferium::level_zero
