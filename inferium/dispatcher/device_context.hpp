#pragma once
// The device-context object behind a device-context handle, as the dispatcher sees it.

#include <string>

#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/impl_handle.hpp"

namespace inferium::dispatcher {

class INFERIUM_API device_context_interface {
 public:
  virtual ~device_context_interface() = default;
  // The name of the device the context belongs to, with its device id when it has one.
  virtual const std::string& device_name() const = 0;
  // A tensor in memory the device reads, of the element type and shape. A context that cannot
  // make tensors refuses with a general error naming its device.
  virtual core::tensor_handle make_context_tensor(const core::element_type& type,
                                                  const core::static_shape& shape);
};

using device_context_handle = impl_handle<device_context_interface>;

}  // namespace inferium::dispatcher
