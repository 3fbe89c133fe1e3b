/*
 * Holds a graph through its lists of results, sinks, parameters and state variables, and derives
 * node orders, lookups and checks from them. The factories run the constructor and then prepare,
 * which creates the order flag, computes a first order and either collects or checks the
 * parameters and states. The order is cached as weak entries and counts as current while the flag
 * is true; the members that edit the lists clear the flag, and the next ordered_nodes call
 * computes the order anew. The cached order and the type samples are used under one mutex, and
 * validate walks the same order to revalidate nodes and check the lists again.
 */
#include "inferium/graph/model.hpp"

#include <algorithm>
#include <sstream>

#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/model_order.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/model_list_adapters.hpp"
#include "inferium/graph/node_class_tests.hpp"

namespace inferium::graph {

namespace {

// One counter serves all models of the process; the atomic increment gives models built at the
// same time different numbers in their generated names.
std::atomic<std::uint64_t> model_counter{first_model_number};

constexpr const char* not_a_result_message = "a node whose record says result is not a result node";
constexpr const char* empty_parameter_message = "a parameter of the model is null";
constexpr const char* empty_result_message = "a result of the model is null";
constexpr const char* empty_sink_message = "a sink of the model is null";
constexpr const char* empty_state_message = "a state variable of the model is null";
constexpr const char* duplicate_parameter_open = "parameter ";
constexpr const char* duplicate_parameter_middle = " to add is already parameter ";
constexpr const char* parameters_attribute_name = "parameters";
constexpr const char* results_attribute_name = "results";
constexpr const char* duplicate_parameter_condition = "given parameter is new";
constexpr const char* unlisted_parameter_condition = "every graph input is a parameter";
constexpr const char* unlisted_parameter_message = "graph inputs that are not parameters of the model:\n";
constexpr const char* unlisted_state_condition = "every state variable is listed";
constexpr const char* unlisted_state_message = "state variables that the model does not list:\n";
constexpr const char* result_layout_condition = "result layout fits the output rank";
constexpr const char* result_layout_open = "the layout of ";
constexpr const char* result_layout_shape = " does not fit its shape ";
constexpr const char* result_layout_layout = ": ";
constexpr const char* unlisted_state_validation_message =
    "nodes use state variables missing from the model:\n";

template <typename List>
void check_no_empty_entry(const List& list, const char* message) {
  for (const auto& entry : list) INFERIUM_CHECK(entry != nullptr, message);
}

// Compares by address and drops each matching entry, keeping the order of the rest. A node that is
// not in the list leaves it unchanged.
template <typename List>
void remove_all(List& list, const node_base* node) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry.get() == node; }),
             list.end());
}

// The state access of a node whose state variable `listed` does not hold; null for a node that
// accesses no state or one that is listed.
const state_access_interface* unlisted_state_access(const node_base* node,
                                                    const state_variable_list& listed) {
  auto* access = dynamic_cast<const state_access_interface*>(node);
  if (access == nullptr) return nullptr;
  const std::shared_ptr<state_variable> variable = access->state_access_variable();
  // The search compares shared pointers, so a variable counts as listed only when the very same
  // object is in the list, not one with equal contents.
  return std::find(listed.begin(), listed.end(), variable) == listed.end() ? access : nullptr;
}

}  // namespace

// Only copies the lists. Nothing is checked and the order flag does not exist yet, so an object is
// ready for ordered_nodes only after prepare has run. The cast picks the one-argument overload of
// the ordering function; ordered_nodes later compares against that same pointer to recognize the
// default routine.
model::model(const result_list& results, const sink_list& sinks, const parameter_list& parameters,
             const state_variable_list& states, const std::string& name)
    : given_name_(name),
      generated_name_(model_name_prefix + std::to_string(model_counter.fetch_add(1))),
      ordering_routine_(static_cast<node_list (*)(node_list)>(topological_order_nodes)),
      results_(results),
      sinks_(sinks),
      parameters_(parameters),
      state_variables_(states),
      port_name_cache_(8),
      node_name_cache_(8) {
  port_name_cache_.max_load_factor(1.0f);
  node_name_cache_.max_load_factor(1.0f);
}

std::shared_ptr<model> model::construct_from_outputs(const node_list& outputs,
                                                     const parameter_list& parameters,
                                                     const std::string& name) {
  result_list results;
  for (const node_ptr& node : result_nodes_for_outputs(outputs_of_each_node(outputs))) {
    auto result = std::dynamic_pointer_cast<result_node>(node);
    // The checked cast keeps a null out of the result list. The path ends in construct with no
    // sinks, so state variables are collected from the graph while parameters must be given in
    // full.
    INFERIUM_CHECK(result != nullptr, not_a_result_message);
    results.push_back(std::move(result));
  }
  return construct_results_parameters(results, parameters, name);
}

