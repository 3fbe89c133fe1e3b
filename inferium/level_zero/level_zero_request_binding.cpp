// Getting and setting the tensors of a Level Zero inference request: every input and output ends
// up backed by a device-visible buffer, shared with the user's buffer where possible.

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"
#include "inferium/level_zero/level_zero_infer_request.hpp"

namespace inferium::level_zero {
namespace {

void trace(const logger& log, std::string_view text) {
  if (logger_enabled(log, 3)) log_line(log, 3, text);
}

std::string port_text(const port_type& port) {
  std::ostringstream out;
  out << port;
  return out.str();
}

const device_memory_tensor* as_device_tensor(const core::tensor_handle& tensor) {
  return dynamic_cast<const device_memory_tensor*>(tensor.implementation().get());
}

}  // namespace

core::tensor_handle level_zero_infer_request::request_get_tensor(const port_type& port) {
  const port_lookup_result found = find_request_port(port);
  INFERIUM_CHECK(found.kind != port_kind::not_found, "Cannot find a tensor for the port ", port_text(port));
  const bool is_input = found.kind == port_kind::input;
  if (is_input && request_input_is_batched(found.index)) {
    INFERIUM_THROW("The input ", port_text(port), " holds a batch of tensors; ask for all of them at once");
  }
  const core::tensor_handle& user =
      is_input ? request_user_input(found.index) : request_user_output(found.index);
  if (core::handle_is_set(user)) {
    trace(log_, "Returning the tensor bound to the port");
    return user;
  }
  trace(log_, "Allocating a device-visible tensor for the port");
  core::tensor_handle tensor = allocate_device_tensor(found.index, is_input, batch_size_);
  target_tensor(found.index, is_input) = tensor;
  target_record(found.index, is_input) = {core::tensor_handle_data(tensor),
                                          core::tensor_handle_byte_size(tensor), true, true};
  return tensor;
}

void level_zero_infer_request::request_set_tensor(const port_type& port, const core::tensor_handle& tensor) {
  const port_lookup_result found = find_request_port(port);
  INFERIUM_CHECK(found.kind != port_kind::not_found, "Cannot set a tensor for the port ", port_text(port));
  check_request_tensor(port, tensor);
  const bool is_input = found.kind == port_kind::input;
  const uint64_t i = found.index;
  if (is_input && request_user_input(i).implementation() == tensor.implementation()) {
    trace(log_, "The tensor is already bound to the input");
    return;
  }
  if (!is_input && request_user_output(i).implementation() == tensor.implementation()) return;
  const bool rebind = state_->mutable_command_list_version != 0;
  const device_memory_tensor* device = as_device_tensor(tensor);
  // A device tensor the request cannot use is refused before anything is rebound.
  if (rebind && device != nullptr) static_cast<void>(usable_device_address(*device));
  if (is_input) {
    if (request_input_is_batched(i)) {
      input_records_.at(i).resize(1);
      input_records_.at(i).shrink_to_fit();
      device_inputs_.at(i).resize(1);
      device_inputs_.at(i).shrink_to_fit();
      request_user_inputs(i).resize(1);
      request_user_inputs(i).shrink_to_fit();
    }
    request_user_input(i) = tensor;
  } else {
    request_user_output(i) = tensor;
  }
  if (rebind) {
    if (device != nullptr) {
      trace(log_, "Binding a device tensor");
      bind_remote_tensor(tensor, i, is_input);
    } else {
      trace(log_, "Binding a host tensor");
      bind_host_tensor(tensor, i, is_input);
    }
  }
}

void* level_zero_infer_request::usable_device_address(const device_memory_tensor& device) const {
  if (device.level_zero_context() != state_->context) {
    INFERIUM_THROW("The device tensor belongs to another Level Zero context than the request's");
  }
  void* address = tensor_property_pointer(device.properties(), memory_address_property);
  if (address == nullptr) INFERIUM_THROW("The device tensor has no memory address");
  return address;
}

void level_zero_infer_request::bind_remote_tensor(const core::tensor_handle& tensor, uint64_t index,
                                                  bool is_input) {
  const device_memory_tensor* device = as_device_tensor(tensor);
  INFERIUM_CHECK(device != nullptr, "bind_remote_tensor needs a device tensor");
  void* address = usable_device_address(*device);
  target_tensor(index, is_input) = tensor;
  slice_buffer_record& record = target_record(index, is_input);
  record = {address, core::tensor_handle_byte_size(tensor), false, true};
  if (pipeline_created_) {
    trace(log_, "Updating the command lists for the device tensor");
    pipeline_->update_all_slices(record, argument_index(index, is_input));
  }
}

void level_zero_infer_request::bind_host_tensor(const core::tensor_handle& tensor, uint64_t index,
                                                bool is_input) {
  slice_buffer_record& record = target_record(index, is_input);
  bool owned = false;
  // Only a dense tensor can stand for the graph argument itself; the elements of a strided view
  // are copied through its strides into the request's own buffer at every run.
  if (core::tensor_handle_is_dense(tensor) &&
      is_level_zero_allocation(state_->context, core::tensor_handle_data(tensor))) {
    trace(log_, "The tensor's memory is Level Zero memory and is used without copies");
    target_tensor(index, is_input) = tensor;
    owned = false;
  } else {
    if (!record.has_value || record.plugin_owned) return;
    trace(log_, "The tensor's memory is not Level Zero memory: the request's own buffer receives copies");
    target_tensor(index, is_input) = allocate_device_tensor(index, is_input, batch_size_);
    owned = true;
  }
  const core::tensor_handle& target = target_tensor(index, is_input);
  record = {core::tensor_handle_data(target), core::tensor_handle_byte_size(target), owned, true};
  if (pipeline_created_) {
    trace(log_, "Updating the command lists for the host tensor");
    pipeline_->update_all_slices(record, argument_index(index, is_input));
  }
}

void level_zero_infer_request::request_set_tensors(const port_type& port,
                                                   const std::vector<core::tensor_handle>& tensors) {
  if (tensors.size() == 1) {
    request_set_tensor(port, tensors[0]);
    return;
  }
  const port_lookup_result found = find_request_port(port);
  INFERIUM_CHECK(found.kind != port_kind::not_found, "Cannot set tensors for the port ", port_text(port));
  if (found.kind == port_kind::output) INFERIUM_THROW("A batch of tensors can only be bound to an input");
  check_batched_request_tensors(port, tensors);
  // Every slice computes one item: a batch of another size would leave slices without an item
  // or items without a slice.
  INFERIUM_CHECK(!batch_size_ || tensors.size() == *batch_size_, "The request runs batches of ", *batch_size_,
                 " items; ", tensors.size(), " tensors were given for ", port_text(port));
  const uint64_t i = found.index;
  // As for one tensor: a device tensor the request cannot use (of another context, or without an
  // address) is refused before anything of the batch is bound.
  if (state_->mutable_command_list_version != 0) {
    for (const core::tensor_handle& tensor : tensors) {
      if (const device_memory_tensor* device = as_device_tensor(tensor))
        static_cast<void>(usable_device_address(*device));
    }
  }
  request_user_inputs(i) = tensors;
  if (state_->mutable_command_list_version == 0 || !batch_size_) return;
  auto& devices = device_inputs_.at(i);
  auto& records = input_records_.at(i);
  devices.resize(tensors.size());
  records.resize(tensors.size());
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    const core::tensor_handle& tensor = tensors[k];
    if (const device_memory_tensor* device = as_device_tensor(tensor)) {
      trace(log_, "Binding a device tensor of the batch");
      records[k] = {usable_device_address(*device), core::tensor_handle_byte_size(tensor), false, true};
      devices[k] = tensor;
    } else {
      if (is_level_zero_allocation(state_->context, core::tensor_handle_data(tensor))) {
        trace(log_, "A tensor of the batch is Level Zero memory and is used without copies");
        devices[k] = tensor;
      } else {
        trace(log_, "A tensor of the batch gets a buffer of the request's own");
        devices[k] =
            allocate_request_tensor(metadata_.inputs.at(i), i, true, allocator_for(true), std::nullopt);
      }
      records[k] = {core::tensor_handle_data(devices[k]), core::tensor_handle_byte_size(devices[k]), false,
                    true};
    }
    if (pipeline_created_) pipeline_->update_slice(records[k].data, argument_index(i, true), k);
  }
}

}  // namespace inferium::level_zero
