#pragma once
// The inference request of the Level Zero back-end. Every input and output is backed by a
// device-visible buffer: Level Zero host memory the request allocated itself, the user's own
// buffer when it already is a Level Zero allocation, or the user's device tensor. The first
// inference records the pipeline; with mutable command lists a rebinding updates the recorded
// lists. Buffers that cannot be shared are copied at inference time. When the graph's metadata
// describes a batch, the request splits one inference into one slice per batch item.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/level_zero/compiled_graph.hpp"
#include "inferium/level_zero/device_infer_request_base.hpp"
#include "inferium/level_zero/host_memory_allocator.hpp"
#include "inferium/level_zero/inference_pipeline.hpp"
#include "inferium/level_zero/inference_timer.hpp"
#include "inferium/level_zero/profiling.hpp"

namespace inferium::level_zero {

class device_memory_tensor;

inline constexpr std::string_view level_zero_request_logger_name = "ZeroInferRequest";
static_assert(level_zero_request_logger_name.size() == 16);
// The published write-combined host-allocation flag, used for input buffers.
inline constexpr uint32_t input_host_allocation_flags = 4;

// Driver precision code of an element type (0 for a type the driver has no code for).
uint32_t driver_precision_of(const core::element_type& type);

// Throws when the driver's argument record does not describe the descriptor: name (after the
// role prefix), precision and dimensions.
void check_descriptor_matches_argument(const graph_io_descriptor& descriptor,
                                       const graph_argument_record& record);
// The batch size under which every input and output is a stack of single items, if any.
std::optional<uint64_t> detect_batch_size(const network_metadata& metadata, const logger& log);
bool check_batch_dimension(uint64_t batch, const std::vector<graph_io_descriptor>& descriptors);
// The value of a property holding an address; a missing name is a general error.
void* tensor_property_pointer(const core::property_map& properties, std::string_view name);
// True when `address` lies in memory the driver allocated on `context` (host, device or shared).
bool is_level_zero_allocation(ze_context_handle_t context, const void* address);

class level_zero_infer_request : public device_infer_request_base {
 public:
  level_zero_infer_request(std::shared_ptr<device_executable_model> model,
                           std::shared_ptr<level_zero_device_state> state, const request_options& options);
  ~level_zero_infer_request() override;

  // Element types the device holds: bf16, f16, f32, f64, i4, i8, i16, i32, i64, u4, u8, u16, u32, u64.
  void check_supported_element_type(const core::element_type& type) const override;

  // Tensor binding.
  core::tensor_handle request_get_tensor(const port_type& port) override;
  void request_set_tensor(const port_type& port, const core::tensor_handle& tensor) override;
  void request_set_tensors(const port_type& port, const std::vector<core::tensor_handle>& tensors) override;

  // Running.
  void infer_async();
  void get_result();
  void infer();
  // Whether the inference started last ran to its end inside infer_async (its queue runs each
  // submission on the submitting thread), so that get_result only hands its outputs over.
  bool ran_to_end_at_start() const { return ran_to_end_at_start_; }
  std::vector<dispatcher::profiling_record> profiling_info() const;

  // What the tests and the plugin look at.
  uint64_t slice_count() const { return slice_count_; }
  std::optional<uint64_t> batch_size() const { return batch_size_; }
  bool pipeline_created() const { return pipeline_created_; }
  const inference_pipeline* pipeline() const { return pipeline_.get(); }
  const std::vector<std::vector<slice_buffer_record>>& input_records() const { return input_records_; }
  const std::vector<slice_buffer_record>& output_records() const { return output_records_; }
  const std::vector<core::tensor_handle>& device_inputs(uint64_t i) const { return device_inputs_.at(i); }
  const core::tensor_handle& device_output(uint64_t i) const { return device_outputs_.at(i); }
  const host_memory_allocator& input_allocator() const { return input_allocator_; }
  const host_memory_allocator& output_allocator() const { return output_allocator_; }
  const ze_device_properties_t& device_properties() const { return device_properties_; }

 private:
  // The memory address of a device tensor of the request's context; anything else is an error.
  void* usable_device_address(const device_memory_tensor& device) const;
  void bind_remote_tensor(const core::tensor_handle& tensor, uint64_t index, bool is_input);
  void bind_host_tensor(const core::tensor_handle& tensor, uint64_t index, bool is_input);
  void create_inference_pipeline();
  // A tensor that stands for a graph argument may have moved its memory since it was bound (a
  // reshape to a larger shape reallocates it): the argument follows it before the next run.
  void follow_moved_buffers();
  void follow_moved_buffer(uint64_t index, bool is_input);
  // After a failed submission or wait: waits for what was submitted and re-arms the fences.
  void settle_after_failure();
  core::tensor_handle& target_tensor(uint64_t index, bool is_input);
  slice_buffer_record& target_record(uint64_t index, bool is_input);
  uint32_t argument_index(uint64_t index, bool is_input) const;
  const graph_io_descriptor& descriptor(uint64_t index, bool is_input) const;
  core::allocator_handle allocator_for(bool is_input) const;
  core::tensor_handle allocate_device_tensor(uint64_t index, bool is_input, std::optional<uint64_t> batch);
  void release_device_objects();

  std::shared_ptr<level_zero_device_state> state_;
  std::shared_ptr<compiled_graph_base> graph_;
  request_options options_;
  logger log_;
  std::vector<std::vector<core::tensor_handle>> device_inputs_;
  std::vector<core::tensor_handle> device_outputs_;
  std::vector<std::vector<slice_buffer_record>> input_records_;
  std::vector<slice_buffer_record> output_records_;
  ze_device_properties_t device_properties_{};
  host_memory_allocator input_allocator_;
  host_memory_allocator output_allocator_;
  profiling_pool profiling_pool_;
  profiling_query profiling_query_;
  std::shared_ptr<scoped_inference_timer> timer_;
  std::unique_ptr<inference_pipeline> pipeline_;
  uint64_t slice_count_ = 1;
  std::optional<uint64_t> batch_size_;
  bool pipeline_created_ = false;
  // Set from the submission until the fences are re-armed: work may be on the device.
  bool inference_pending_ = false;
  // Set once every slice was submitted, until the inference was finished.
  bool inference_started_ = false;
  bool ran_to_end_at_start_ = false;
};

}  // namespace inferium::level_zero