std::shared_ptr<model> model::construct_results_parameters(const result_list& results,
                                                           const parameter_list& parameters,
                                                           const std::string& name) {
  return construct(results, {}, parameters, name);
}

std::shared_ptr<model> model::construct(const result_list& results, const sink_list& sinks,
                                        const parameter_list& parameters, const std::string& name) {
  std::shared_ptr<model> m(new model(results, sinks, parameters, {}, name));
  // States are gathered from the nodes, but a graph input missing from the given parameters is a
  // failure.
  m->prepare(true, false);
  return m;
}

std::shared_ptr<model> model::construct_with_states(const result_list& results, const sink_list& sinks,
                                                    const parameter_list& parameters,
                                                    const state_variable_list& states,
                                                    const std::string& name) {
  std::shared_ptr<model> m(new model(results, sinks, parameters, states, name));
  // Nothing is collected here: both the parameters and the state variables must already cover what
  // the graph uses.
  m->prepare(false, false);
  return m;
}

const core::type_info_record& model::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("model", graph_class_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

// For states and for parameters alike, either rebuilds the list from the ordered nodes or checks
// that the given list is complete. Null entries are refused first because the results, sinks and
// parameters become the roots of the ordering.
void model::prepare(bool collect_states, bool collect_parameters) {
  check_no_empty_entry(parameters_, empty_parameter_message);
  check_no_empty_entry(results_, empty_result_message);
  check_no_empty_entry(sinks_, empty_sink_message);
  check_no_empty_entry(state_variables_, empty_state_message);
  // Must come before ordered_nodes, which loads the flag without testing the pointer. It starts as
  // false, so that call computes an order instead of returning the empty cache.
  order_flag_ = std::make_shared<std::atomic<bool>>(false);
  const node_list order = ordered_nodes();

  if (collect_parameters) {
    // The rebuilt list follows the order of the nodes, so parameter positions come from the
    // ordering and not from the list that was passed in.
    parameters_.clear();
    for (const node_ptr& node : order) {
      if (auto input = std::dynamic_pointer_cast<graph_input_node>(node)) parameters_.push_back(input);
    }
  } else {
    // The descriptions are gathered over the whole graph before failing, so that one message names
    // all the unlisted inputs.
    std::ostringstream unlisted;
    for (const node_ptr& node : order) {
      if (graph::node_class_test_b(node) && parameter_index(node.get()) < 0) {
        node_describe(unlisted, *node) << '\n';
      }
    }
    const std::string lines = unlisted.str();
    if (!lines.empty()) {
      core::throw_check_failure(__FILE__, __LINE__, unlisted_parameter_condition, core::empty_error_context,
                                unlisted_parameter_message + lines);
    }
  }

  if (collect_states) {
    // The set decides whether a variable is new and the map keeps the owning pointer for its
    // address. Two nodes that access one variable therefore add it once.
    std::unordered_set<const state_variable*, pointer_hasher> seen(8);
    seen.max_load_factor(1.0f);
    std::unordered_map<const state_variable*, std::shared_ptr<state_variable>, pointer_hasher> by_address;
    for (const node_ptr& node : order) {
      if (auto* access = dynamic_cast<const state_access_interface*>(node.get())) {
        std::shared_ptr<state_variable> variable = access->state_access_variable();
        if (seen.insert(variable.get()).second) by_address.emplace(variable.get(), variable);
      }
    }
    state_variables_.clear();
    // The list takes the iteration order of the hash set, so the position of a collected variable
    // says nothing about where its nodes stand in the graph.
    for (const state_variable* address : seen) state_variables_.push_back(by_address[address]);
  } else {
    std::ostringstream unlisted;
    for (const node_ptr& node : order) {
      if (auto* access = unlisted_state_access(node.get(), state_variables_)) {
        unlisted << access->state_access_identifier() << '\n';
      }
    }
    const std::string lines = unlisted.str();
    if (!lines.empty()) {
      core::throw_check_failure(__FILE__, __LINE__, unlisted_state_condition, core::empty_error_context,
                                unlisted_state_message + lines);
    }
  }
}

bool model::visit_attributes(core::attribute_visitor& visitor) {
  visitor.begin_scope(parameters_attribute_name);
  // The adapter is built on the member list itself, not on a copy, so what a visitor stores
  // through it lands in the model.
  graph::parameters_attribute_adapter parameters(parameters_);
  visitor.on_other_adapter(visitor.qualified_name(), parameters);
  visitor.end_scope();
  visitor.begin_scope(results_attribute_name);
  graph::results_attribute_adapter results(results_);
  visitor.on_other_adapter(visitor.qualified_name(), results);
  visitor.end_scope();
  // The visitor may have stored new lists.
  clear_order_flag();
  return true;
}

// The pointer is null until prepare has run. Clearing leaves the cached entries in place: the next
// ordering uses their count as a size hint and compares its nodes with them.
void model::clear_order_flag() {
  if (order_flag_) order_flag_->store(false);
}

output_port model::input(std::uint64_t i) const { return output_port::from_node(parameters_.at(i)); }

output_port model::output(std::uint64_t i) const { return output_port::from_node(results_.at(i)); }

output_port_list model::inputs() const {
  output_port_list ports;
  for (const auto& p : parameters_) ports.push_back(output_port::from_node(p));
  return ports;
}

output_port_list model::outputs() const {
  output_port_list ports;
  for (const auto& r : results_) ports.push_back(output_port::from_node(r));
  return ports;
}

const_output_port_list model::inputs_const() const {
  const_output_port_list ports;
  for (const auto& p : parameters_) ports.push_back(const_output_port::from_node(p));
  return ports;
}

const_output_port_list model::outputs_const() const {
  const_output_port_list ports;
  for (const auto& r : results_) ports.push_back(const_output_port::from_node(r));
  return ports;
}

// A linear search by address; -1 means absent, which the checks for unlisted inputs test as a
// value below zero.
std::int64_t model::parameter_index(const node_base* node) const {
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    if (parameters_[i].get() == node) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// Answers two questions. For a port of a result node it gives that node's place in the list,
// whatever the port index is; for other ports it gives the first result that reads exactly that
// output. Not found is results_.size(), not -1: with three results, 3 means none, and when results
// 0 and 2 both read the port the answer is 0.
std::uint64_t model::result_for_output(const output_port& port) const {
  if (port.node() != nullptr && port.node()->node_type_info().is_castable(result_node::type_info())) {
    for (std::size_t i = 0; i < results_.size(); ++i) {
      if (results_[i].get() == port.node()) return i;
    }
    return results_.size();
  }
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const input_entry& entry = results_[i]->input_entries().at(0);
    // The connection is tested first because source_output is followed right after it.
    if (entry.connected() && entry.source_output->owner == port.node() &&
        entry.source_output->index == port.index()) {
      return i;
    }
  }
  return results_.size();
}

// Walks from the results, sinks and parameters on each call, without using the cached order or
// taking the mutex.
node_list model::nodes() const {
  node_list start;
  for (const auto& r : results_) start.push_back(r);
  for (const auto& s : sinks_) start.push_back(s);
  for (const auto& p : parameters_) start.push_back(p);
  node_list found;
  traverse_nodes(start, [&](const node_ptr& node) { found.push_back(node); });
  return found;
}

bool model::is_dynamic() const {
  for (const node_ptr& node : nodes()) {
    // A node without outputs is passed over before its shape is asked for; for the others output 0
    // decides.
    if (node->output_count() > 0 && !core::partial_shape_is_static(node->output_partial_shape(0)))
      return true;
  }
  return false;
}

void model::add_results(const result_list& results) {
  results_.insert(results_.end(), results.begin(), results.end());
  clear_order_flag();
}

void model::add_sinks(const sink_list& sinks) {
  sinks_.insert(sinks_.end(), sinks.begin(), sinks.end());
  for (const auto& sink : sinks) {
    // Each sink is tested against the list as it grows, so two new sinks that share an unlisted
    // variable add it once.
    if (auto* access = unlisted_state_access(sink.get(), state_variables_)) {
      state_variables_.push_back(access->state_access_variable());
    }
  }
  clear_order_flag();
}

// All comparisons come before the insertion, so a duplicate leaves the model as it was. The
// message gives both positions: adding {a, b} when b is already parameter 0 reports 1 for the
// given list and 0 for the model's.
void model::add_parameters(const parameter_list& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    for (std::size_t j = 0; j < parameters_.size(); ++j) {
      if (parameters[i] == parameters_[j]) {
        core::throw_check_failure(
            __FILE__, __LINE__, duplicate_parameter_condition, core::empty_error_context,
            core::message_parts(duplicate_parameter_open, i, duplicate_parameter_middle, j));
      }
    }
  }
  parameters_.insert(parameters_.end(), parameters.begin(), parameters.end());
  clear_order_flag();
}

