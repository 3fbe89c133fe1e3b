#pragma once
// Base of every graph operation: identity (instance number, given and generated names), input
// and output entries with their connections, control dependencies, runtime attributes, the
// order-valid flags of the models that ordered the node, and the virtual interface that graph code
// calls on every node.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/input_port.hpp"
#include "inferium/graph/input_source_cache.hpp"
#include "inferium/graph/node_entries.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/pattern_matcher.hpp"
#include "inferium/graph/spin_flag.hpp"
#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::core {
class attribute_visitor;
}

namespace inferium::graph {

class node_base;
using node_ptr = std::shared_ptr<node_base>;
using node_list = std::vector<node_ptr>;
using tensor_list = std::vector<core::tensor_handle>;
using symbol_lists = std::vector<std::vector<core::symbol_ref>>;

// The order-valid flag of one model preparation, shared by the model and every node of its
// cached order.
using order_flag = std::shared_ptr<std::atomic<bool>>;

// A failed check of a node's validation; its context line describes the node.
class INFERIUM_API node_check_error : public core::general_error {
 public:
  explicit node_check_error(const std::string& text) : core::general_error(text) {}
};

// Element type of an output before the node's validation has set it.
inline constexpr core::element_type initial_output_element_type = core::element_type_dynamic;
// Highest number of inputs and of outputs a node may have: connecting past it is a check failure
// instead of an allocation that exhausts memory.
inline constexpr std::uint64_t node_entry_limit = std::uint64_t{1} << 20;
// Instance number of the first node of the process.
inline constexpr std::uint64_t first_node_instance_number = 0;

class INFERIUM_API node_base : public std::enable_shared_from_this<node_base> {
 public:
  node_base();
  // Connects the inputs in order, then creates `output_count` outputs.
  node_base(const output_port_list& inputs, std::uint64_t output_count);
  // A new identity over the same sources: see the definition.
  node_base(const node_base& other);
  node_base& operator=(const node_base&) = delete;
  virtual ~node_base();

  // Virtual interface.
  // Checks the inputs and sets every output's element type and partial shape.
  virtual void validate_node() = 0;
  // Hands every attribute to the visitor by name; a node without attributes hands nothing.
  virtual bool visit_attributes(core::attribute_visitor& visitor);
  // Host evaluation: true when the outputs were computed. Nothing is computed by default.
  virtual bool evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const;
  // Forwards to evaluate_on_host, ignoring the context.
  virtual bool evaluate_on_host_with_context(tensor_list& outputs, const tensor_list& inputs,
                                             const core::property_map& context) const;
  // Whether host evaluation handles this node with its element types. No node does by default;
  // the operations that evaluate on the host say so for the types they take.
  virtual bool has_evaluate() const { return false; }
  // Bounds, value symbols and constant folding of the outputs; nothing is known by default.
  virtual bool compute_lower_values(tensor_list& outputs) const;
  virtual bool compute_upper_values(tensor_list& outputs) const;
  virtual bool compute_value_symbols(symbol_lists& symbols) const;
  virtual bool can_fold_constants(const output_port_list& inputs) const;
  virtual bool fold_constants(output_port_list& outputs, const output_port_list& inputs);
  virtual const core::type_info_record& node_type_info() const = 0;
  // Forgets known output values, then validates.
  virtual void revalidate();
  virtual std::string type_name() const;
  virtual std::ostream& write_description(std::ostream& out, std::int32_t depth) const;
  virtual std::uint64_t default_output_index() const { return 0; }
  // A new node of the same class reading from the given outputs.
  virtual node_ptr clone_on_inputs(const output_port_list& inputs) const = 0;
  // Pattern matching with this node as the pattern: the value
  // test compares output indexes (and, for a strict matcher, types and shapes) and then matches
  // the node; the node test records the graph value, requires the graph node's class to be this
  // node's class or derived from it, and matches the inputs.
  virtual bool pattern_match_value(pattern_matcher& matcher, const graph::output_port& pattern_value,
                                   const graph::output_port& graph_value);
  virtual bool pattern_match_node(pattern_matcher& matcher, const graph::output_port& graph_value);

  // Identity and names.
  std::uint64_t instance_number() const { return instance_number_; }
  // The given name, or the generated one when none was given.
  const std::string& given_name() const;
  void set_given_name(const std::string& name) { given_name_ = name; }
  // Type name, "_" and the instance number; computed once, on the first request.
  const std::string& generated_name() const;
  // The text that node check failures put in their context line.
  std::string context_text() const;

  // Inputs.
  std::uint64_t input_count() const { return inputs_.size(); }
  core::element_type input_element_type(std::uint64_t i) const;
  const core::partial_shape& input_partial_shape(std::uint64_t i) const;
  const core::static_shape& input_static_shape(std::uint64_t i) const;
  const tensor_descriptor& input_descriptor(std::uint64_t i) const;
  node_base* input_source_node_ptr(std::uint64_t i) const;
  node_ptr input_source_node(std::uint64_t i) const;
  const_output_port input_source(std::uint64_t i) const;
  graph::input_port input_port(std::uint64_t i);
  const_input_port input_port_b(std::uint64_t i) const;
  const_output_port_list input_sources() const;
  std::vector<graph::input_port> input_ports();
  std::vector<const_input_port> input_ports_b() const;
  void set_input_flag_a(std::uint64_t i, bool value);
  void set_input_flag_b(std::uint64_t i, bool value);
  // Entry i; unconnected entries are appended first until it exists.
  input_entry& input_entry_for_write(std::uint64_t i);
  bool has_dynamic_input() const;
  input_entry_list& input_entries() { return inputs_; }
  const input_entry_list& input_entries() const { return inputs_; }
  // The source node of every input, as the input entries hold them (kept by the entries).
  const input_source_cache& cached_input_sources() const { return source_cache_; }

