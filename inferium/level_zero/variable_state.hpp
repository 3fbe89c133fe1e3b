#pragma once
// A named state of a stateful model as an inference request of the back-end holds it: the state's
// name and the tensor the request reads it from (and writes its updated value into).

#include <memory>
#include <string>

#include "inferium/core/tensor.hpp"

namespace inferium::level_zero {

class variable_state : public std::enable_shared_from_this<variable_state> {
 public:
  variable_state(std::string name, core::tensor_handle tensor);
  virtual ~variable_state() = default;
  variable_state(const variable_state&) = delete;
  variable_state& operator=(const variable_state&) = delete;

  const std::string& name() const { return name_; }
  // Fills every byte of the state tensor with zero.
  virtual void reset();
  // Copies the bytes of `tensor` into the state tensor; a tensor of another byte size (or one
  // without host-readable data) is a general error that leaves the state unchanged.
  virtual void set_state(const core::tensor_handle& tensor);
  virtual const core::tensor_handle& state() const { return tensor_; }

 private:
  std::string name_;
  core::tensor_handle tensor_;
};

using variable_state_handle = core::impl_handle<variable_state>;

std::shared_ptr<variable_state> make_variable_state(std::string name, core::tensor_handle tensor);

}  // namespace inferium::level_zero