void model::remove_result(const node_base* node) {
  remove_all(results_, node);
  clear_order_flag();
}

// The state variable that the sink accessed stays in state_variables_.
void model::remove_sink(const node_base* node) {
  remove_all(sinks_, node);
  clear_order_flag();
}

void model::remove_parameter(const node_base* node) {
  remove_all(parameters_, node);
  clear_order_flag();
}

namespace {
// How many nodes ahead the passes over an order ask for the nodes' lines.
constexpr std::size_t order_prefetch_distance = 16;

// Asks, to be written, for the line that holds a node's reference counts (a node made by
// make_shared keeps them just before itself) and for the node's first line.
inline void prefetch_node_counts(const node_base* node) {
  const char* at = reinterpret_cast<const char*>(node);
  // A prefetch is a hint and does not fault on an invalid address. That matters here because
  // cached_addresses_ holds raw addresses, which can outlive their nodes.
  __builtin_prefetch(at - 16, 1);
  __builtin_prefetch(at, 1);
}
}  // namespace

// Returns the nodes in order, held by strong pointers. With the flag true it locks the cached weak
// entries; otherwise it runs the ordering routine, brings the cache into line with the result and
// sets the flag. The mutex is held throughout, so a caller must not already hold it.
node_list model::ordered_nodes() {
  std::lock_guard<std::mutex> lock(mutex_);
  node_list order;
  if (order_flag_->load()) {
    const std::size_t count = cached_order_.size();
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // The test keeps the look-ahead inside the list: with 20 entries, only i = 0 to 3 ask ahead,
      // for entries 16 to 19.
      if (i + order_prefetch_distance < count)
        prefetch_node_counts(cached_addresses_[i + order_prefetch_distance]);
      // The cache does not keep nodes alive, so an entry whose node is gone is left out and the
      // result can be shorter than the cache.
      if (node_ptr node = cached_order_[i].lock()) order.push_back(std::move(node));
    }
    return order;
  }
  node_list roots;
  roots.reserve(results_.size() + sinks_.size() + parameters_.size());
  for (const auto& r : results_) roots.push_back(r);
  for (const auto& s : sinks_) roots.push_back(s);
  for (const auto& p : parameters_) roots.push_back(p);
  // The default routine sizes its storage from the last order of this model.
  const auto* routine = ordering_routine_.target<node_list (*)(node_list)>();
  // target gives null when the stored callable is not a plain function pointer of this type, so a
  // custom routine takes the other branch and gets the roots alone.
  if (routine != nullptr && *routine == static_cast<node_list (*)(node_list)>(topological_order_nodes)) {
    order = topological_order_nodes(std::move(roots), cached_order_.size());
  } else {
    order = ordering_routine_(std::move(roots));
  }
  // A node that holds the same place as in the last order already holds this model's flag (a
  // flag is never dropped while its node lives, and the weak entry keeps the node's control
  // block, so the same owner is the same node): its entry and its flag stay as they are, and the
  // pass reads no node. Only the other places are rewritten and registered.
  const std::size_t kept = std::min(order.size(), cached_order_.size());
  // Asking nodes ahead for the line that holds the node's reference counts and its last order
  // flag keeps this pass from waiting on memory for every node of a large model.
  const auto prefetch_ahead = [&](std::size_t i) {
    if (i + order_prefetch_distance < order.size())
      prefetch_node_counts(order[i + order_prefetch_distance].get());
  };
  for (std::size_t i = 0; i < kept; ++i) {
    const node_ptr& node = order[i];
    std::weak_ptr<node_base>& entry = cached_order_[i];
    // When neither owner comes before the other, both share one control block, which is learned
    // without locking the weak entry. If the last order was A, B, C and the new one is A, C, place
    // 0 is skipped, place 1 is rewritten to C and the old third entry is cut off by the resize.
    if (!entry.owner_before(node) && !node.owner_before(entry)) continue;
    prefetch_ahead(i);
    // Registered first: an entry in place always holds the flag.
    node->register_order_flag(order_flag_);
    entry = node;
    cached_addresses_[i] = node.get();
  }
  // Both lists are cut to the shared length before the new tail is appended, so that index i names
  // the same node in each of them.
  cached_order_.resize(kept);
  cached_addresses_.resize(kept);
  cached_order_.reserve(order.size());
  cached_addresses_.reserve(order.size());
  for (std::size_t i = kept; i < order.size(); ++i) {
    prefetch_ahead(i);
    const node_ptr& node = order[i];
    node->register_order_flag(order_flag_);
    cached_order_.emplace_back(node);
    cached_addresses_.push_back(node.get());
  }
  // The name caches and type samples were filled against the previous order and are dropped
  // together with it.
  port_name_cache_.clear();
  node_name_cache_.clear();
  type_samples_.clear();
  type_samples_ready_ = false;
  // Set last, after the entries are in place and registered. An exception before this point leaves
  // the flag false, and the next call computes the order again.
  order_flag_->store(true);
  return order;
}

