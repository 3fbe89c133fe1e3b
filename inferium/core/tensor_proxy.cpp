/*
 * Puts a named proxy in front of a tensor handle and takes it off again. The proxy keeps no shape,
 * type or data of its own, so a change to the wrapped tensor shows through it at once. Both
 * factories end in the constructor, whose check lets the forwarding methods use the implementation
 * without testing it for null.
 */
#include "inferium/core/tensor_proxy.hpp"

#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::core {

tensor_proxy::tensor_proxy(const tensor_handle& wrapped, std::string name)
    : name_(std::move(name)), wrapped_(wrapped) {
  INFERIUM_CHECK(wrapped_.implementation() != nullptr, "A tensor proxy needs a tensor to wrap");
}

// The wrapped handle releases its implementation before its library holder.
tensor_proxy::~tensor_proxy() = default;

void tensor_proxy::set_shape(static_shape shape) { wrapped_.implementation()->set_shape(std::move(shape)); }
const element_type& tensor_proxy::elem_type() const { return wrapped_.implementation()->elem_type(); }
const static_shape& tensor_proxy::shape() const { return wrapped_.implementation()->shape(); }
std::uint64_t tensor_proxy::element_count() const { return wrapped_.implementation()->element_count(); }
std::uint64_t tensor_proxy::byte_size() const { return wrapped_.implementation()->byte_size(); }
const std::vector<std::uint64_t>& tensor_proxy::strides() const {
  return wrapped_.implementation()->strides();
}
void* tensor_proxy::data_pointer(const element_type& requested) const {
  return wrapped_.implementation()->data_pointer(requested);
}
void tensor_proxy::copy_to(const std::shared_ptr<tensor_impl>& destination) const {
  wrapped_.implementation()->copy_to(destination);
}

const property_map& tensor_proxy::tensor_properties() const {
  // Holding a reference keeps the wrapped object alive during the call.
  const std::shared_ptr<tensor_impl> held = wrapped_.implementation();
  // The proxy class itself does not derive from the extended interface, so a proxy around another
  // proxy fails the check below, whatever the inner one wraps.
  const auto* extended = dynamic_cast<const tensor_extension_interface*>(held.get());
  INFERIUM_CHECK(extended != nullptr, "The wrapped tensor has no extended interface");
  // The reference outlives held, so it is valid only while this proxy or another owner keeps the
  // wrapped tensor.
  return extended->tensor_properties();
}

std::shared_ptr<tensor_proxy> tensor_proxy_from_handle(const tensor_handle& wrapped,
                                                       const std::string& name) {
  return std::make_shared<tensor_proxy>(wrapped, name);
}

std::shared_ptr<tensor_proxy> tensor_proxy_from_extended_tensor(const tensor_handle& wrapped,
                                                                const std::string& name) {
  // A handle without an implementation fails here too, since casting a null pointer gives null.
  INFERIUM_CHECK(dynamic_cast<const tensor_extension_interface*>(wrapped.implementation().get()) != nullptr,
                 "The wrapped tensor must offer the extended interface");
  return std::make_shared<tensor_proxy>(wrapped, name);
}

tensor_handle unwrap_tensor_proxy(const tensor_handle& tensor) {
  // With proxy A around proxy B, the result holds B, still a proxy; an empty handle comes back
  // unchanged.
  if (const auto* proxy = dynamic_cast<const tensor_proxy*>(tensor.implementation().get()))
    return proxy->wrapped();
  return tensor;
}

}  // namespace inferium::core
