#pragma once
// A tensor that stands in front of another one: it carries a name and the wrapped tensor's handle
// (the library holder keeps the library that made the wrapped tensor loaded while the proxy lives)
// and forwards every tensor operation to it. Forwarding wrappers hand proxies across their
// boundary and strip them again with unwrap_tensor_proxy before passing tensors inward, so that a
// tensor never ends up wrapped twice in the inner object.

#include <memory>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/core/value_text.hpp"

namespace inferium::core {

// The extended interface that some tensor implementations offer besides the tensor interface.
class INFERIUM_API tensor_extension_interface {
 public:
  virtual ~tensor_extension_interface() = default;
  // The implementation's own properties (where its memory lives, the device that owns it); a
  // reference into the implementing object.
  virtual const property_map& tensor_properties() const = 0;
};

class INFERIUM_API tensor_proxy final : public tensor_impl {
 public:
  // Use tensor_proxy_from_handle or tensor_proxy_from_extended_tensor.
  tensor_proxy(const tensor_handle& wrapped, std::string name);
  ~tensor_proxy() override;

  const std::string& name() const { return name_; }
  const tensor_handle& wrapped() const { return wrapped_; }

  void set_shape(static_shape shape) override;
  const element_type& elem_type() const override;
  const static_shape& shape() const override;
  std::uint64_t element_count() const override;
  std::uint64_t byte_size() const override;
  const std::vector<std::uint64_t>& strides() const override;
  void* data_pointer(const element_type& requested) const override;
  void copy_to(const std::shared_ptr<tensor_impl>& destination) const override;

  // The wrapped tensor's extended query; a wrapped tensor without the extended interface is a
  // check failure.
  const property_map& tensor_properties() const;

 private:
  std::string name_;
  tensor_handle wrapped_;
};

// A proxy in front of the handle's tensor; a handle without an implementation is a check failure.
INFERIUM_API std::shared_ptr<tensor_proxy> tensor_proxy_from_handle(const tensor_handle& wrapped,
                                                                    const std::string& name);
// The same for a tensor that must offer the extended interface (a check failure otherwise).
INFERIUM_API std::shared_ptr<tensor_proxy> tensor_proxy_from_extended_tensor(const tensor_handle& wrapped,
                                                                             const std::string& name);
// The proxy's wrapped handle when the handle holds a proxy (one level only), else the handle itself.
INFERIUM_API tensor_handle unwrap_tensor_proxy(const tensor_handle& tensor);

}  // namespace inferium::core
