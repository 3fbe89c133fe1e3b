/*
 * Implements a port as a raw node pointer and an input index, with type, shape, attributes and
 * source looked up in the node at each call. The port does not own the node, which must outlive
 * it. Source lookups first check that the input is connected, and changing the source is left to
 * input_entry_set_source.
 */
#include "inferium/graph/input_port.hpp"

#include "inferium/graph/node_base.hpp"
#include "inferium/graph/input_entry_ops.hpp"

namespace inferium::graph {

namespace {
constexpr const char* input_port_node_condition = "input port has a node";
constexpr const char* mutable_input_port_message = "a mutable input port needs a node";
constexpr const char* read_only_input_port_message = "a read-only input port needs a node";
constexpr const char* unconnected_input_message = "the input is not connected";
constexpr const char* print_index_text = " input ";
constexpr const char* print_type_text = ": ";
}  // namespace

// Only the node is checked here. An index past the last input is accepted, and the members that go
// through input_entries().at() then throw the standard out-of-range error when used.
template <typename N>
basic_input_port<N>::basic_input_port(N* node, std::uint64_t index) : node_(node), index_(index) {
  if (node == nullptr) {
    core::throw_check_failure(__FILE__, __LINE__, input_port_node_condition, core::empty_error_context,
                              std::is_const_v<N> ? read_only_input_port_message : mutable_input_port_message);
  }
}

template <typename N>
core::element_type basic_input_port<N>::element_type() const {
  return node_->input_element_type(index_);
}

template <typename N>
const core::partial_shape& basic_input_port<N>::partial_shape() const {
  return node_->input_partial_shape(index_);
}

template <typename N>
const core::static_shape& basic_input_port<N>::static_shape() const {
  return node_->input_static_shape(index_);
}

template <typename N>
std::conditional_t<std::is_const_v<N>, const core::property_map&, core::property_map&>
basic_input_port<N>::entry_attributes() const {
  // A reference into the entry itself, so writes through a mutable port are stored in the node.
  return node_->input_entries().at(index_).attributes;
}

template <typename N>
const_output_port basic_input_port<N>::source() const {
  const input_entry& entry = node_->input_entries().at(index_);
  // Must precede the return, which reads through source_output.
  INFERIUM_CHECK(entry.connected(), unconnected_input_message);
  return const_output_port(entry.source_output->node(), entry.source_output->index);
}

template <typename N>
std::conditional_t<std::is_const_v<N>, const tensor_descriptor&, tensor_descriptor&>
basic_input_port<N>::source_descriptor() const {
  const input_entry& entry = node_->input_entries().at(index_);
  INFERIUM_CHECK(entry.connected(), unconnected_input_message);
  return *entry.source_output->descriptor;
}

// Shares ownership, so the descriptor stays alive for the caller even if the input is later
// connected elsewhere; source_descriptor gives a plain reference without that guarantee.
template <typename N>
std::shared_ptr<tensor_descriptor> basic_input_port<N>::source_descriptor_shared() const {
  const input_entry& entry = node_->input_entries().at(index_);
  INFERIUM_CHECK(entry.connected(), unconnected_input_message);
  return entry.source_output->descriptor;
}

// Clang 14 instantiates the mutable form's members for the read-only form too (below), whatever
// their constraints: their bodies compile only for mutable nodes.
template <typename N>
void basic_input_port<N>::set_source(const output_port& port) const requires(!std::is_const_v<N>) {
  if constexpr (!std::is_const_v<N>) {
    input_entry& entry = node_->input_entries().at(index_);
    // Goes through the shared operation so that reader lists, order flags and bound walk declines
    // are updated with the pointer; assigning the entry's fields directly would miss them.
    graph::input_entry_set_source(entry, port.node_shared(), port.index());
  }
}

template <typename N>
bool basic_input_port<N>::input_port_less(const basic_input_port& a, const basic_input_port& b) {
  // Orders by node instance number, then by index within one node, so the result does not depend
  // on memory addresses. Input 2 of node 7 comes before input 0 of node 9, since 7 < 9 decides
  // first.
  if (a.node_ == b.node_) return a.index_ < b.index_;
  return a.node_->instance_number() < b.node_->instance_number();
}

template class basic_input_port<node_base>;
template class basic_input_port<const node_base>;

// For input 1 the node's description is followed by " input 1: ", then the element type and the
// shape, with no separator written between those two.
std::ostream& input_port_print(std::ostream& out, const const_input_port& port) {
  port.node()->write_description(out, 0);
  out << print_index_text << port.index() << print_type_text;
  core::element_type_print(out, port.element_type());
  core::partial_shape_print(out, port.partial_shape());
  return out;
}

}  // namespace inferium::graph
