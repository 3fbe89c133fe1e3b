/*
 * Implements the handle that names one output of a graph node, for mutable and read-only nodes
 * alike. A port stores just a shared node pointer and an index, so type, shape and descriptor are
 * looked up in the node at each call. Edits work on the same output entry, which holds the
 * descriptor and the list of inputs that read it. Queries and edits dereference the node without a
 * test and need a non-empty port. The free functions print ports, allocate tensors for them and
 * convert between node and port lists.
 */
#include "inferium/graph/output_port.hpp"

#include "inferium/graph/node_base.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::graph {

namespace {
constexpr const char* port_node_condition = "port node is not null";
constexpr const char* mutable_port_message = "a mutable output port needs a node";
constexpr const char* read_only_port_message = "a read-only output port needs a node";
constexpr const char* print_index_text = " port ";
constexpr const char* print_type_text = ": ";
}  // namespace

template <typename N>
basic_output_port<N> basic_output_port<N>::from_weak(N* node, std::uint64_t index) {
  if (node == nullptr) {
    core::throw_check_failure(__FILE__, __LINE__, port_node_condition, core::empty_error_context,
                              std::is_const_v<N> ? read_only_port_message : mutable_port_message);
  }
  return basic_output_port(node->shared_from_this(), index);
}

template <typename N>
basic_output_port<N> basic_output_port<N>::for_node(const basic_output_port& port, std::shared_ptr<N> node) {
  // The index is carried over as it is; nothing here checks that the other node has an output with
  // that number.
  return basic_output_port(std::move(node), port.index());
}

template <typename N>
basic_output_port<N> basic_output_port<N>::from_node(const std::shared_ptr<N>& node) {
  if (node == nullptr) return basic_output_port();
  if constexpr (std::is_const_v<N>) {
    return node->default_output_port_read_only();
  } else {
    return node->default_output_port();
  }
}

template <typename N>
core::element_type basic_output_port<N>::element_type() const {
  return node_->output_element_type(index_);
}

template <typename N>
const core::partial_shape& basic_output_port<N>::partial_shape() const {
  return node_->output_partial_shape(index_);
}

template <typename N>
const core::static_shape& basic_output_port<N>::static_shape() const {
  return node_->output_static_shape(index_);
}

template <typename N>
std::conditional_t<std::is_const_v<N>, const tensor_descriptor&, tensor_descriptor&>
basic_output_port<N>::descriptor() const {
  // The reference does not keep the descriptor alive: once set_descriptor has installed another
  // one, it stays valid only while some shared pointer, such as one from descriptor_shared(),
  // still owns the old one.
  return *node_->output_entries().at(index_).descriptor;
}

template <typename N>
std::shared_ptr<tensor_descriptor> basic_output_port<N>::descriptor_shared() const {
  return node_->output_entries().at(index_).descriptor;
}

template <typename N>
const tensor_name_set& basic_output_port<N>::names() const {
  return descriptor().names();
}

template <typename N>
std::string basic_output_port<N>::any_name() const {
  return descriptor().any_name();
}

template <typename N>
std::conditional_t<std::is_const_v<N>, const core::property_map&, core::property_map&>
basic_output_port<N>::attributes() const {
  return descriptor().attributes();
}

template <typename N>
std::set<basic_input_port<N>> basic_output_port<N>::target_inputs() const {
  std::set<input_port_type> targets;
  for (input_entry* reader : node_->output_entries().at(index_).readers) {
    targets.insert(input_port_type(reader->owner, reader->index));
  }
  return targets;
}

