#pragma once
// A named state of a stateful model as an inference request of the back-end holds it: the state's
// name and the tensor the request reads it from (and writes its updated value into), and, where
// the graph has one, the state's reset marker: one byte that the request sets to ask the next run
// to start the variable again from its initial value, and that the run clears once a value has
// been written.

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
  // Fills every byte of the state tensor with zero and marks the reset as pending for the graph.
  virtual void reset();
  // Copies the bytes of `tensor` into the state tensor; a tensor of another byte size (or one
  // without host-readable data) is a general error that leaves the state unchanged. A value set
  // this way is the variable's value: no reset is pending any more.
  virtual void set_state(const core::tensor_handle& tensor);
  virtual const core::tensor_handle& state() const { return tensor_; }
  // Binds the state's reset marker (a tensor of at least one byte of host data).
  void set_reset_marker(core::tensor_handle marker);
  // Whether a reset waits for the next run; false for a state without a marker.
  bool reset_pending() const;

 private:
  void mark_reset(bool pending);
  std::string name_;
  core::tensor_handle tensor_;
  core::tensor_handle marker_;
};

using variable_state_handle = core::impl_handle<variable_state>;

std::shared_ptr<variable_state> make_variable_state(std::string name, core::tensor_handle tensor);

}  // namespace inferium::level_zero
