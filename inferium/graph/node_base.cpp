/*
 * Keeps a graph node's edges, outputs, names and order flags consistent while the graph is edited.
 * Data edges run from an input entry to an output entry of the source node, which lists its
 * readers; type and shape live in the source output's descriptor, so input queries read through
 * the edge. Control edges own the dependency but list the dependent by raw pointer, so edits and
 * destruction must update both ends. Edits also forget recorded bound walk declines and lower
 * order flags. The order flags and the generated name are guarded, since const calls and
 * registrations may come from several threads.
 */
#include "inferium/graph/node_base.hpp"

#include <algorithm>
#include <sstream>

#include "inferium/graph/bound_walk_declines.hpp"
#include "inferium/graph/input_entry_ops.hpp"

namespace inferium::graph {

namespace {

// fetch_add returns the value before the increment, so the first node gets
// first_node_instance_number itself. Copies draw a new number too, which keeps their generated
// names distinct from the original's.
std::atomic<std::uint64_t> node_counter{first_node_instance_number};

// Condition texts of the accessor failures.
constexpr const char* input_index_condition = "input index below input count";
constexpr const char* input_source_condition = "input source index below input count";
constexpr const char* output_index_condition = "output index below output count";
constexpr const char* single_output_condition = "node has exactly one output";
constexpr const char* output_count_condition = "output count does not shrink";
// Messages shared by the index failures: open text, index, close text.
constexpr const char* index_message_open = "index ";
constexpr const char* index_message_close = " is out of range";
constexpr const char* port_index_message = "port index is out of range";
constexpr const char* single_output_message = "the node does not have exactly one output";
constexpr const char* single_output_shape_message = "a single output is required";
constexpr const char* output_count_message_open = "cannot shrink the output count from ";
constexpr const char* output_count_message_middle = " to ";
constexpr const char* unconnected_message = "input is not connected";
constexpr const char* entry_limit_condition = "index below the entry limit";
constexpr const char* entry_limit_message = "entry index beyond the limit of a node: ";
constexpr const char* empty_port_message = "cannot connect to an empty port";
constexpr const char* empty_dependency_message = "control dependency is null";
// Description texts.
constexpr const char* description_version_separator = "::";
constexpr const char* description_name_separator = " ";
constexpr const char* description_open = "(";
constexpr const char* description_middle = ") -> (";
constexpr const char* description_close = ")";
constexpr const char* description_item_separator = ", ";
// Context line of node check failures.
constexpr const char* context_open = "Node ";
constexpr const char* context_middle = " named '";
// Input-shape message of check_failure_with_input.
constexpr const char* input_shapes_open = "Input shapes: (";
constexpr const char* input_shapes_separator = ", ";
constexpr const char* input_shapes_close = "): ";
// Input-count check of clone_on_inputs.
constexpr const char* input_count_condition = "given inputs match the input count";
constexpr const char* input_count_open = "expected ";
constexpr const char* input_count_middle = " input";
constexpr const char* input_count_plural = "s";
constexpr const char* input_count_close = ", got ";
// Unsupported operation.
constexpr const char* unsupported_condition = "operation supported";
constexpr const char* unsupported_message = "this node class does not support the operation";

// Does not return, so accessors may index right after the call. The reported file and line are
// this helper's own; the condition text tells which kind of index failed. Index 3 reads "index 3
// is out of range".
[[noreturn]] void raise_index_failure(const char* condition, std::uint64_t i) {
  core::throw_check_failure(__FILE__, __LINE__, condition, core::empty_error_context,
                            core::message_parts(index_message_open, i, index_message_close));
}

// Port accessors fail with a general error that carries neither the index nor a condition, unlike
// the check failure of the other accessors.
[[noreturn]] void raise_port_index_failure() {
  core::throw_general_error(__FILE__, __LINE__, port_index_message);
}

// Removes at most one match and does nothing when the value is absent, so callers may use it
// without first checking that the edge exists.
template <typename T>
void erase_first(std::vector<T>& list, const T& value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

}  // namespace

// Construction and destruction.

node_base::node_base() : instance_number_(node_counter.fetch_add(1)) {}

// Delegating first gives the node its instance number, and it also means the object counts as
// constructed: if connecting an input throws, the destructor runs and unlinks the inputs already
// connected.
node_base::node_base(const output_port_list& inputs, std::uint64_t output_count) : node_base() {
  set_input_sources(inputs);
  set_output_count(output_count);
}

// The copy reads from the same outputs (its entries are registered as their readers), keeps the
// same control dependencies and is listed among their dependents, so that its destruction can
// unlist it. No node depends on the copy, so its dependents list starts empty.
node_base::node_base(const node_base& other)
    : std::enable_shared_from_this<node_base>(),
      control_dependencies_(other.control_dependencies_),
      instance_number_(node_counter.fetch_add(1)),
      given_name_(other.given_name_),
      attributes_(other.attributes_) {
  for (const node_ptr& d : control_dependencies_) d->control_dependents_.push_back(this);
  for (const input_entry& source : other.inputs_) {
    // Unconnected inputs get an entry as well, so that positions in the copy match those of the
    // original.
    input_entry& entry = inputs_.emplace_back(this, source.index);
    if (source.connected()) {
      entry.set_source_node(source.source_node);
      entry.source_output = source.source_output;
      // The output is given the address of the copy's own entry; the original's entry stays
      // registered beside it, so both nodes count as readers.
      source.source_output->add_reader(&entry);
    }
  }
}

// Flags are lowered while the node's lists are still whole, then the inputs are released through a
// local work list instead of by member destruction, which would recurse once for each node of a
// long chain.
node_base::~node_base() {
  drop_bound_walk_decline(this);
  clear_order_flags();
  node_list work;
  release_exclusive_inputs(*this, work, true);
}

// Cuts the node's edges and queues the sources that only it kept alive. The top call then drains
// the queue in a loop, while nested calls only add to it, so call depth stays constant. For a
// chain a <- b <- c, destroying c queues b; taking b cuts its edge and queues a; b is destroyed
// with nothing left to release, then a.
void release_exclusive_inputs(node_base& node, node_list& work, bool top) {
  for (input_entry& entry : node.inputs_) {
    if (!entry.connected()) continue;
    // The entry's reference is the only one: the source dies with this node.
    if (entry.source_node.use_count() == 1) work.push_back(entry.source_node);
    // Unlinking follows the count test and the push, so a queued source survives it. A source read
    // through two inputs has count 2 at the first entry and is not queued; once that entry is
    // unlinked the second sees count 1 and queues it exactly once.
    entry.unlink();
  }
  // Control dependencies own their nodes too: the node leaves their dependents lists, and
  // dependencies only it keeps alive are queued the same way.
  for (node_ptr& d : node.control_dependencies_) {
    // The dependency is edited before it may be moved into the queue, because the move leaves d
    // null.
    erase_first(d->control_dependents_, &node);
    if (d.use_count() == 1) work.push_back(std::move(d));
  }
  // Drops the moved-from entries together with references to dependencies that others still own.
  node.control_dependencies_.clear();
  if (!top) return;
  while (!work.empty()) {
    node_ptr next = std::move(work.back());
    work.pop_back();
    release_exclusive_inputs(*next, work, false);
    // The node's edges are already cut, so its destructor starts with an empty work list of its
    // own and returns without going deeper.
    next.reset();
  }
}

// Default virtual behaviour.

bool node_base::visit_attributes(core::attribute_visitor& /*visitor*/) { return true; }

// The default declines: outputs stay untouched and false is returned. Node classes that can
// compute their result override it.
bool node_base::evaluate_on_host(tensor_list& /*outputs*/, const tensor_list& /*inputs*/) const {
  return false;
}

// The context is dropped, so a class that overrides only the shorter form is reached through both.
bool node_base::evaluate_on_host_with_context(tensor_list& outputs, const tensor_list& inputs,
                                              const core::property_map& /*context*/) const {
  return evaluate_on_host(outputs, inputs);
}

// The base bound and symbol evaluation and constant folding are defined with the constant nodes they need
// (node_default_behaviour.cpp).

// Names and description.

const std::string& node_base::given_name() const {
  // Emptiness is the sole test, so a node given an empty name is treated as unnamed.
  if (!given_name_.empty()) return given_name_;
  return generated_name();
}

// Built on first use, because the type name belongs to the finished class and is not settled
// during base construction. The guard lets threads ask at once; the text is not changed after it
// is built, so the returned reference stays good after the guard is released. Type name "Add" with
// instance number 7 gives "Add_7".
const std::string& node_base::generated_name() const {
  spin_flag_guard guard(name_flag_);
  if (generated_name_.empty()) generated_name_ = type_name() + "_" + std::to_string(instance_number_);
  return generated_name_;
}

std::string node_base::type_name() const { return node_type_info().name; }

// Depth works as a switch here: 0 stops after the name, while any other value adds the source
// ports and the output types. With version "v1", type "Add" and name "sum" the text begins
// "v1::Add sum (" and the outputs follow ") -> (". A null or empty version is left out together
// with its separator.
std::ostream& node_base::write_description(std::ostream& out, std::int32_t depth) const {
  const core::type_info_record& record = node_type_info();
  if (record.version != nullptr && record.version[0] != '\0') {
    out << record.version << description_version_separator;
  }
  out << record.name << description_name_separator << given_name();
  if (depth != 0) {
    out << description_open;
    // An empty first separator avoids a leading comma; it becomes ", " once an item is written.
    const char* separator = "";
    for (const const_output_port& source : input_sources()) {
      out << separator;
      output_port_print(out, source);
      separator = description_item_separator;
    }
    out << description_middle;
    separator = "";
    for (const output_entry& output : outputs_) {
      out << separator;
      core::element_type_print(out, output.element_type());
      core::partial_shape_print(out, output.partial_shape());
      separator = description_item_separator;
    }
    out << description_close;
  }
  return out;
}

std::ostream& node_describe(std::ostream& out, const node_base& node) {
  return node.write_description(out, 1);
}

// The name appears twice, once within the description and once in quotes: "Node Add sum (...) ->
// (...) named 'sum'" for an unversioned type.
std::string node_base::context_text() const {
  std::ostringstream out;
  out << context_open;
  write_description(out, 1);
  out << context_middle << given_name() << "'";
  return out.str();
}

// Inputs.

core::element_type node_base::input_element_type(std::uint64_t i) const {
  return input_descriptor(i).element_type();
}

const core::partial_shape& node_base::input_partial_shape(std::uint64_t i) const {
  return input_descriptor(i).partial_shape();
}

const core::static_shape& node_base::input_static_shape(std::uint64_t i) const {
  if (i >= inputs_.size()) raise_index_failure(input_index_condition, i);
  INFERIUM_CHECK(inputs_[i].connected(), unconnected_message);
  return inputs_[i].static_shape();
}

// Returns the descriptor of the source's output, not a copy, so a type or shape set on the source
// shows here at once. The connection is tested after the index because gaps in the input list are
// filled with unconnected entries that have no source output to read.
const tensor_descriptor& node_base::input_descriptor(std::uint64_t i) const {
  if (i >= inputs_.size()) raise_index_failure(input_index_condition, i);
  INFERIUM_CHECK(inputs_[i].connected(), unconnected_message);
  return *inputs_[i].source_output->descriptor;
}

// Unlike the descriptor accessors this does not require a connection: an unconnected input gives
// null. No reference is taken, so the pointer is good only while something else keeps the source
// alive.
node_base* node_base::input_source_node_ptr(std::uint64_t i) const {
  if (i >= inputs_.size()) raise_index_failure(input_source_condition, i);
  return inputs_[i].source_node.get();
}

node_ptr node_base::input_source_node(std::uint64_t i) const {
  if (i >= inputs_.size()) raise_index_failure(input_source_condition, i);
  return inputs_[i].source_node;
}

const_output_port node_base::input_source(std::uint64_t i) const {
  if (i >= inputs_.size()) raise_port_index_failure();
  return input_port_b(i).source();
}

graph::input_port node_base::input_port(std::uint64_t i) {
  if (i >= inputs_.size()) raise_port_index_failure();
  return graph::input_port(this, i);
}

const_input_port node_base::input_port_b(std::uint64_t i) const {
  if (i >= inputs_.size()) raise_port_index_failure();
  return const_input_port(this, i);
}

const_output_port_list node_base::input_sources() const {
  const_output_port_list sources;
  sources.reserve(inputs_.size());
  for (std::uint64_t i = 0; i < inputs_.size(); ++i) sources.push_back(input_source(i));
  return sources;
}

std::vector<graph::input_port> node_base::input_ports() {
  std::vector<graph::input_port> ports;
  for (std::uint64_t i = 0; i < inputs_.size(); ++i) ports.emplace_back(this, i);
  return ports;
}

std::vector<const_input_port> node_base::input_ports_b() const {
  std::vector<const_input_port> ports;
  for (std::uint64_t i = 0; i < inputs_.size(); ++i) ports.emplace_back(this, i);
  return ports;
}

void node_base::set_input_flag_a(std::uint64_t i, bool value) {
  if (i >= inputs_.size()) raise_index_failure(input_index_condition, i);
  inputs_[i].flag_a = value;
}

void node_base::set_input_flag_b(std::uint64_t i, bool value) {
  if (i >= inputs_.size()) raise_index_failure(input_index_condition, i);
  inputs_[i].flag_b = value;
}

namespace {
// Growing loops create each entry up to the requested index, so the limit is tested before them; a
// wild index then fails instead of filling memory. Being an index, i equal to the limit is already
// refused.
void check_entry_limit(std::uint64_t i) {
  if (i >= node_entry_limit) {
    core::throw_check_failure(__FILE__, __LINE__, entry_limit_condition, core::empty_error_context,
                              core::message_parts(entry_limit_message, i));
  }
}
}  // namespace

// Asking for index 2 on an empty list creates unconnected entries 0, 1 and 2 and returns the last.
// An existing entry is returned as it is.
input_entry& node_base::input_entry_for_write(std::uint64_t i) {
  check_entry_limit(i);
  while (inputs_.size() <= i) graph::input_entry_construct_unconnected(inputs_, this, inputs_.size());
  return inputs_[i];
}

// Stops at the first dynamic shape. An unconnected input reached before one raises, since the
// shape is read through the source; a node without inputs gives false.
bool node_base::has_dynamic_input() const {
  for (std::uint64_t i = 0; i < inputs_.size(); ++i) {
    if (!core::partial_shape_is_static(input_partial_shape(i))) return true;
  }
  return false;
}

// Outputs.

core::element_type node_base::output_element_type(std::uint64_t i) const {
  return output_descriptor(i).element_type();
}

const core::partial_shape& node_base::output_partial_shape(std::uint64_t i) const {
  return output_descriptor(i).partial_shape();
}

const core::static_shape& node_base::output_static_shape(std::uint64_t i) const {
  if (i >= outputs_.size()) raise_index_failure(output_index_condition, i);
  return outputs_[i].static_shape();
}

tensor_descriptor& node_base::output_descriptor(std::uint64_t i) {
  if (i >= outputs_.size()) raise_index_failure(output_index_condition, i);
  return *outputs_[i].descriptor;
}

const tensor_descriptor& node_base::output_descriptor(std::uint64_t i) const {
  if (i >= outputs_.size()) raise_index_failure(output_index_condition, i);
  return *outputs_[i].descriptor;
}

// Index 0 is accepted even when the node has no outputs yet, since connecting to the port creates
// the output through add_output. Without outputs, index 1 raises; with two outputs, 0 and 1 pass.
graph::output_port node_base::output_port(std::uint64_t i) {
  if (i != 0 && i >= outputs_.size()) raise_port_index_failure();
  return graph::output_port::from_weak(this, i);
}

const_output_port node_base::output_port_read_only(std::uint64_t i) const {
  if (i != 0 && i >= outputs_.size()) raise_port_index_failure();
  return const_output_port::from_weak(this, i);
}

graph::output_port node_base::default_output_port() { return output_port(default_output_index()); }

const_output_port node_base::default_output_port_read_only() const {
  return output_port_read_only(default_output_index());
}

output_port_list node_base::output_ports() {
  output_port_list ports;
  for (std::uint64_t i = 0; i < outputs_.size(); ++i) ports.push_back(output_port(i));
  return ports;
}

const_output_port_list node_base::output_ports_b() const {
  const_output_port_list ports;
  for (std::uint64_t i = 0; i < outputs_.size(); ++i) ports.push_back(output_port_read_only(i));
  return ports;
}

core::element_type node_base::single_output_element_type() const {
  if (outputs_.size() != 1) core::throw_general_error(__FILE__, __LINE__, single_output_message);
  return outputs_[0].element_type();
}

// Fails with the node's description in the message, whereas the element type accessor above raises
// a general error with only the fixed text.
const core::static_shape& node_base::single_output_static_shape() const {
  if (outputs_.size() != 1) {
    check_failure_with_node(__FILE__, __LINE__, single_output_condition, *this, single_output_shape_message);
  }
  return outputs_[0].static_shape();
}

// Ports are rebuilt from the owner and index held in each reader entry. The set orders them by
// port comparison, so the order in which readers registered is lost.
std::set<graph::input_port> node_base::output_target_inputs(std::uint64_t i) const {
  std::set<graph::input_port> targets;
  for (input_entry* reader : outputs_.at(i).readers)
    targets.insert(graph::input_port(reader->owner, reader->index));
  return targets;
}

// Existing outputs keep their descriptors; only missing ones are made. With one output, asking for
// index 3 adds outputs 1, 2 and 3.
output_entry& node_base::add_output(std::uint64_t i) {
  if (i >= outputs_.size()) check_entry_limit(i);
  while (outputs_.size() <= i) {
    // New outputs start with a placeholder element type and a dynamic shape, which stand until
    // set_output_type replaces them.
    auto descriptor = std::make_shared<tensor_descriptor>(initial_output_element_type,
                                                          core::partial_shape_make_dynamic(), this);
    outputs_.emplace_back(this, outputs_.size(), std::move(descriptor));
  }
  return outputs_[i];
}

// Outputs can only be added: going from 3 to 2 raises "cannot shrink the output count from 3 to
// 2", and asking for the present count changes nothing.
void node_base::set_output_count(std::uint64_t n) {
  if (n < outputs_.size()) {
    core::throw_check_failure(
        __FILE__, __LINE__, output_count_condition, core::empty_error_context,
        core::message_parts(output_count_message_open, outputs_.size(), output_count_message_middle, n));
  }
  // The test for zero keeps n - 1 from wrapping round to the largest 64-bit value.
  if (n > 0) add_output(n - 1);
}

void node_base::set_output_type(std::uint64_t i, core::element_type type, const core::partial_shape& shape) {
  add_output(i).descriptor->set_type_and_shape(type, shape);
}

// Connecting inputs.

void node_base::set_input_source(std::uint64_t i, const graph::output_port& port) {
  // The port and the entry limit are checked before anything is edited, so either failure leaves
  // the node's inputs as they were.
  INFERIUM_CHECK(port.node() != nullptr, empty_port_message);
  node_base& source = *port.node();
  if (i >= inputs_.size()) check_entry_limit(i);
  forget_bound_walk_declines(*this);
  // Creates the source's output when the port names one that does not exist yet, so that the edge
  // has an output entry to attach to.
  output_entry& output = source.add_output(port.index());
  // An existing position is redirected in place; a position past the end is appended below. With
  // one input present, connecting position 3 first adds unconnected entries 1 and 2.
  if (i < inputs_.size()) {
    graph::input_entry_set_source(inputs_[i], port.node_shared(), port.index());
    return;
  }
  while (inputs_.size() < i) graph::input_entry_construct_unconnected(inputs_, this, inputs_.size());
  graph::input_entry_construct(inputs_, this, i, &output);
}

void node_base::set_input_sources(const output_port_list& inputs) {
  forget_bound_walk_declines(*this);
  // With the old entries gone, each set_input_source call finds i equal to the list's size and
  // appends, and a shorter new list leaves no old inputs at its end.
  inputs_.clear();
  source_cache_.clear();
  for (std::uint64_t i = 0; i < inputs.size(); ++i) set_input_source(i, inputs[i]);
  // Lowered last, when the new edges are all in place.
  clear_order_flags();
}

// Control dependencies.

void node_base::add_control_dependency(const node_ptr& dependency) {
  INFERIUM_CHECK(dependency != nullptr, empty_dependency_message);
  // A dependency is listed once at most; adding it again leaves both lists alone and only lowers
  // its flags.
  if (std::find(control_dependencies_.begin(), control_dependencies_.end(), dependency) ==
      control_dependencies_.end()) {
    control_dependencies_.push_back(dependency);
    // The back link is a raw pointer, which avoids an ownership cycle; it is why a node must
    // unlist itself from its dependencies before it dies.
    auto& dependents = dependency->control_dependents_;
    if (std::find(dependents.begin(), dependents.end(), this) == dependents.end()) dependents.push_back(this);
    forget_bound_walk_declines(*this);
  }
  dependency->clear_order_flags();
}

// Adds to the node's own dependencies without replacing them, and works from a copy of the list so
// that edits cannot disturb the loop.
void node_base::add_control_dependencies_of(const node_base& other) {
  const node_list dependencies = other.control_dependencies_;
  for (const node_ptr& d : dependencies) add_control_dependency(d);
}

// Dependents of the other node come to depend on this one as well; their old edges remain. The
// node must already be owned by a shared pointer, because shared_from_this throws otherwise.
void node_base::add_control_dependents_of(const node_base& other) {
  const std::vector<node_base*> dependents = other.control_dependents_;
  for (node_base* x : dependents) x->add_control_dependency(shared_from_this());
}

void node_base::remove_control_dependency(const node_ptr& dependency) {
  // The caller's reference keeps the dependency alive while its list is edited.
  auto it = std::find(control_dependencies_.begin(), control_dependencies_.end(), dependency);
  // The argument must not refer to the element of this very list, since erasing would change or
  // destroy it before its use below.
  if (it != control_dependencies_.end()) control_dependencies_.erase(it);
  // A null argument skips this step, and one that was not listed finds nothing to erase; the
  // declines and flags are still reset in both cases.
  if (dependency) erase_first(dependency->control_dependents_, this);
  forget_bound_walk_declines(*this);
  clear_order_flags();
}

void node_base::clear_control_dependencies() {
  for (const node_ptr& d : control_dependencies_) erase_first(d->control_dependents_, this);
  // The references move to a local list that is released on return, so a dependency whose last
  // owner was this node dies only after the node's own list is empty and its flags are lowered.
  node_list released;
  released.swap(control_dependencies_);
  forget_bound_walk_declines(*this);
  clear_order_flags();
}

void node_base::clear_control_dependents() {
  // The dependents may be the node's only owners, so this reference keeps it alive through the
  // loop. Each removal also takes the front entry off control_dependents_, which is what ends the
  // loop.
  node_ptr keep = shared_from_this();
  while (!control_dependents_.empty()) control_dependents_.front()->remove_control_dependency(keep);
}

// Order flags.

void node_base::register_order_flag(const order_flag& flag) {
  // Registering the same flag repeatedly costs one atomic load and no lock. Comparing addresses
  // suffices because the list goes on holding the flag, so no other flag can take its address.
  if (last_order_flag_.load(std::memory_order_acquire) == flag.get()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(order_flags_.begin(), order_flags_.end(), flag) == order_flags_.end()) {
    order_flags_.push_back(flag);
  }
  // Stored only once the flag is in the list; the release pairs with the acquire above, so a
  // thread taking the short way out knows the flag is registered.
  last_order_flag_.store(flag.get(), std::memory_order_release);
}

// Flags are set to false but stay registered, so later edits lower them again. This locks mutex_,
// which is not recursive, so it must not be called with that mutex held.
void node_base::clear_order_flags() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const order_flag& flag : order_flags_) flag->store(false);
}

