/*
 * Keeps the tensors a caller binds to a model's ports and makes tensors from the graph's
 * descriptors. The get and set operations first turn a port into an index and a direction with
 * find_request_port, then use that pair to reach user_inputs_ or user_outputs_. Port indices
 * address vectors sized from the metadata, so the model's port lists and the metadata must keep
 * the same order. allocate_request_tensor works on descriptors and adds the variable states as it
 * goes: a state output needs its related input bound first, and a reset marker needs its state
 * input allocated first.
 */
#include "inferium/level_zero/device_infer_request_base.hpp"

#include <cstring>
#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/tensor_name_cover.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"

namespace inferium::level_zero {
namespace {

// The texts of the engine's own tensor check.
constexpr std::string_view wrong_element_type_text = "The tensor element type is not correct: expected ";
constexpr std::string_view shape_mismatch_text = "The tensor shape does not match the ";
constexpr std::string_view no_data_text = "The tensor data is not allocated";
constexpr std::string_view input_role_text = "input";
constexpr std::string_view output_role_text = "output";

std::string port_text(const port_type& port) {
  std::ostringstream out;
  out << port;
  return out.str();
}

// Looks at the implementation's type alone, so a device_memory_tensor that lives in host memory
// counts as remote too. A handle without an implementation gives false, since dynamic_cast of a
// null pointer is null.
bool is_remote_tensor(const core::tensor_handle& tensor) {
  return dynamic_cast<const device_memory_tensor*>(tensor.implementation().get()) != nullptr;
}

}  // namespace

// A shape with dimensions 2, 1..16 and one without a bound gives {2, 16, 0}. A dynamic rank gives
// the same empty list as a scalar, so a caller that must tell them apart has to test the rank
// itself.
core::static_shape descriptor_allocation_shape(const core::partial_shape& shape) {
  core::static_shape lengths;
  if (!core::partial_shape_rank_is_static(shape)) return lengths;
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    if (core::dimension_is_static(d)) {
      lengths.push_back(static_cast<uint64_t>(core::dimension_length(d)));
    } else {
      const int64_t upper = core::dimension_max_length(d);
      lengths.push_back(upper == core::interval_unbounded || upper < 0 ? 0 : static_cast<uint64_t>(upper));
    }
  }
  return lengths;
}

device_infer_request_base::device_infer_request_base(std::shared_ptr<device_executable_model> model,
                                                     const request_options& options) {
  INFERIUM_CHECK(model != nullptr, "an inference request needs an executable model");
  model_ = std::move(model);
  const auto graph = model_->compiled_graph();
  INFERIUM_CHECK(graph != nullptr, "the executable model has no compiled graph");
  // This is a copy, so the vectors sized below keep matching the descriptors for the whole life of
  // the request.
  metadata_ = graph->metadata;
  log_ = logger_init(request_base_logger_name, options.log_level);
  // Each input starts as a list with one empty handle, so request_user_input can take element 0
  // before anything is bound. A list of two or more handles is what marks an input as batched.
  user_inputs_.assign(metadata_.inputs.size(), std::vector<core::tensor_handle>(1));
  user_outputs_.assign(metadata_.outputs.size(), core::tensor_handle());
  port_cache_.max_load_factor(1.0f);
  port_cache_.rehash(8);
  if (model_->outputs().empty()) {
    INFERIUM_THROW("An inference request needs a model with outputs; the model has none: ", metadata_.name);
  }
  // Filling the cache here lets the model's own ports be found without a scan. The lists are read
  // from model_ directly because a virtual call made in a constructor cannot reach an override in
  // a derived class. No lock is needed while the object is still being built.
  const auto& inputs = model_->inputs();
  for (uint64_t i = 0; i < inputs.size(); ++i) port_cache_[port_hash(inputs[i])] = {i, port_kind::input};
  const auto& outputs = model_->outputs();
  for (uint64_t i = 0; i < outputs.size(); ++i) port_cache_[port_hash(outputs[i])] = {i, port_kind::output};
}