// Clang 14 instantiates the graph edits for the read-only form too (below), whatever their
// constraints: their bodies compile only for mutable nodes.
template <typename N>
void basic_output_port<N>::replace_uses(const basic_output_port& replacement) const
    requires(!std::is_const_v<N>) {
  if constexpr (!std::is_const_v<N>) {
    // target_inputs() builds a separate set, so re-pointing inputs inside the loop cannot disturb
    // the iteration.
    for (const input_port_type& input : target_inputs()) {
      // A replacement that itself reads this output has to keep that input. When node B is
      // inserted behind A, B reads A and the other readers move to B; moving B's own input too
      // would make B read itself.
      if (input.node() != replacement.node()) input.set_source(replacement);
    }
    tensor_descriptor& source = *node_->output_entries().at(index_).descriptor;
    tensor_descriptor& target = *replacement.node()->output_entries().at(replacement.index()).descriptor;
    target.add_names(source.names());
    // The replacement is listed among the sources as well, so its own attributes take part in the
    // merge.
    copy_output_runtime_attributes({*this, replacement}, {replacement});
  }
}

template <typename N>
void basic_output_port<N>::remove_target_input(const input_port_type& input) const
    requires(!std::is_const_v<N>) {
  if constexpr (!std::is_const_v<N>) {
    output_entry& output = node_->output_entries().at(index_);
    output.remove_reader(&input.node()->input_entries().at(input.index()));
  }
}

template <typename N>
void basic_output_port<N>::set_names(const tensor_name_set& names) const requires(!std::is_const_v<N>) {
  if constexpr (!std::is_const_v<N>) descriptor().set_names(names);
}

template <typename N>
void basic_output_port<N>::set_descriptor(std::shared_ptr<tensor_descriptor> descriptor) const
    requires(!std::is_const_v<N>) {
  if constexpr (!std::is_const_v<N>) node_->output_entries().at(index_).descriptor = std::move(descriptor);
}

template <typename N>
bool basic_output_port<N>::output_port_less(const basic_output_port& a, const basic_output_port& b) {
  // Two empty ports also take this branch, since their null pointers are equal. After it at most
  // one node can be null, and the next line puts that port first, so instance numbers are read
  // from two real nodes.
  if (a.node_ == b.node_) return a.index_ < b.index_;
  if (a.node_ == nullptr || b.node_ == nullptr) return a.node_ == nullptr;
  return a.node_->instance_number() < b.node_->instance_number();
}

// The member bodies are in this file and the header declares these two instances extern, so other
// sources link against the code produced here.
template class basic_output_port<node_base>;
template class basic_output_port<const node_base>;

std::ostream& output_port_print(std::ostream& out, const const_output_port& port) {
  port.node()->write_description(out, 0);
  out << print_index_text << port.index() << print_type_text;
  core::element_type_print(out, port.element_type());
  core::partial_shape_print(out, port.partial_shape());
  return out;
}

core::tensor_handle tensor_handle_from_port(const const_output_port& port,
                                            const core::allocator_handle& allocator) {
  const core::partial_shape& shape = port.partial_shape();
  const core::static_shape lengths =
      core::partial_shape_is_static(shape) ? core::partial_shape_to_lengths(shape) : core::static_shape{0};
  return core::tensor_handle_allocate(port.element_type(), lengths, allocator);
}

output_port_list outputs_of_each_node(const std::vector<std::shared_ptr<node_base>>& nodes) {
  output_port_list ports;
  ports.reserve(nodes.size());
  // A null node gives an empty port, so port i still belongs to node i.
  for (const auto& node : nodes) ports.push_back(output_port::from_node(node));
  return ports;
}

std::vector<std::shared_ptr<node_base>> nodes_of_outputs(const output_port_list& ports) {
  std::vector<std::shared_ptr<node_base>> nodes;
  nodes.reserve(ports.size());
  for (const output_port& port : ports) nodes.push_back(port.node_shared());
  return nodes;
}

std::vector<std::shared_ptr<node_base>> result_nodes_for_outputs(const output_port_list& ports) {
  std::vector<std::shared_ptr<node_base>> results;
  results.reserve(ports.size());
  for (const output_port& port : ports) {
    // A port on a result node is passed through as that node, so outputs that are already results
    // get no second result behind them.
    if (port.node() != nullptr && port.node()->node_type_info().is_castable(result_node::type_info())) {
      results.push_back(port.node_shared());
    } else {
      results.push_back(make_result_node(port));
    }
  }
  return results;
}

}  // namespace inferium::graph
