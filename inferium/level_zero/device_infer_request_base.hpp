#pragma once
// The common part of every inference request the device back-end creates for an executable
// model: a copy of the compiled graph's metadata, the tensors the user bound to each input and
// output, the request's variable states and a cache from model ports to their place in the input
// or output list. The Level Zero request builds the device work on top of it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/level_zero/device_executable_model.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/level_zero/network_metadata.hpp"
#include "inferium/level_zero/port_hash.hpp"
#include "inferium/level_zero/request_options.hpp"
#include "inferium/level_zero/variable_state.hpp"

namespace inferium::level_zero {

inline constexpr std::string_view request_base_logger_name = "SyncInferRequest";
static_assert(request_base_logger_name.size() == 16);
// Written when a batch of tensors is bound to a port whose layout names no batch dimension.
inline constexpr std::string_view batch_without_layout_warning =
    "The port has no layout: each tensor of the batch is taken to hold one item in its first axis";
static_assert(batch_without_layout_warning.size() == 92);

using port_type = graph::const_output_port;

class device_infer_request_base {
 public:
  // A null model is a check failure; a model without outputs a general error.
  device_infer_request_base(std::shared_ptr<device_executable_model> model, const request_options& options);
  virtual ~device_infer_request_base() = default;
  device_infer_request_base(const device_infer_request_base&) = delete;
  device_infer_request_base& operator=(const device_infer_request_base&) = delete;

  virtual const std::vector<port_type>& request_input_ports() const;
  virtual const std::vector<port_type>& request_output_ports() const;

  port_lookup_result find_request_port(const port_type& port) const;

  virtual core::tensor_handle request_get_tensor(const port_type& port);
  // The tensors of a batched input; empty for any other port.
  virtual std::vector<core::tensor_handle> request_get_tensors(const port_type& port);
  virtual void request_set_tensor(const port_type& port, const core::tensor_handle& tensor);
  // One tensor is the set-tensor operation; any other count is refused.
  virtual void request_set_tensors(const port_type& port, const std::vector<core::tensor_handle>& tensors);

  void check_request_tensor(const port_type& port, const core::tensor_handle& tensor) const;
  void check_batched_request_tensors(const port_type& port,
                                     const std::vector<core::tensor_handle>& tensors) const;
  void check_request_tensors() const;

  // Makes the tensor of input or output `index` from its descriptor (dimension 0 replaced by
  // `batch` when given) with `allocator` (the default allocator when empty) and binds it as the
  // user tensor when none is bound. A state output shares the tensor of its related input.
  core::tensor_handle allocate_request_tensor(const graph_io_descriptor& descriptor, uint64_t index,
                                              bool is_input, const core::allocator_handle& allocator,
                                              std::optional<uint64_t> batch);
  // Refuses element types the device cannot hold; the base accepts every type.
  virtual void check_supported_element_type(const core::element_type& type) const;

  core::tensor_handle& request_user_input(uint64_t index);
  std::vector<core::tensor_handle>& request_user_inputs(uint64_t index);
  bool request_input_is_batched(uint64_t index) const;
  core::tensor_handle& request_user_output(uint64_t index);

  std::vector<variable_state_handle> request_query_states() const { return states_; }
  // Called by the executable model once, right after it created the request.
  void reset_request_states();

  const network_metadata& metadata() const { return metadata_; }
  const std::shared_ptr<device_executable_model>& executable_model() const { return model_; }
  std::size_t cached_port_count() const;

 protected:
  std::shared_ptr<device_executable_model> model_;
  network_metadata metadata_;
  logger log_;
  std::vector<std::vector<core::tensor_handle>> user_inputs_;
  std::vector<core::tensor_handle> user_outputs_;
  std::vector<variable_state_handle> states_;

 private:
  mutable std::unordered_map<uint64_t, port_lookup_result> port_cache_;
  mutable std::mutex port_mutex_;
};

// The lengths of a descriptor shape as the request allocates it: static lengths as they are, a
// dynamic length at its upper bound when it has one, else 0 (a length `allocate_request_tensor`
// refuses to allocate); no lengths for a dynamic rank.
core::static_shape descriptor_allocation_shape(const core::partial_shape& shape);

}  // namespace inferium::level_zero