std::size_t node_base::held_order_flag_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_flags_.size();
}

// Validation and copying.

void node_base::revalidate() {
  // Stale values go first; invalidating after validation would discard any values that
  // validate_node had just stored.
  invalidate_output_values();
  validate_node();
}

void node_base::invalidate_output_values() {
  for (output_entry& output : outputs_) output.descriptor->invalidate_values();
}

void node_base::check_input_count(const output_port_list& inputs) const {
  if (inputs.size() == inputs_.size()) return;
  // The plural follows the node's own count: "expected 1 input, got 2", but "expected 2 inputs,
  // got 1".
  check_failure_with_node(
      __FILE__, __LINE__, input_count_condition, *this,
      core::message_parts(input_count_open, inputs_.size(), input_count_middle,
                          inputs_.size() == 1 ? "" : input_count_plural, input_count_close, inputs.size()));
}

node_ptr node_base::copy_with_new_inputs(const output_port_list& inputs) const {
  return copy_with_new_inputs_and_dependencies(inputs, control_dependencies_);
}

node_ptr node_base::copy_with_new_inputs_and_dependencies(const output_port_list& inputs,
                                                          const node_list& dependencies) const {
  node_ptr copy = clone_on_inputs(inputs);
  // Goes through add_control_dependency, so dependencies that the clone already carries are not
  // listed twice. The given ones are added to those and do not replace them.
  for (const node_ptr& d : dependencies) copy->add_control_dependency(d);
  for (std::uint64_t i = 0; i < outputs_.size(); ++i) {
    // The clone must have at least as many outputs as this node, or the index check raises. The
    // original keeps its names, so both nodes then carry them.
    copy->output_descriptor(i).set_names(outputs_[i].descriptor->names());
  }
  return copy;
}

// Failure helpers.

void check_failure_with_node(const char* source, int line, const char* condition, const node_base& node,
                             const std::string& message) {
  throw node_check_error(core::compose_error_text(source, line, condition, node.context_text(), message));
}

// Puts the shapes in front of the message and leaves the node context to check_failure_with_node.
// An empty shape list gives "Input shapes: (): " and then the message.
void check_failure_with_input(const char* source, int line, const char* condition, const node_base& node,
                              const std::vector<core::partial_shape>& input_shapes,
                              const std::string& message) {
  std::ostringstream text;
  text << input_shapes_open;
  for (std::size_t i = 0; i < input_shapes.size(); ++i) {
    if (i != 0) text << input_shapes_separator;
    core::partial_shape_print(text, input_shapes[i]);
  }
  text << input_shapes_close << message;
  check_failure_with_node(source, line, condition, node, text.str());
}

void node_unsupported_failure(const node_base& node) {
  check_failure_with_node(__FILE__, __LINE__, unsupported_condition, node, unsupported_message);
}

}  // namespace inferium::graph
