/*
 * Binds tensors to the ports of a compiled model and checks that they fit. The constructor gives
 * each model port an entry keyed by its tensor descriptor and seeds a cache from port hash to list
 * position. Getters and setters first turn the caller's port into such a position with
 * request_find_port; the model's own port at that position then supplies the descriptor that keys
 * the tensor maps. Setters check before they store, so a failed check leaves the earlier binding
 * in place. The mutex covers the port cache alone.
 */
#include "inferium/runtime/infer_request_base.hpp"

#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/dispatcher/forwarding/forwarding_request.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/tensor_name_cover.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"

namespace inferium::runtime {
namespace {

// The bytes are taken lowest first by shifting, so the hash does not depend on the machine's byte
// order: 0x0102 is hashed as 02 01 followed by six zero bytes.
std::uint64_t fnv_u64(std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return core::fnv1a_64(bytes, sizeof bytes);
}

std::string port_text(const request_port& port) {
  std::ostringstream out;
  out << port;
  return out.str();
}

// A device tensor, seen through the proxy that a forwarding context hands out in front of one.
bool is_context_tensor(const core::tensor_handle& tensor) {
  // The proxy is removed first because the casts below test the concrete object, and a proxy in
  // front would hide its type. The local shared pointer keeps that object alive while the raw
  // pointer is in use.
  const std::shared_ptr<core::tensor_impl> held = core::unwrap_tensor_proxy(tensor).implementation();
  const core::tensor_impl* impl = held.get();
  return dynamic_cast<const dispatcher::device_tensor*>(impl) != nullptr ||
         dynamic_cast<const level_zero::device_memory_tensor*>(impl) != nullptr;
}

}  // namespace

// Hashes the address and not the content, in step with shared_ptr equality: two descriptors with
// equal content at different addresses are different keys.
std::size_t fnv_pointer_hash::operator()(const std::shared_ptr<graph::tensor_descriptor>& p) const {
  return static_cast<std::size_t>(
      fnv_u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p.get()))));
}
std::size_t fnv_pointer_hash::operator()(std::uint64_t value) const {
  return static_cast<std::size_t>(fnv_u64(value));
}

// The result identifies a node object, not a node's meaning. An equal node at another address
// hashes differently, which is why request_find_port falls back to a structural scan.
std::uint64_t request_port_hash(const request_port& port) {
  const auto node = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(port.node()));
  return core::hash_combine_values({fnv_u64(node), fnv_u64(port.index())});
}

infer_request_base::infer_request_base(
    std::shared_ptr<const dispatcher::compiled_model_base> compiled_model) {
  for (auto* map : {&port_tensors_}) {
    map->max_load_factor(1.0f);
    map->rehash(8);
  }
  batched_tensors_.max_load_factor(1.0f);
  batched_tensors_.rehash(8);
  port_cache_.max_load_factor(1.0f);
  port_cache_.rehash(8);
  INFERIUM_CHECK(compiled_model != nullptr, "an inference request needs a compiled model");
  compiled_model_ = std::move(compiled_model);
  const auto index_ports = [&](const std::vector<request_port>& list, std::uint32_t kind) {
    for (std::uint64_t i = 0; i < list.size(); ++i) {
      const auto descriptor = list[i].descriptor_shared();
      // Ports that share a descriptor share one entry, so a tensor bound through one of them is
      // also seen through the other. Entries start as empty handles until a tensor is set.
      if (port_tensors_.find(descriptor) == port_tensors_.end())
        port_tensors_.emplace(descriptor, core::tensor_handle());
      // Assignment overwrites, and the outputs are indexed after the inputs, so a port present in
      // both lists is cached with its output position.
      port_cache_[request_port_hash(list[i])] = found_port{i, kind};
    }
  };
  index_ports(compiled_model_->inputs(), port_is_input);
  index_ports(compiled_model_->outputs(), port_is_output);
}

std::vector<request_port> infer_request_base::request_input_ports() const {
  return compiled_model_->inputs();
}
std::vector<request_port> infer_request_base::request_output_ports() const {
  return compiled_model_->outputs();
}

// Two distinct node objects match when their input and output counts, type record and given name
// agree. This lets a port taken from another copy of the model be resolved to this model's port.
bool infer_request_base::request_nodes_match(const graph::node_base* a, const graph::node_base* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return a->output_count() == b->output_count() && a->input_count() == b->input_count() &&
         core::type_info_record_equal(a->node_type_info(), b->node_type_info()) &&
         a->given_name() == b->given_name();
}

