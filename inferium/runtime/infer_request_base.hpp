#pragma once
// The common part of every request the runtime network makes: a shared reference to the compiled
// model, one tensor bound per port descriptor, the per-item tensor lists of batched inputs and a
// cache from model ports to their place in the input or output list.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::runtime {

using request_port = graph::const_output_port;

// Where a port sits: kind 0 not found (index then 0), 1 input, 2 output.
struct found_port {
  std::uint64_t index = 0;
  std::uint32_t kind = 0;
};
inline constexpr std::uint32_t port_not_found = 0;
inline constexpr std::uint32_t port_is_input = 1;
inline constexpr std::uint32_t port_is_output = 2;

// FNV-1a over the eight bytes of the key (descriptor address or a 64-bit hash).
struct fnv_pointer_hash {
  std::size_t operator()(const std::shared_ptr<graph::tensor_descriptor>& p) const;
  std::size_t operator()(std::uint64_t value) const;
};

// The port hash: FNV-1a of the node address combined with FNV-1a of the output index.
std::uint64_t request_port_hash(const request_port& port);

class infer_request_base {
 public:
  // A null compiled model is a check failure.
  explicit infer_request_base(std::shared_ptr<const dispatcher::compiled_model_base> compiled_model);
  virtual ~infer_request_base() = default;
  infer_request_base(const infer_request_base&) = delete;
  infer_request_base& operator=(const infer_request_base&) = delete;

  virtual core::tensor_handle request_get_tensor(const request_port& port) const;
  virtual void request_set_tensor(const request_port& port, const core::tensor_handle& tensor);
  const std::shared_ptr<const dispatcher::compiled_model_base>& request_compiled_model() const {
    return compiled_model_;
  }
  std::vector<request_port> request_input_ports() const;
  std::vector<request_port> request_output_ports() const;
  // The base refuses batched inputs; a request that supports them overrides this.
  virtual void request_set_batched_tensors(const request_port& port,
                                           const std::vector<core::tensor_handle>& tensors);
  // Called with no arguments at the start of every inference of a runtime network.
  virtual void network_begin_inference() {}

  found_port request_find_port(const request_port& port) const;
  const core::tensor_handle& request_tensor_slot(const request_port& port) const;
  std::vector<core::tensor_handle> request_get_tensors(const request_port& port) const;
  void request_set_tensors(const request_port& port, const std::vector<core::tensor_handle>& tensors);
  void request_check_tensor(const request_port& port, const core::tensor_handle& tensor) const;
  void request_check_batched_tensors(const request_port& port,
                                     const std::vector<core::tensor_handle>& tensors) const;
  void request_check_all_tensors() const;
  static bool request_nodes_match(const graph::node_base* a, const graph::node_base* b);

 protected:
  using descriptor_key = std::shared_ptr<graph::tensor_descriptor>;
  std::unordered_map<descriptor_key, std::vector<core::tensor_handle>, fnv_pointer_hash> batched_tensors_;
  std::shared_ptr<const dispatcher::compiled_model_base> compiled_model_;
  std::unordered_map<descriptor_key, core::tensor_handle, fnv_pointer_hash> port_tensors_;
  mutable std::unordered_map<std::uint64_t, found_port, fnv_pointer_hash> port_cache_;
  mutable std::mutex cache_mutex_;
};

}  // namespace inferium::runtime
