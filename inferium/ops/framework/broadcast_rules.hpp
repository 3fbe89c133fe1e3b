#pragma once
// How element-wise operations of two or three inputs combine input shapes: the broadcasting node
// that carries a broadcast specification, the two-input shape rule under that specification, the
// shared output inference of two-input element-wise operations, the same rule over the static
// shapes of host tensors, the sources of constant input data that shape-inference helpers take,
// and the input scan of operations that accept floating-point inputs only.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"

namespace inferium::ops {

// The broadcast rule that every default-constructed broadcasting operation gets: right-aligned
// (numpy-style) broadcasting, axis 0.
inline constexpr core::broadcast_spec default_broadcast_spec{core::broadcast_kind::right_aligned, 0};

// True for the three kinds the rules and kernels know (none, right-aligned, axis-aligned).
INFERIUM_API bool broadcast_kind_is_known(const core::broadcast_spec& spec);

// An operation that holds a broadcast specification by value, right behind the node part.
class INFERIUM_API broadcasting_node : public op_base {
 public:
  virtual const core::broadcast_spec& get_broadcast_spec() const { return spec_; }
  void set_broadcast_spec(const core::broadcast_spec& spec) { spec_ = spec; }

 protected:
  explicit broadcasting_node(const core::broadcast_spec& spec) : spec_(spec) {}
  broadcasting_node(const graph::output_port_list& inputs, const core::broadcast_spec& spec)
      : op_base(inputs), spec_(spec) {}
  broadcasting_node(const broadcasting_node& other) = default;

  core::broadcast_spec spec_;
};

// Element type and shape of the single output of a two-input element-wise operation.
struct INFERIUM_API inferred_output {
  core::partial_shape shape;
  core::element_type element_type;
};

// The output shape of exactly two input shapes under the node's specification: kind none merges
// (intervals intersect), right-aligned and axis-aligned broadcast. A list of another length,
// shapes that do not combine, and an unknown kind are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> broadcast_shape_infer(
    const broadcasting_node& node, const std::vector<core::partial_shape>& input_shapes);

// The same for two shapes given apart, without a list of copies.
INFERIUM_API core::partial_shape broadcast_two_shapes(const broadcasting_node& node,
                                                      const core::partial_shape& first,
                                                      const core::partial_shape& second);

// Checks that the node has two inputs, merges their element types (a mismatch is reported before
// any shape is looked at) and broadcasts their shapes. A null node is a check failure.
INFERIUM_API inferred_output infer_two_input_output(const broadcasting_node* node);

// The static output shape of a host evaluation over exactly two tensors.
INFERIUM_API core::static_shape infer_broadcast_binary_output(const broadcasting_node& node,
                                                              const graph::tensor_list& inputs);
// The same for two static shapes.
INFERIUM_API core::static_shape infer_broadcast_shapes_output(const broadcasting_node& node,
                                                              const core::static_shape& a,
                                                              const core::static_shape& b);

// The source of constant input data for shape inference: the tensor holding input `port`'s
// constant value, or an empty handle when there is none.
class INFERIUM_API tensor_accessor {
 public:
  constexpr tensor_accessor() = default;
  virtual ~tensor_accessor() = default;
  virtual core::tensor_handle operator()(std::uint64_t port) const = 0;

 protected:
  constexpr tensor_accessor(const tensor_accessor&) = default;
};

// 64-bit FNV-1a over the 8 bytes of a port index, lowest byte first.
struct INFERIUM_API port_index_hash {
  std::size_t operator()(std::uint64_t port) const noexcept;
};
using port_tensor_map = std::unordered_map<std::uint64_t, core::tensor_handle, port_index_hash>;

// Refers to a map or a vector that its owner keeps alive while the accessor is in use.
class INFERIUM_API map_tensor_accessor final : public tensor_accessor {
 public:
  explicit map_tensor_accessor(const port_tensor_map& tensors) : tensors_(&tensors) {}
  core::tensor_handle operator()(std::uint64_t port) const override;

 private:
  const port_tensor_map* tensors_;
};

class INFERIUM_API vector_tensor_accessor final : public tensor_accessor {
 public:
  explicit vector_tensor_accessor(const std::vector<core::tensor_handle>& tensors) : tensors_(&tensors) {}
  core::tensor_handle operator()(std::uint64_t port) const override;

 private:
  const std::vector<core::tensor_handle>* tensors_;
};

INFERIUM_API core::tensor_handle empty_tensor_accessor_call(std::uint64_t port);
// The one shared accessor that has no data for any port; constant-initialised, usable from any
// thread.
INFERIUM_API const tensor_accessor& empty_tensor_accessor();

// Input shapes of an operation that accepts floating-point inputs only, with their merged
// element type.
struct INFERIUM_API real_input_shapes {
  std::vector<core::partial_shape> shapes;
  core::element_type element_type;
};

// Merges the inputs' element types in input order; a type that does not merge, or a static merged
// type that is not floating point, is a check failure naming the node, the input index and the
// input's type. All-dynamic inputs give the dynamic type.
INFERIUM_API real_input_shapes collect_real_input_shapes(const graph::node_base& node);

}  // namespace inferium::ops