found_port infer_request_base::request_find_port(const request_port& port) const {
  const std::uint64_t key = request_port_hash(port);
  {
    // The lock is held for the lookup and released before the scan, so a slow scan does not hold
    // up other lookups. Two threads may scan for the same key; both then store the same position.
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto it = port_cache_.find(key);
    if (it != port_cache_.end()) return it->second;
  }
  if (port.empty()) return {};
  const auto scan = [&](const std::vector<request_port>& list, std::uint32_t kind) -> found_port {
    for (std::uint64_t i = 0; i < list.size(); ++i) {
      const request_port& candidate = list[i];
      // The index must agree as well as the node: output 1 of a split node must not resolve to the
      // model port at output 0 of that node.
      if (candidate.empty() || candidate.index() != port.index()) continue;
      if (!request_nodes_match(candidate.node(), port.node())) continue;
      if (!graph::tensor_names_cover(port.names(), candidate.names())) continue;
      return found_port{i, kind};
    }
    return {};
  };
  // Inputs are scanned first, so in the scan a port that would match in both lists counts as an
  // input.
  found_port found = scan(compiled_model_->inputs(), port_is_input);
  if (found.kind == port_not_found) found = scan(compiled_model_->outputs(), port_is_output);
  // A miss is not cached; asking again for an unknown port repeats both scans.
  if (found.kind == port_not_found) return {};
  std::lock_guard<std::mutex> lock(cache_mutex_);
  port_cache_[key] = found;
  return found;
}

// Returns a reference into port_tensors_, not a copy. A later request_set_tensor on the same port
// assigns to that entry, so a reference kept by the caller then shows the new tensor.
const core::tensor_handle& infer_request_base::request_tensor_slot(const request_port& port) const {
  const found_port found = request_find_port(port);
  INFERIUM_CHECK(found.kind != port_not_found, "The request has no tensor for the port ", port_text(port));
  const auto& list = found.kind == port_is_input ? compiled_model_->inputs() : compiled_model_->outputs();
  // The descriptor comes from the model's own port, not from the argument: a port matched by the
  // scan can carry a different descriptor, which would not be a key of the map.
  const auto it = port_tensors_.find(list.at(found.index).descriptor_shared());
  INFERIUM_CHECK(it != port_tensors_.end(), "The request keeps no tensor entry for the port ",
                 port_text(port));
  return it->second;
}

core::tensor_handle infer_request_base::request_get_tensor(const request_port& port) const {
  return request_tensor_slot(port);
}

std::vector<core::tensor_handle> infer_request_base::request_get_tensors(const request_port& port) const {
  const found_port found = request_find_port(port);
  INFERIUM_CHECK(found.kind != port_not_found, "The request has no tensors for the port ", port_text(port));
  // An output gives an empty list, as does an input with no batch set; only an unknown port is an
  // error.
  if (found.kind != port_is_input) return {};
  const auto it = batched_tensors_.find(compiled_model_->inputs().at(found.index).descriptor_shared());
  if (it == batched_tensors_.end()) return {};
  return it->second;
}

void infer_request_base::request_set_tensor(const request_port& port, const core::tensor_handle& tensor) {
  const found_port found = request_find_port(port);
  INFERIUM_CHECK(found.kind != port_not_found, "The request cannot set a tensor for the port ",
                 port_text(port));
  request_check_tensor(port, tensor);
  if (found.kind == port_is_input) {
    const auto descriptor = compiled_model_->inputs().at(found.index).descriptor_shared();
    port_tensors_[descriptor] = tensor;
    // A single tensor replaces a batch set earlier. Without the erase, request_get_tensors would
    // go on returning the old list for this input.
    batched_tensors_.erase(descriptor);
  } else {
    port_tensors_[compiled_model_->outputs().at(found.index).descriptor_shared()] = tensor;
  }
}

void infer_request_base::request_set_tensors(const request_port& port,
                                             const std::vector<core::tensor_handle>& tensors) {
  const found_port found = request_find_port(port);
  INFERIUM_CHECK(found.kind == port_is_input, "Tensors of a batch can only be set for an input; not for ",
                 port_text(port));
  // A list of one is an ordinary binding and takes the single-tensor path, so its shape is checked
  // against the whole port shape and no batch layout is required.
  if (tensors.size() == 1) {
    request_set_tensor(port, tensors[0]);
    return;
  }
  request_check_batched_tensors(port, tensors);
  request_set_batched_tensors(port, tensors);
}

void infer_request_base::request_set_batched_tensors(const request_port&,
                                                     const std::vector<core::tensor_handle>&) {
  core::throw_fixed_context_error(__FILE__, __LINE__,
                                  "This request does not take a batch of tensors for one input");
}

// Requires a set handle and an equal element type in every case. The shape and the data pointer
// are tested only when the port's shape is fully static; a port with a dynamic shape takes a
// tensor of any shape here.
void infer_request_base::request_check_tensor(const request_port& port,
                                              const core::tensor_handle& tensor) const {
  INFERIUM_CHECK(core::handle_is_set(tensor), "An empty tensor cannot be bound to the port ",
                 port_text(port));
  // Affects the wording of the shape message only, not which checks run.
  const char* word = graph::node_class_test_b(port.node()) ? "input" : "output";
  const core::element_type type = core::tensor_handle_element_type(tensor);
  INFERIUM_CHECK(type == port.element_type(), "The tensor element type is ", core::element_type_name(type),
                 ", the port's is ", core::element_type_name(port.element_type()));
  const core::partial_shape& shape = port.partial_shape();
  const bool is_static = core::partial_shape_is_static(shape);
  if (is_static) {
    const core::static_shape& lengths = core::tensor_handle_shape(tensor);
    INFERIUM_CHECK(lengths == core::partial_shape_to_lengths(shape), "The ", word,
                   " tensor does not fit the ", word, " port: tensor shape ",
                   core::static_shape_text(lengths), ", port shape ", core::partial_shape_to_text(shape));
  }
  // Device tensors are exempt from the test for a data pointer.
  if (!is_context_tensor(tensor) && is_static) {
    INFERIUM_CHECK(core::tensor_handle_data(tensor, core::element_type_undefined) != nullptr,
                   "The tensor for the port ", port_text(port), " holds no data");
  }
}

