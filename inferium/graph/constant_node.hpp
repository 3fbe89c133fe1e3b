#pragma once
// The constant node: a node without inputs and with one output, which owns or shares a typed
// block of data described by an element type and a static shape. Weights, axis lists, shape
// operands and folded results are constants.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::graph {

// Alignment of every data block a constant allocates.
inline constexpr std::uint64_t constant_data_alignment = 64;

// A buffer that shows a tensor's memory in place and keeps the tensor alive while it is shown.
class INFERIUM_API tensor_backed_buffer final : public host::aligned_buffer {
 public:
  explicit tensor_backed_buffer(const core::tensor_handle& tensor);
  // Forgets the shown memory first, then releases the tensor; the base then frees nothing.
  ~tensor_backed_buffer() override;

 private:
  core::tensor_handle tensor_;
};

class INFERIUM_API constant_node : public node_base {
 public:
  // The form an operation set creates before visiting attributes: undefined type, scalar shape,
  // no buffer, no output until validated.
  constant_node();
  // Allocates a buffer for the type and shape (zeroed when `zero_fill` is set, else only the bits
  // behind the last packed element are cleared), then validates.
  constant_node(bool zero_fill, core::element_type type, const core::static_shape& shape);
  // The same with a zeroed buffer.
  constant_node(core::element_type type, const core::static_shape& shape);
  // Copies the values from `values`, given in storage form (string objects for the string type).
  constant_node(core::element_type type, const core::static_shape& shape, const void* values);
  // Shares the other constant's buffer under a new shape of the same element count.
  constant_node(const constant_node& other, const core::static_shape& shape);
  // Shares the tensor's memory and strides without copying.
  explicit constant_node(const core::tensor_handle& tensor);
  // Fills from host values by the value-count rule: one value fills every element, otherwise one
  // value per element. T is std::int32_t, float, std::int64_t or std::uint64_t.
  template <typename T>
  constant_node(core::element_type type, const core::static_shape& shape, const std::vector<T>& values);
  ~constant_node() override;

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override;
  node_ptr clone_on_inputs(const output_port_list& inputs) const override;
  bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const override;
  // A constant is already folded: folding it again would only replace it by a copy of itself.
  bool can_fold_constants(const output_port_list&) const override { return false; }
  bool compute_lower_values(tensor_list& outputs) const override;
  bool compute_upper_values(tensor_list& outputs) const override;

  core::element_type element_type() const { return element_type_; }
  const core::static_shape& shape() const { return shape_; }
  const std::vector<std::uint64_t>& strides() const { return strides_; }
  // Product of the lengths: 1 for a scalar, 0 when a length is 0.
  std::uint64_t element_count() const;
  // The buffer's aligned data pointer; null without a buffer.
  void* data() const;
  const std::shared_ptr<host::aligned_buffer>& buffer() const { return data_buffer_; }
  // Typed access to the elements: the node's output must have the element type `type`.
  template <typename T>
  T* typed_data(core::element_type type) const {
    check_typed_access(type);
    return static_cast<T*>(data());
  }
  // 0 when a length is 0 or there is no buffer, else the buffer's stored size.
  std::uint64_t byte_size() const;
  // A tensor over the data (not owning it) with the constant's type, shape and strides; an empty
  // handle without data.
  core::tensor_handle as_tensor() const;
  // True when every element equals the first, compared by bit pattern; computed once.
  bool all_elements_identical() const;
  bool allocate_on_visit() const { return allocate_on_visit_; }
  void set_allocate_on_visit(bool value) { allocate_on_visit_ = value; }
  // Clears the bits behind the last packed element of a block of this constant's size.
  void clear_tail_bits(void* data) const;

  // For attribute visiting: a new type or shape, then a new buffer.
  void set_element_type(core::element_type type) { element_type_ = type; }
  core::static_shape& shape_for_visit() { return shape_; }
  // Recomputes the strides and allocates a new buffer of the current type and shape.
  void allocate_buffer(bool zero_fill);
  std::shared_ptr<host::aligned_buffer>& buffer_for_visit() { return data_buffer_; }
  // Forgets the all-values-equal answer, so that the next question recomputes it.
  void forget_identical_values() const {
    all_values_equal_known_.exchange(0);
    all_values_equal_.exchange(0);
  }
  // Hands the element type, the shape and the value to the visitor (defined with the step
  // framework's visiting code).
  bool visit_attributes(core::attribute_visitor& visitor) override;

  struct clone_tag {};
  // The copy that clone_on_inputs makes: same type, shape, strides, buffer and flags.
  constant_node(clone_tag, const constant_node& other);

 private:
  void compute_strides();
  void check_typed_access(core::element_type type) const;
  void check_has_data() const;

  core::element_type element_type_{0};
  core::static_shape shape_;
  std::vector<std::uint64_t> strides_;
  std::shared_ptr<host::aligned_buffer> data_buffer_;
  mutable std::atomic<std::uint8_t> all_values_equal_{0};
  mutable std::atomic<std::uint8_t> all_values_equal_known_{0};
  bool allocate_on_visit_ = true;
};

using constant_ptr = std::shared_ptr<constant_node>;

// The operation sets' factory: a default-constructed constant owned by a shared pointer.
INFERIUM_API std::shared_ptr<constant_node> constant_node_default_factory();

}  // namespace inferium::graph