const std::vector<port_type>& device_infer_request_base::request_input_ports() const {
  return model_->inputs();
}
const std::vector<port_type>& device_infer_request_base::request_output_ports() const {
  return model_->outputs();
}

// Takes the lock because find_request_port may insert an entry from another thread at the same
// time.
std::size_t device_infer_request_base::cached_port_count() const {
  std::lock_guard<std::mutex> lock(port_mutex_);
  return port_cache_.size();
}

// Looks the port's hash up in the cache and falls back to comparing it with the request's port
// lists. The fallback serves a port object that hashes differently from the model's own but
// denotes the same place. Callers must test the result for not_found before they use its index.
port_lookup_result device_infer_request_base::find_request_port(const port_type& port) const {
  const uint64_t key = port_hash(port);
  {
    std::lock_guard<std::mutex> lock(port_mutex_);
    const auto it = port_cache_.find(key);
    if (it != port_cache_.end()) return it->second;
  }
  // Must come before the scan, which reads the port's node, index and names.
  if (port.empty()) return {};
  // A candidate matches when it has the same index, denotes the same node and its names cover
  // those of the port asked for. The first match in list order wins.
  const auto scan = [&](const std::vector<port_type>& list,
                        port_kind kind) -> std::optional<port_lookup_result> {
    for (uint64_t i = 0; i < list.size(); ++i) {
      const port_type& candidate = list[i];
      if (candidate.empty() || candidate.index() != port.index()) continue;
      if (!ports_denote_same_node(candidate.node(), port.node())) continue;
      if (!graph::tensor_names_cover(candidate.names(), port.names())) continue;
      return port_lookup_result{i, kind};
    }
    return std::nullopt;
  };
  // Inputs are scanned first, so a port that would match in both lists is reported as an input.
  std::optional<port_lookup_result> found = scan(request_input_ports(), port_kind::input);
  if (!found) found = scan(request_output_ports(), port_kind::output);
  if (!found) return {};
  // The lock is not held during the scan, so two threads may look up the same new port at once;
  // the later write then repeats the earlier one. A failed lookup has already returned without
  // being stored and is scanned again next time.
  std::lock_guard<std::mutex> lock(port_mutex_);
  port_cache_[key] = *found;
  return *found;
}

// For a batched input this gives the first tensor of the batch, while request_get_tensors gives
// the full list. The handle is empty while nothing is bound to the port.
core::tensor_handle device_infer_request_base::request_get_tensor(const port_type& port) {
  const port_lookup_result found = find_request_port(port);
  INFERIUM_CHECK(found.kind != port_kind::not_found, "Cannot find a tensor for the port ", port_text(port));
  if (found.kind == port_kind::input) return request_user_input(found.index);
  return user_outputs_.at(found.index);
}

// An empty result means the port is known but holds no batch; an unknown port is an error instead.
std::vector<core::tensor_handle> device_infer_request_base::request_get_tensors(const port_type& port) {
  const port_lookup_result found = find_request_port(port);
  INFERIUM_CHECK(found.kind != port_kind::not_found, "Cannot find the tensors of the port ", port_text(port));
  if (found.kind == port_kind::input && request_input_is_batched(found.index)) {
    return request_user_inputs(found.index);
  }
  return {};
}

void device_infer_request_base::request_set_tensor(const port_type& port, const core::tensor_handle& tensor) {
  const port_lookup_result found = find_request_port(port);
  INFERIUM_CHECK(found.kind != port_kind::not_found, "Cannot set a tensor for the port ", port_text(port));
  // The check runs before anything is stored, so a refused tensor leaves the earlier binding in
  // place.
  check_request_tensor(port, tensor);
  if (found.kind == port_kind::input) {
    request_user_input(found.index) = tensor;
  } else {
    user_outputs_.at(found.index) = tensor;
  }
}

void device_infer_request_base::request_set_tensors(const port_type& port,
                                                    const std::vector<core::tensor_handle>& tensors) {
  // An empty list also falls through to the error below, which then reports 0 tensors.
  if (tensors.size() == 1) {
    request_set_tensor(port, tensors[0]);
    return;
  }
  core::throw_fixed_context_error(__FILE__, __LINE__,
                                  "Only one tensor can be set for a port of this request; " +
                                      std::to_string(tensors.size()) + " were given");
}