  // Outputs.
  std::uint64_t output_count() const { return outputs_.size(); }
  core::element_type output_element_type(std::uint64_t i) const;
  const core::partial_shape& output_partial_shape(std::uint64_t i) const;
  const core::static_shape& output_static_shape(std::uint64_t i) const;
  tensor_descriptor& output_descriptor(std::uint64_t i);
  const tensor_descriptor& output_descriptor(std::uint64_t i) const;
  graph::output_port output_port(std::uint64_t i);
  const_output_port output_port_read_only(std::uint64_t i) const;
  graph::output_port default_output_port();
  const_output_port default_output_port_read_only() const;
  output_port_list output_ports();
  const_output_port_list output_ports_b() const;
  core::element_type single_output_element_type() const;
  const core::static_shape& single_output_static_shape() const;
  std::set<graph::input_port> output_target_inputs(std::uint64_t i) const;
  // Entry i; outputs are appended first until it exists.
  output_entry& add_output(std::uint64_t i);
  // Appends outputs until there are n; a smaller n is a check failure.
  void set_output_count(std::uint64_t n);
  void set_output_type(std::uint64_t i, core::element_type type, const core::partial_shape& shape);
  output_entry_list& output_entries() { return outputs_; }
  const output_entry_list& output_entries() const { return outputs_; }

  // Connecting inputs.
  void set_input_source(std::uint64_t i, const graph::output_port& port);
  void set_input_sources(const output_port_list& inputs);

  // Control dependencies.
  const node_list& control_dependencies() const { return control_dependencies_; }
  const std::vector<node_base*>& control_dependents() const { return control_dependents_; }
  void add_control_dependency(const node_ptr& dependency);
  void add_control_dependencies_of(const node_base& other);
  void add_control_dependents_of(const node_base& other);
  void remove_control_dependency(const node_ptr& dependency);
  void clear_control_dependencies();
  void clear_control_dependents();

  // Order flags.
  void register_order_flag(const order_flag& flag);
  // Writes false into every held flag; no reference is dropped.
  void clear_order_flags();
  std::size_t held_order_flag_count() const;

  // Runtime attributes.
  core::property_map& attributes() { return attributes_; }
  const core::property_map& attributes() const { return attributes_; }

  // Validation and copying.
  void run_validation() { validate_node(); }
  void invalidate_output_values();
  // Check failure naming both counts when `inputs` does not have one entry per input.
  void check_input_count(const output_port_list& inputs) const;
  node_ptr copy_with_new_inputs(const output_port_list& inputs) const;
  node_ptr copy_with_new_inputs_and_dependencies(const output_port_list& inputs,
                                                 const node_list& dependencies) const;

  // The node as a shared pointer, through the weak self reference.
  node_ptr self() { return shared_from_this(); }
  std::shared_ptr<const node_base> self() const { return shared_from_this(); }

 private:
  friend void release_exclusive_inputs(node_base& node, node_list& work, bool top);
  friend struct input_entry;
  friend struct ordering_walk_access;

  // What an ordering walk reads of every node comes first, right after the weak self reference,
  // so that with the control block in front of the node the walk reads two or three cache lines
  // of it: its visit mark, the input sources and the control dependencies. The mark belongs to
  // the one walk at a time that holds the node-mark lease (see the ordering walk).
  std::uint64_t walk_mark_ = 0;
  input_source_cache source_cache_;
  node_list control_dependencies_;
  // The last registered order flag (see order_flags_).
  std::atomic<const std::atomic<bool>*> last_order_flag_{nullptr};
  input_entry_list inputs_;
  std::vector<node_base*> control_dependents_;
  std::uint64_t instance_number_;
  std::string given_name_;
  mutable std::string generated_name_;
  mutable spin_flag name_flag_{0};
  output_entry_list outputs_;
  core::property_map attributes_;
  // Every flag registered once, in registration order. The last one is also kept as a plain
  // address (last_order_flag_) so that a model re-ordering the node finds its own flag without
  // taking the lock: a flag is never dropped while the node lives, so its address cannot be reused
  // meanwhile.
  std::vector<order_flag> order_flags_;
  mutable std::mutex mutex_;
};

// `write_description` at depth 1.
INFERIUM_API std::ostream& node_describe(std::ostream& out, const node_base& node);
inline std::ostream& operator<<(std::ostream& out, const node_base& node) { return node_describe(out, node); }

// Unlinks the node's connected inputs, queueing every source that only the node kept alive;
// with `top` set, destroys the queued nodes one by one, so that a long chain is released with
// constant stack depth.
INFERIUM_API void release_exclusive_inputs(node_base& node, node_list& work, bool top);

// Failure helpers for node checks (never return).
[[noreturn]] INFERIUM_API void check_failure_with_node(const char* source, int line, const char* condition,
                                                       const node_base& node, const std::string& message);
[[noreturn]] INFERIUM_API void check_failure_with_input(const char* source, int line, const char* condition,
                                                        const node_base& node,
                                                        const std::vector<core::partial_shape>& input_shapes,
                                                        const std::string& message);
[[noreturn]] INFERIUM_API void node_unsupported_failure(const node_base& node);

// Node checks for validation code: the context line describes the node.
#define INFERIUM_NODE_CHECK(node, cond, ...)                                                    \
  do {                                                                                          \
    if (!(cond)) {                                                                              \
      ::inferium::graph::check_failure_with_node(__FILE__, __LINE__, #cond, (node),             \
                                                 ::inferium::core::message_parts(__VA_ARGS__)); \
    }                                                                                           \
  } while (false)

}  // namespace inferium::graph