void infer_request_base::request_check_batched_tensors(
    const request_port& port, const std::vector<core::tensor_handle>& tensors) const {
  INFERIUM_CHECK(!tensors.empty(), "An empty list of tensors cannot be set for ", port_text(port));
  // request_set_tensors has already sent a list of one elsewhere, so this applies to direct
  // callers.
  INFERIUM_CHECK(tensors.size() != 1, "A batch needs two or more tensors; one was given for ",
                 port_text(port));
  // Every handle is tested before any tensor's shape is read.
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    INFERIUM_CHECK(core::handle_is_set(tensors[k]), "Tensor ", k, " of the batch is empty");
  }
  const core::layout layout = graph::output_port_layout(port);
  INFERIUM_CHECK(core::layout_has_dim_a(layout),
                 "A batch of tensors needs a layout with a batch dimension; got ",
                 core::layout_to_text(layout));
  const core::static_shape& first_shape = core::tensor_handle_shape(tensors[0]);
  // A layout may count the batch dimension from the end, giving a negative index. Adding the rank
  // makes it absolute: -4 with a first tensor of rank 4 becomes 0 and passes, while -3 becomes 1
  // and is refused.
  std::int64_t b = core::layout_index_of_dim_a(layout);
  if (b < 0) b += static_cast<std::int64_t>(first_shape.size());
  INFERIUM_CHECK(b == 0, "A batch of tensors needs the batch dimension first; it is at ", b,
                 " of the layout");
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    const core::static_shape& shape = core::tensor_handle_shape(tensors[k]);
    // The emptiness test must come first, since a scalar's shape has no element 0 to read.
    INFERIUM_CHECK(!shape.empty() && shape[0] == 1, "Each tensor of a batch holds one item; tensor ", k,
                   " has first dimension ", shape.empty() ? std::string("(none)") : std::to_string(shape[0]));
  }
  const std::uint64_t n = tensors.size();
  const core::partial_shape& port_shape = port.partial_shape();
  // The count is compared only if the port fixes it: a first dimension of 4 takes exactly 4
  // tensors, while a dynamic rank or first dimension leaves the count open.
  if (core::partial_shape_rank_is_static(port_shape)) {
    INFERIUM_CHECK(core::partial_shape_static_rank(port_shape) >= 1, "The layout ",
                   core::layout_to_text(layout), " needs a port of rank 1 or more; the port has shape ",
                   core::partial_shape_to_text(port_shape));
    const core::dimension& batch = core::partial_shape_dimensions(port_shape)[0];
    if (core::dimension_is_static(batch)) {
      INFERIUM_CHECK(static_cast<std::uint64_t>(core::dimension_length(batch)) == n, "The port of shape ",
                     core::partial_shape_to_text(port_shape), " takes ", core::dimension_length(batch),
                     " tensors in a batch; ", n, " were given");
    }
  }
  // The shape of the whole batch, built from the first tensor: three tensors of {1, 8, 16} give
  // {3, 8, 16}.
  core::static_shape batched_shape = first_shape;
  batched_shape[0] = n;
  const core::element_type batched_type = core::tensor_handle_element_type(tensors[0]);
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    core::static_shape shape = core::tensor_handle_shape(tensors[k]);
    // With the first dimension set to n on both sides, the comparison covers the remaining
    // dimensions: among three tensors, {1, 8, 32} becomes {3, 8, 32} and does not match {3, 8,
    // 16}.
    shape[0] = n;
    const core::element_type type = core::tensor_handle_element_type(tensors[k]);
    INFERIUM_CHECK(shape == batched_shape && type == batched_type, "Tensor ", k, " of the batch is ",
                   core::element_type_name(type), " ", core::static_shape_text(shape), ", the batch is ",
                   core::element_type_name(batched_type), " ", core::static_shape_text(batched_shape));
    INFERIUM_CHECK(core::tensor_handle_is_dense(tensors[k]), "Tensor ", k, " of the batch is not dense");
  }
}

void infer_request_base::request_check_all_tensors() const {
  // The constructor made an entry for every port in both lists, so the map lookup finds one. A
  // port that was never given a tensor still holds an empty handle and fails the first check of
  // request_check_tensor.
  for (const auto* list : {&compiled_model_->inputs(), &compiled_model_->outputs()}) {
    for (const request_port& port : *list)
      request_check_tensor(port, port_tensors_.at(port.descriptor_shared()));
  }
}

}  // namespace inferium::runtime