// Returns one node for each distinct class record in the cached order: two nodes of one class
// followed by one of another give two samples, the first and the third node. The result is empty
// when the order was invalidated meanwhile or a sample is gone, so a caller must be ready to do
// without it.
std::optional<node_list> model::node_type_samples() {
  // Runs before the lock is taken because ordered_nodes locks the same mutex, which is not
  // recursive.
  if (!order_valid()) ordered_nodes();
  std::lock_guard<std::mutex> lock(mutex_);
  // The mutex was free between the two steps and clearing the flag does not take it, so the order
  // may have become stale again.
  if (!order_flag_->load()) return std::nullopt;
  if (!type_samples_ready_) {
    type_samples_.clear();
    // Records of one class are one object, so the last sample's record usually answers without a
    // comparison; records compare by content otherwise.
    std::vector<const core::type_info_record*> records;
    const std::size_t count = cached_order_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (i + order_prefetch_distance < count)
        prefetch_node_counts(cached_addresses_[i + order_prefetch_distance]);
      node_ptr node = cached_order_[i].lock();
      // A node that has gone since the order was made gives no sample.
      if (!node) continue;
      const core::type_info_record& record = node->node_type_info();
      bool seen = false;
      // Searches from the newest record back, since neighbours in the order may well share a
      // class; the address comparison comes first and spares the comparison by content.
      for (auto it = records.rbegin(); it != records.rend() && !seen; ++it)
        seen = *it == &record || core::type_info_record_equal(**it, record);
      if (seen) continue;
      records.push_back(&record);
      type_samples_.emplace_back(node);
    }
    type_samples_ready_ = true;
  }
  node_list samples;
  samples.reserve(type_samples_.size());
  // Samples are kept as weak entries, so each one has to be locked again on every call.
  for (const std::weak_ptr<node_base>& sample : type_samples_) {
    node_ptr node = sample.lock();
    // A sample that went may have been the last of its kind or not: the next call takes them anew.
    if (!node) {
      type_samples_ready_ = false;
      return std::nullopt;
    }
    samples.push_back(std::move(node));
  }
  return samples;
}