void device_infer_request_base::check_request_tensor(const port_type& port,
                                                     const core::tensor_handle& tensor) const {
  // Tested first because the checks below read the element type and shape through the handle.
  if (core::handle_is_null(tensor))
    INFERIUM_THROW("An empty tensor cannot be bound to the port ", port_text(port));
  // The role only words the shape message; it does not change which checks run.
  const std::string_view role = graph::node_class_test_b(port.node()) ? input_role_text : output_role_text;
  const core::element_type type = core::tensor_handle_element_type(tensor);
  INFERIUM_CHECK(type == port.element_type(), wrong_element_type_text,
                 core::element_type_name(port.element_type()), ", got ", core::element_type_name(type));
  const core::partial_shape& shape = port.partial_shape();
  const bool is_static = core::partial_shape_is_static(shape);
  // A port of dynamic shape has no single list of lengths to compare with, so the tensor's shape
  // is not tested for it here.
  if (is_static) {
    const core::static_shape& lengths = core::tensor_handle_shape(tensor);
    INFERIUM_CHECK(lengths == core::partial_shape_to_lengths(shape), shape_mismatch_text, role, ": the ",
                   role, " tensor has shape ", core::static_shape_text(lengths), ", the port ",
                   core::partial_shape_to_text(shape));
  }
  // Remote tensors are left out because imported device memory has no host address and throws when
  // asked for one. A port of dynamic shape skips the test too, so a tensor without storage yet can
  // be bound to it.
  if (!is_remote_tensor(tensor) && is_static) {
    INFERIUM_CHECK(core::tensor_handle_data(tensor, core::element_type_undefined) != nullptr, no_data_text);
  }
}

// Checks that the tensors can act as the items of one larger tensor along axis 0, for example
// three tensors of shape {1, 3, 8} on a port of shape {3, 3, 8}. The order matters: the list must
// be known to be non-empty before tensors[0] is read, and each shape must have a first length
// before it is replaced.
void device_infer_request_base::check_batched_request_tensors(
    const port_type& port, const std::vector<core::tensor_handle>& tensors) const {
  INFERIUM_CHECK(!tensors.empty(), "An empty list of tensors cannot be bound to the port ", port_text(port));
  INFERIUM_CHECK(tensors.size() != 1, "A batch of tensors needs two or more tensors; one was given for ",
                 port_text(port));
  // Every handle is tested before any shape is read.
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    INFERIUM_CHECK(core::handle_is_set(tensors[k]), "Tensor ", k, " of the batch is empty");
  }
  const core::static_shape& first_shape = core::tensor_handle_shape(tensors[0]);
  const core::layout layout = graph::output_port_layout(port);
  // A port without a layout is not refused: axis 0 is taken as the batch axis and a warning is
  // logged when that level is enabled.
  if (core::layout_is_default(layout)) {
    if (logger_enabled(log_, 1)) log_line(log_, 1, batch_without_layout_warning);
  } else {
    INFERIUM_CHECK(core::layout_has_dim_a(layout),
                   "A batch of tensors needs a layout with a batch dimension; got ",
                   core::layout_to_text(layout));
    // A negative index counts from the end of the shape: -4 on a tensor of rank 4 becomes 0 and
    // passes, while -1 becomes 3 and is refused.
    int64_t b = core::layout_index_of_dim_a(layout);
    if (b < 0) b += static_cast<int64_t>(first_shape.size());
    INFERIUM_CHECK(b == 0, "A batch of tensors needs the batch dimension first; it is at index ", b,
                   " of the layout");
  }
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    const core::static_shape& shape = core::tensor_handle_shape(tensors[k]);
    INFERIUM_CHECK(!shape.empty() && shape[0] == 1, "Each tensor of a batch must hold one item; tensor ", k,
                   " has a first dimension of ",
                   shape.empty() ? std::string("(none)") : std::to_string(shape[0]), ", expected 1");
  }
  const uint64_t n = tensors.size();
  const core::partial_shape& port_shape = port.partial_shape();
  // A port whose rank or first dimension is dynamic takes a batch of any size here. A static first
  // dimension of 4 takes exactly 4 tensors.
  if (core::partial_shape_rank_is_static(port_shape)) {
    INFERIUM_CHECK(core::partial_shape_static_rank(port_shape) >= 1, "The layout ",
                   core::layout_to_text(layout), " needs a port of rank 1 or more; the port has shape ",
                   core::partial_shape_to_text(port_shape));
    const core::dimension& batch = core::partial_shape_dimensions(port_shape)[0];
    if (core::dimension_is_static(batch)) {
      INFERIUM_CHECK(static_cast<uint64_t>(core::dimension_length(batch)) == n, "The port of shape ",
                     core::partial_shape_to_text(port_shape), " takes a batch of ",
                     core::dimension_length(batch), " tensors; ", n, " were given");
    }
  }
  // Shapes are compared after their first length is replaced by the batch size, so in a batch of 4
  // a tensor of shape {1, 3, 8} is compared and reported as {4, 3, 8}. Writing element 0 is valid
  // because the loop above refused empty shapes.
  core::static_shape batched_shape = first_shape;
  batched_shape[0] = n;
  const core::element_type batched_type = core::tensor_handle_element_type(tensors[0]);
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    core::static_shape shape = core::tensor_handle_shape(tensors[k]);
    shape[0] = n;
    const core::element_type type = core::tensor_handle_element_type(tensors[k]);
    INFERIUM_CHECK(shape == batched_shape && type == batched_type, "Tensor ", k,
                   " of the batch does not fit: expected ", core::element_type_name(batched_type), " ",
                   core::static_shape_text(batched_shape), ", got ", core::element_type_name(type), " ",
                   core::static_shape_text(shape));
    INFERIUM_CHECK(core::tensor_handle_is_dense(tensors[k]), "Tensor ", k, " of the batch is not dense");
  }
}

