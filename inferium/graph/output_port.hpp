#pragma once
// A reference to one output of one graph node: a shared node reference (the port keeps the node
// alive) and an output index. The mutable form may change the graph; the read-only form may not.

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/input_port.hpp"
#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::graph {

class node_base;

template <typename N>
class INFERIUM_API basic_output_port {
 public:
  using node_type = N;
  using input_port_type = basic_input_port<N>;

  basic_output_port() = default;
  // No checks: the port shares the given node.
  basic_output_port(std::shared_ptr<N> node, std::uint64_t index) : node_(std::move(node)), index_(index) {}
  // The read-only form is made from the mutable one as by `from_weak`.
  template <typename M, typename = std::enable_if_t<std::is_const_v<N> && !std::is_const_v<M>>>
  basic_output_port(const basic_output_port<M>& other)  // NOLINT: mutable ports convert implicitly
      : basic_output_port(from_weak(other.node(), other.index())) {}

  // From a raw node through its weak self reference: a null node is a check failure, a node that
  // no shared pointer owns the standard bad-weak-pointer error.
  static basic_output_port from_weak(N* node, std::uint64_t index);
  // The given port's index on another node.
  static basic_output_port for_node(const basic_output_port& port, std::shared_ptr<N> node);
  // The node's default output; an empty port for a null node.
  static basic_output_port from_node(const std::shared_ptr<N>& node);

  N* node() const { return node_.get(); }
  const std::shared_ptr<N>& node_shared() const { return node_; }
  std::uint64_t index() const { return index_; }
  bool empty() const { return node_ == nullptr; }

  core::element_type element_type() const;
  const core::partial_shape& partial_shape() const;
  const core::static_shape& static_shape() const;
  std::conditional_t<std::is_const_v<N>, const tensor_descriptor&, tensor_descriptor&> descriptor() const;
  std::shared_ptr<tensor_descriptor> descriptor_shared() const;
  const tensor_name_set& names() const;
  std::string any_name() const;
  std::conditional_t<std::is_const_v<N>, const core::property_map&, core::property_map&> attributes() const;
  // The inputs that read this output, ordered by node instance number, then input index.
  std::set<input_port_type> target_inputs() const;

  // Graph edits (mutable form only).
  // Re-points every reader of this output, except those of the replacement's own node, to the
  // replacement; then adds this output's names to it and merges the runtime attributes.
  void replace_uses(const basic_output_port& replacement) const requires(!std::is_const_v<N>);
  void remove_target_input(const input_port_type& input) const requires(!std::is_const_v<N>);
  void set_names(const tensor_name_set& names) const requires(!std::is_const_v<N>);
  void set_descriptor(std::shared_ptr<tensor_descriptor> descriptor) const requires(!std::is_const_v<N>);

  void reset() {
    node_.reset();
    index_ = 0;
  }

  // Same node object and same index.
  friend bool operator==(const basic_output_port& a, const basic_output_port& b) {
    return a.node_ == b.node_ && a.index_ == b.index_;
  }
  friend bool operator!=(const basic_output_port& a, const basic_output_port& b) { return !(a == b); }
  // Node instance number first, then index.
  friend bool operator<(const basic_output_port& a, const basic_output_port& b) {
    return output_port_less(a, b);
  }

  static bool output_port_less(const basic_output_port& a, const basic_output_port& b);

 private:
  std::shared_ptr<N> node_;
  std::uint64_t index_ = 0;
};

using output_port = basic_output_port<node_base>;
using const_output_port = basic_output_port<const node_base>;
using output_port_list = std::vector<output_port>;
using const_output_port_list = std::vector<const_output_port>;

extern template class basic_output_port<node_base>;
extern template class basic_output_port<const node_base>;

// The read-only form of a mutable port, made as by from_weak.
inline const_output_port output_port_convert(const output_port& port) { return const_output_port(port); }

template <typename N>
inline bool output_port_equal(const basic_output_port<N>& a, const basic_output_port<N>& b) {
  return a == b;
}
template <typename N>
inline bool output_port_not_equal(const basic_output_port<N>& a, const basic_output_port<N>& b) {
  return a != b;
}
template <typename N>
inline bool output_port_less(const basic_output_port<N>& a, const basic_output_port<N>& b) {
  return basic_output_port<N>::output_port_less(a, b);
}

// The node's description at depth 0, the index, the element type and the partial shape.
INFERIUM_API std::ostream& output_port_print(std::ostream& out, const const_output_port& port);
inline std::ostream& operator<<(std::ostream& out, const output_port& port) {
  return output_port_print(out, port);
}
inline std::ostream& operator<<(std::ostream& out, const const_output_port& port) {
  return output_port_print(out, port);
}

// A tensor for the port's value: its element type, and its static shape when the partial shape is
// static, else the one-dimensional shape of length 0.
INFERIUM_API core::tensor_handle tensor_handle_from_port(const const_output_port& port,
                                                         const core::allocator_handle& allocator);

// Conversions between node lists and port lists used by the model container.
INFERIUM_API output_port_list outputs_of_each_node(const std::vector<std::shared_ptr<node_base>>& nodes);
INFERIUM_API std::vector<std::shared_ptr<node_base>> nodes_of_outputs(const output_port_list& ports);
// Each port's node when it is a result node, else a new result node reading the port.
INFERIUM_API std::vector<std::shared_ptr<node_base>> result_nodes_for_outputs(const output_port_list& ports);

}  // namespace inferium::graph