// Revalidates all nodes and only then reports what the lists lack. Unlisted inputs are reported
// before unlisted states, so when both are present the message names the inputs alone.
void model::validate() {
  std::ostringstream unlisted_inputs;
  std::ostringstream unlisted_states;
  // The returned list lives until the loop ends, and its strong pointers keep the nodes alive
  // while they are revalidated.
  for (const node_ptr& node : ordered_nodes()) {
    node->revalidate();
    if (graph::node_class_test_b(node) && parameter_index(node.get()) < 0) {
      node_describe(unlisted_inputs, *node) << '\n';
    }
    if (auto* access = unlisted_state_access(node.get(), state_variables_)) {
      unlisted_states << access->state_access_identifier() << '\n';
    }
  }
  const std::string inputs_text = unlisted_inputs.str();
  if (!inputs_text.empty()) {
    core::throw_check_failure(__FILE__, __LINE__, unlisted_parameter_condition, core::empty_error_context,
                              unlisted_parameter_message + inputs_text);
  }
  const std::string states_text = unlisted_states.str();
  if (!states_text.empty()) {
    core::throw_check_failure(__FILE__, __LINE__, unlisted_state_condition, core::empty_error_context,
                              unlisted_state_validation_message + states_text);
  }
  // Comes after revalidation because shapes may have changed since a layout was stored, when
  // output_port_set_layout checked it against the shape of that time. A result without a stored
  // layout is checked with the default one.
  for (const auto& result : results_) {
    const output_port port = output_port::from_node(result);
    const core::layout layout = output_port_layout(port);
    if (!core::layout_fits_rank(layout, port.partial_shape())) {
      std::ostringstream message;
      stream_port_mismatch(message, result_layout_open, port, result_layout_shape, port.partial_shape(),
                           result_layout_layout, core::layout_to_text(layout));
      core::throw_check_failure(__FILE__, __LINE__, result_layout_condition, core::empty_error_context,
                                message.str());
    }
  }
}

}  // namespace inferium::graph