// Repeats the checks over the current bindings, which matters because request_user_input,
// request_user_inputs and request_user_output hand out references that can be changed without a
// check. Empty handles are skipped, so an unbound port is not an error here.
void device_infer_request_base::check_request_tensors() const {
  const auto& inputs = request_input_ports();
  for (uint64_t i = 0; i < inputs.size() && i < user_inputs_.size(); ++i) {
    const auto& entry = user_inputs_[i];
    if (entry.size() >= 2) {
      check_batched_request_tensors(inputs[i], entry);
    } else if (!entry.empty() && core::handle_is_set(entry[0])) {
      check_request_tensor(inputs[i], entry[0]);
    }
  }
  const auto& outputs = request_output_ports();
  for (uint64_t i = 0; i < outputs.size() && i < user_outputs_.size(); ++i) {
    if (core::handle_is_set(user_outputs_[i])) check_request_tensor(outputs[i], user_outputs_[i]);
  }
}

// Runs first in allocate_request_tensor, so an override that throws stops the call before memory
// is allocated or anything is bound.
void device_infer_request_base::check_supported_element_type(const core::element_type&) const {}

core::tensor_handle device_infer_request_base::allocate_request_tensor(
    const graph_io_descriptor& descriptor, uint64_t index, bool is_input,
    const core::allocator_handle& allocator, std::optional<uint64_t> batch) {
  check_supported_element_type(descriptor.type);
  core::static_shape shape = descriptor_allocation_shape(descriptor.shape);
  if (batch) {
    INFERIUM_CHECK(!shape.empty(), "A batch of ", *batch, " cannot be set on ", descriptor.name,
                   ", which has no dimensions");
    shape[0] = *batch;
  }
  core::tensor_handle tensor;
  if (descriptor.is_state_output) {
    INFERIUM_CHECK(descriptor.related_descriptor_index.has_value(), "The state output ", descriptor.name,
                   " names no related input");
    // No memory is allocated here: the output takes the handle bound to the related input, so the
    // new state lands where the next run reads it. The shape and batch worked out above are not
    // used on this path.
    tensor = request_user_input(*descriptor.related_descriptor_index);
    INFERIUM_CHECK(core::handle_is_set(tensor), "The input related to the state output ", descriptor.name,
                   " has no tensor yet");
  } else {
    // A dimension without an upper bound has no size the request could allocate ahead of the
    // inference (a length of 0 would leave the device a buffer of no bytes to write into).
    if (core::partial_shape_rank_is_static(descriptor.shape)) {
      const auto& dimensions = core::partial_shape_dimensions(descriptor.shape);
      // With a batch, dimension 0 has already been replaced and needs no bound of its own: a shape
      // of {?, 8} with a batch of 4 allocates {4, 8}. Without one, the same shape is refused.
      for (std::size_t i = batch ? 1 : 0; i < dimensions.size(); ++i) {
        const int64_t upper = core::dimension_max_length(dimensions[i]);
        INFERIUM_CHECK(
            core::dimension_is_static(dimensions[i]) || (upper != core::interval_unbounded && upper >= 0),
            "The request cannot allocate a tensor for ", descriptor.name, ": dimension ", i, " of its shape ",
            core::partial_shape_to_text(descriptor.shape),
            " has no upper bound; bind a tensor of the shape to run with instead");
      }
    }
    tensor = core::tensor_handle_allocate(
        descriptor.type, shape, core::handle_is_set(allocator) ? allocator : core::make_default_allocator());
  }
  if (is_input) {
    core::tensor_handle& bound = request_user_input(index);
    // A tensor that is already bound stays bound. The new tensor is returned either way, so the
    // caller can end up with one that differs from the user's.
    if (core::handle_is_null(bound)) bound = core::tensor_handle(tensor.implementation(), nullptr);
    if (descriptor.is_state_input) {
      states_.emplace_back(make_variable_state(descriptor.name, tensor), nullptr);
    }
    if (descriptor.is_state_reset) {
      // The marker follows its state input, whose state is made by then; a new request's states
      // wait for a reset, so that the first run starts every variable from its initial value.
      std::shared_ptr<variable_state> owner;
      // The loop does not stop at a match, so with equal names the state added last becomes the
      // owner.
      for (const auto& state : states_) {
        if (state.implementation()->name() == descriptor.name) owner = state.implementation();
      }
      INFERIUM_CHECK(owner != nullptr, "The reset marker ", descriptor.name, " follows no state input");
      const uint64_t bytes = core::tensor_handle_byte_size(tensor);
      INFERIUM_CHECK(bytes >= 1, "The reset marker ", descriptor.name, " has no byte");
      // Sets each byte to 1 whatever the element type, which is the state of a marker whose reset
      // is still pending.
      std::memset(core::tensor_handle_data(tensor), 1, bytes);
      owner->set_reset_marker(tensor);
    }
  } else {
    core::tensor_handle& bound = user_outputs_.at(index);
    // For a state output this binds the related input's implementation, so input and output are
    // then one tensor to the user.
    if (core::handle_is_null(bound)) bound = core::tensor_handle(tensor.implementation(), nullptr);
  }
  return tensor;
}

core::tensor_handle& device_infer_request_base::request_user_input(uint64_t index) {
  return request_user_inputs(index).at(0);
}

// Gives the list itself, so a caller can resize it to make the input batched. An index past the
// metadata's inputs throws std::out_of_range.
std::vector<core::tensor_handle>& device_infer_request_base::request_user_inputs(uint64_t index) {
  return user_inputs_.at(index);
}

bool device_infer_request_base::request_input_is_batched(uint64_t index) const {
  return user_inputs_.at(index).size() > 1;
}

core::tensor_handle& device_infer_request_base::request_user_output(uint64_t index) {
  return user_outputs_.at(index);
}

void device_infer_request_base::reset_request_states() {
  for (auto& state : states_) state.implementation()->reset();
}

}  // namespace inferium::level_zero
