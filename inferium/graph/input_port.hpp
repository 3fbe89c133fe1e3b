#pragma once
// A reference to one input of one node: a raw node pointer (not owning) and an input index,
// ordered by the node's instance number, then by index.

#include <cstdint>
#include <memory>
#include <ostream>
#include <type_traits>

#include "inferium/core/any_value.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {

class node_base;
class tensor_descriptor;
template <typename N>
class basic_output_port;

template <typename N>
class INFERIUM_API basic_input_port {
 public:
  basic_input_port() = default;
  // A null node is a check failure with the form's own message.
  basic_input_port(N* node, std::uint64_t index);
  template <typename M, typename = std::enable_if_t<std::is_const_v<N> && !std::is_const_v<M>>>
  basic_input_port(const basic_input_port<M>& other)  // NOLINT: mutable ports convert implicitly
      : node_(other.node()), index_(other.index()) {}

  N* node() const { return node_; }
  std::uint64_t index() const { return index_; }

  core::element_type element_type() const;
  const core::partial_shape& partial_shape() const;
  const core::static_shape& static_shape() const;
  std::conditional_t<std::is_const_v<N>, const core::property_map&, core::property_map&> entry_attributes()
      const;
  // The output this input reads, in read-only form.
  basic_output_port<const node_base> source() const;
  std::conditional_t<std::is_const_v<N>, const tensor_descriptor&, tensor_descriptor&> source_descriptor()
      const;
  std::shared_ptr<tensor_descriptor> source_descriptor_shared() const;

  // Re-points the input to `port` (mutable form only).
  void set_source(const basic_output_port<node_base>& port) const requires(!std::is_const_v<N>);

  friend bool operator==(const basic_input_port& a, const basic_input_port& b) {
    return a.node_ == b.node_ && a.index_ == b.index_;
  }
  friend bool operator<(const basic_input_port& a, const basic_input_port& b) {
    return input_port_less(a, b);
  }
  static bool input_port_less(const basic_input_port& a, const basic_input_port& b);

 private:
  N* node_ = nullptr;
  std::uint64_t index_ = 0;
};

using input_port = basic_input_port<node_base>;
using const_input_port = basic_input_port<const node_base>;

extern template class basic_input_port<node_base>;
extern template class basic_input_port<const node_base>;

template <typename N>
inline bool input_port_less(const basic_input_port<N>& a, const basic_input_port<N>& b) {
  return basic_input_port<N>::input_port_less(a, b);
}

// The node's description at depth 0, the index, the element type and the partial shape.
INFERIUM_API std::ostream& input_port_print(std::ostream& out, const const_input_port& port);
inline std::ostream& operator<<(std::ostream& out, const input_port& port) {
  return input_port_print(out, port);
}
inline std::ostream& operator<<(std::ostream& out, const const_input_port& port) {
  return input_port_print(out, port);
}

}  // namespace inferium::graph
