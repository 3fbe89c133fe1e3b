// The four grouping steps that open the first chain for every group key: ops fed by a graph input,
// conversions of inputs, layer weights and the remaining constants. Each selects nodes with its
// own predicate and groups them across the instance models by their consumers' representatives.

#include "inferium/plugin/program_build/instance_node_grouping.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/plugin/program_build/constant_key.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/group_name_lookup.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/transformations/framework/conversion_like_test.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::plugin {

namespace {

// (consumer name, input index) pairs, ordered by name, then index.
using consumer_signature = std::set<std::pair<std::string, std::uint64_t>>;
using signature_table = std::map<consumer_signature, std::string>;

// A constant of rank 1 with at most this many elements (or a scalar) is no layer weight.
constexpr std::uint64_t small_weight_limit = 10;

std::string describe(const graph::node_base& node) {
  std::ostringstream out;
  graph::node_describe(out, node);
  return out.str();
}

// Scans the list group by group, so the cost grows with the number of groups. The predicates below
// call it after their cheaper class tests.
bool named_in(const name_group_list& groups, const std::string& name) {
  return find_group_containing(groups, name) != nullptr;
}

// The readers of output 0; a node without outputs has none.
std::set<graph::input_port> readers_of(const std::shared_ptr<graph::node_base>& node) {
  if (node->output_count() == 0) return {};
  return node->output_port(0).target_inputs();
}

// Null for a node without inputs, which the predicates pass on to the class tests as it is.
graph::node_base* producer_of_input_0(const std::shared_ptr<graph::node_base>& node) {
  return node->input_count() == 0 ? nullptr : node->input_source_node_ptr(0);
}

// Runs one grouping step: title, lookup of the target list, the worker, closing line.
template <typename Body>
void run_grouping_step(program_build_context& context, const char* title, Body&& body) {
  INFERIUM_TRACE(4, title, " of ", context.model->name());
  trace_indent_guard indent;
  body();
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace

std::string node_key(const std::shared_ptr<graph::node_base>& node) {
  return graph::is_constant_node(node) ? constant_match_key(node) : node->given_name();
}

// One signature table serves all instance models, so the first node with a given set of mapped
// readers founds a group and later ones join it. Example: cvt_0 is read by mul_0 at input 0 and
// founds a group under {(mul_0, 0)}; in the next instance cvt_1 is read by mul_1 at input 0, mul_1
// stands for mul_0, the signatures are equal, and cvt_1 is mapped to cvt_0.
void group_matching_nodes(program_build_context& context, const std::string& key,
                          const grouping_predicate& predicate, name_group_list& target) {
  const program_group& group = context.groups.at(key);
  signature_table table;
  for (const auto& model : group.instance_models) {
    INFERIUM_CHECK(model != nullptr, "an instance model of group \"", key, "\" is missing");
    INFERIUM_TRACE(5, "instance ", model->name());
    trace_indent_guard indent;
    const auto nodes = model->ordered_nodes();
    std::unordered_set<const graph::node_base*> inside;
    inside.max_load_factor(1.0f);
    inside.rehash(8);
    for (const auto& node : nodes) inside.insert(node.get());
    for (const auto& node : nodes) {
      // Asked once for each node, at the moment the node is visited. The predicates look into
      // lists that this loop extends, so a key grouped a moment ago already counts as named for
      // the next node, and the answers cannot be collected beforehand.
      if (!predicate(node)) continue;
      INFERIUM_TRACE(5, "node ", describe(*node));
      const std::string k = node_key(node);
      consumer_signature raw;
      for (const auto& reader : readers_of(node)) {
        INFERIUM_TRACE(5, "read by ", reader.node()->given_name(), " input ", reader.index());
        // Only readers inside the instance enter the signature. An outside reader could make nodes
        // with the same role look different and need not have a representative.
        if (inside.count(reader.node()) != 0) {
          raw.emplace(reader.node()->given_name(), reader.index());
        } else {
          trace_indent_guard deeper;
          INFERIUM_TRACE(5, "the reader lies outside the instance");
        }
      }
      consumer_signature mapped;
      for (const auto& [name, index] : raw) {
        INFERIUM_TRACE(5, "reader name ", name);
        // Throws std::out_of_range for a reader without a representative. The ops that read the
        // selected nodes must therefore be in the name map already, which is why ops and
        // conversions are grouped before the constants they read.
        mapped.emplace(context.name_map.at(name), index);
      }
      // A node without readers inside the instance has the empty signature, so all such nodes of
      // one call end up in the same group.
      const auto found = table.find(mapped);
      if (found == table.end()) {
        INFERIUM_TRACE(5, "new group ", k);
        {
          trace_indent_guard deeper;
          for (const auto& [name, index] : mapped) INFERIUM_TRACE(5, name, " input ", index);
        }
        // The table keeps the founder's key instead of a pointer to its group, because the target
        // list grows during the walk and may move its elements. The founder is mapped to itself,
        // so a later lookup of its name also succeeds.
        table.emplace(mapped, k);
        context.name_map[k] = k;
        target.push_back(name_group{k});
        continue;
      }
      const std::string representative = found->second;
      // The founder was put into this list when its signature entered the table, so a miss means
      // that list and table no longer agree.
      name_group* joined = find_group_containing(target, representative);
      if (joined == nullptr) {
        INFERIUM_THROW("the representative ", representative, " of ", k, " in group \"", key,
                       "\" is in no name group of its list");
      }
      INFERIUM_TRACE(5, k, " joins the group of ", representative);
      {
        trace_indent_guard deeper;
        for (const auto& [name, index] : raw) INFERIUM_TRACE(5, "read by ", name, " input ", index);
        for (const auto& [name, index] : mapped) INFERIUM_TRACE(5, "stands for ", name, " input ", index);
      }
      joined->insert(k);
      context.name_map[k] = representative;
    }
  }
}

// Selects an op whose input 0 comes straight from a graph input and that no op group names yet,
// provided at least one of its readers is named. The new groups go into the same op list, so the
// conversion, weight and constant steps that follow see these ops as known.
void group_input_fed_ops(program_build_context& context, const std::string& key) {
  run_grouping_step(context, "grouping the input-fed ops", [&] {
    name_group_list& op_groups = context.layer_cache.groups.at(key).op_groups;
    const auto predicate = [&op_groups](const std::shared_ptr<graph::node_base>& node) {
      if (!transformations::node_class_test_t(node)) return false;
      if (named_in(op_groups, node->given_name())) return false;
      if (!graph::node_class_test_b(producer_of_input_0(node))) return false;
      for (const auto& reader : readers_of(node)) {
        if (named_in(op_groups, reader.node()->given_name())) return true;
      }
      return false;
    };
    group_matching_nodes(context, key, predicate, op_groups);
  });
}

// Also extends the op list, and must run before the weights are grouped: a weight read through a
// conversion is selected only if that conversion is named by then.
void group_input_conversions(program_build_context& context, const std::string& key) {
  run_grouping_step(context, "grouping the input conversions", [&] {
    name_group_list& op_groups = context.layer_cache.groups.at(key).op_groups;
    const auto predicate = [&op_groups](const std::shared_ptr<graph::node_base>& node) {
      if (!transformations::is_element_type_conversion_op(node.get())) return false;
      if (named_in(op_groups, node->given_name())) return false;
      const graph::node_base* producer = producer_of_input_0(node);
      if (!graph::node_class_test_a(producer) && !graph::node_class_test_b(producer)) return false;
      const auto readers = readers_of(node);
      // Readers are counted as input ports, so one op that reads the conversion at two inputs
      // counts as two and rules it out. The size test also keeps begin() away from an empty set.
      return readers.size() == 1 && named_in(op_groups, readers.begin()->node()->given_name());
    };
    group_matching_nodes(context, key, predicate, op_groups);
  });
}

// Takes constants with exactly one reading port, owned by a named op, and groups them in the
// weight list. The op list is only read here.
void group_layer_weights(program_build_context& context, const std::string& key) {
  run_grouping_step(context, "grouping the layer weights", [&] {
    name_group_list& weight_groups = context.layer_cache.groups.at(key).weight_groups;
    const name_group_list& op_groups = context.layer_cache.groups.at(key).op_groups;
    const auto predicate = [&](const std::shared_ptr<graph::node_base>& node) {
      if (!graph::is_constant_node(node)) return false;
      if (named_in(weight_groups, constant_match_key(node))) return false;
      const core::static_shape& shape = node->single_output_static_shape();
      // Shape {11} counts as large and {10} does not; a scalar never does, while rank 2 or more
      // always does, even {1, 1}.
      const bool large = shape.size() >= 2 || (shape.size() == 1 && shape[0] > small_weight_limit);
      if (!large) return false;
      const auto readers = readers_of(node);
      return readers.size() == 1 && named_in(op_groups, readers.begin()->node()->given_name());
    };
    group_matching_nodes(context, key, predicate, weight_groups);
  });
}

// Has no condition on shape or readers and does not consult the weight list, so a layer weight is
// grouped here too, in the constant list. All readers inside the instance must have
// representatives by now.
void group_constants(program_build_context& context, const std::string& key) {
  run_grouping_step(context, "grouping the constants", [&] {
    name_group_list& constant_groups = context.layer_cache.groups.at(key).constant_groups;
    const auto predicate = [&](const std::shared_ptr<graph::node_base>& node) {
      if (!graph::is_constant_node(node)) return false;
      const std::string constant_key = constant_match_key(node);
      if (!named_in(constant_groups, constant_key)) return true;
      // The predicate counts as a side effect, which relies on being asked once per node. Three
      // constants with one key that is new to the list add 2, since the first founds or joins a
      // group; if the list held the key before, they add 3.
      ++context.constant_repeat_counts[{key, constant_key}];
      return false;
    };
    group_matching_nodes(context, key, predicate, constant_groups);
  });
}

}  // namespace inferium::plugin
