#pragma once
// The container of one graph: the results from which the graph is read back, the sinks, the
// parameters and the state variables, with runtime attributes and a cached dependency order of
// the nodes that is recomputed after edits.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"

namespace inferium::graph {

using result_list = std::vector<std::shared_ptr<result_node>>;
using sink_list = std::vector<std::shared_ptr<sink_node>>;
using parameter_list = std::vector<std::shared_ptr<graph_input_node>>;
using state_variable_list = std::vector<std::shared_ptr<state_variable>>;
using ordering_routine = std::function<node_list(node_list)>;

// FNV-1a over the eight bytes of a pointer.
struct INFERIUM_API pointer_hasher {
  std::size_t operator()(const void* p) const {
    return static_cast<std::size_t>(core::fnv1a_64(&p, sizeof(p)));
  }
};
struct INFERIUM_API text_hasher {
  std::size_t operator()(const std::string& text) const {
    return static_cast<std::size_t>(core::fnv1a_64(text));
  }
};

// Prefix of generated model names and the number of the first model of the process.
inline constexpr const char* model_name_prefix = "model_";
inline constexpr std::uint64_t first_model_number = 0;

class INFERIUM_API model : public std::enable_shared_from_this<model> {
 public:
  // Every form prepares the model: its order is computed and cached, and the parameters (and,
  // except for the last form, nothing about the states) are checked.
  static std::shared_ptr<model> construct_from_outputs(const node_list& outputs,
                                                       const parameter_list& parameters,
                                                       const std::string& name = {});
  static std::shared_ptr<model> construct_results_parameters(const result_list& results,
                                                             const parameter_list& parameters,
                                                             const std::string& name = {});
  static std::shared_ptr<model> construct(const result_list& results, const sink_list& sinks,
                                          const parameter_list& parameters, const std::string& name = {});
  static std::shared_ptr<model> construct_with_states(const result_list& results, const sink_list& sinks,
                                                      const parameter_list& parameters,
                                                      const state_variable_list& states,
                                                      const std::string& name = {});

  model(const model&) = delete;
  model& operator=(const model&) = delete;
  virtual ~model() = default;

  // Hands the parameter list and then the result list to the visitor; true.
  virtual bool visit_attributes(core::attribute_visitor& visitor);

  static const core::type_info_record& type_info();

  // Names.
  std::string name() const { return given_name_.empty() ? generated_name_ : given_name_; }
  const std::string& generated_name() const { return generated_name_; }

  // Lists (no lock).
  const result_list& results() const { return results_; }
  const sink_list& sinks() const { return sinks_; }
  const parameter_list& parameters() const { return parameters_; }
  const state_variable_list& state_variables() const { return state_variables_; }
  std::uint64_t result_count() const { return results_.size(); }
  output_port input(std::uint64_t i) const;
  output_port output(std::uint64_t i) const;
  output_port_list inputs() const;
  output_port_list outputs() const;
  const_output_port_list inputs_const() const;
  const_output_port_list outputs_const() const;
  std::int64_t parameter_index(const node_base* node) const;
  // Position among the results of the result that is, or reads, the port; result_count() if none.
  std::uint64_t result_for_output(const output_port& port) const;
  // Every node reached from the results, sinks and parameters, in traversal order (no cache).
  node_list nodes() const;
  bool is_dynamic() const;

  // Editing (no lock); each clears the order-valid flag last.
  void add_results(const result_list& results);
  void add_sinks(const sink_list& sinks);
  void add_parameters(const parameter_list& parameters);
  void remove_result(const node_base* node);
  void remove_sink(const node_base* node);
  void remove_parameter(const node_base* node);

  // Order and validation.
  node_list ordered_nodes();
  // One node of each type (by type record) among the ordered nodes, the order brought up to date
  // first; taken once for each order, so that a caller that only asks which kinds of node the
  // model holds reads no node while the order stands. None when the model changed meanwhile.
  std::optional<node_list> node_type_samples();
  void validate();
  void set_ordering_routine(ordering_routine routine) { ordering_routine_ = std::move(routine); }
  // Whether the cached order may be used.
  bool order_valid() const { return order_flag_ && order_flag_->load(); }
  const order_flag& order_valid_flag() const { return order_flag_; }

  core::property_map& attributes() { return attributes_; }
  const core::property_map& attributes() const { return attributes_; }
  std::shared_ptr<void>& keep_alive() { return keep_alive_; }
  // Held while the order is computed and while deferred attribute values are resolved.
  std::mutex& mutex() { return mutex_; }

 private:
  model(const result_list& results, const sink_list& sinks, const parameter_list& parameters,
        const state_variable_list& states, const std::string& name);
  void prepare(bool collect_states, bool collect_parameters);
  void clear_order_flag();

  std::shared_ptr<void> keep_alive_;
  std::string given_name_;
  std::string generated_name_;
  ordering_routine ordering_routine_;
  result_list results_;
  sink_list sinks_;
  parameter_list parameters_;
  state_variable_list state_variables_;
  core::property_map attributes_;
  std::vector<std::weak_ptr<node_base>> cached_order_;
  // The addresses of cached_order_'s nodes, in its order. They are only ever prefetched, never
  // read (the address of a node that has gone is harmless), so that handing out the cached order
  // asks for each node's reference counts ahead of taking them.
  std::vector<const node_base*> cached_addresses_;
  // node_type_samples() of the cached order, when type_samples_ready_.
  std::vector<std::weak_ptr<node_base>> type_samples_;
  bool type_samples_ready_ = false;
  std::unordered_map<std::string, output_port, text_hasher> port_name_cache_;
  std::unordered_map<std::string, node_ptr, text_hasher> node_name_cache_;
  order_flag order_flag_;
  std::mutex mutex_;
};

}  // namespace inferium::graph
