/*
 * Finds which operations of a model a device can run by judging a rewritten copy and carrying the
 * verdicts back to the given model's names. query_supported_node_names clones and transforms the
 * model, fills a query_state with supported, unsupported, removed and fused names, and then erases
 * names that their neighbours no longer justify. For a ratio below 1 and a model with constant
 * data, partial_cut replaces the supported set with a candidate cut chosen by its boundary volume.
 * The closing loops must run after the cut, because each erasure depends on which neighbours are
 * still in the set.
 */
#include "inferium/dispatcher/supported_node_query.hpp"

#include <cstring>
#include <map>
#include <set>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/steps/model_xml_dump.hpp"

namespace inferium::dispatcher {

namespace {

using name_set = graph::node_name_set;
using graph::node_ptr;
using pair_counts = std::map<std::string, std::int32_t>;

bool is_constant(const graph::node_base& node) {
  return dynamic_cast<const graph::constant_node*>(&node) != nullptr;
}
bool is_graph_input(const graph::node_base& node) {
  return dynamic_cast<const graph::graph_input_node*>(&node) != nullptr;
}
bool is_graph_output(const graph::node_base& node) {
  return dynamic_cast<const graph::result_node*>(&node) != nullptr;
}
bool has_type_name(const graph::node_base& node, const char* name) {
  const char* own = node.node_type_info().name;
  return own != nullptr && std::strcmp(own, name) == 0;
}
const graph::state_access_interface* state_access(const graph::node_base& node) {
  return dynamic_cast<const graph::state_access_interface*>(&node);
}

// The static_cast is unchecked, so callers test is_constant first.
std::uint64_t constant_bytes(const graph::node_base& node) {
  const auto& constant = static_cast<const graph::constant_node&>(node);
  return constant.element_count() * core::element_type_byte_size(constant.single_output_element_type());
}

// Adds one per supported state access under its identifier: two surviving accesses to one state
// give 2, a lone one gives 1.
void count_pairs(const graph::node_list& ops, const name_set& supported, pair_counts& counts) {
  for (const node_ptr& op : ops) {
    if (supported.count(op->given_name()) == 0) continue;
    if (const auto* access = state_access(*op)) ++counts[access->state_access_identifier()];
  }
}

// The product of the static lengths (those of at least 1) of output 0; a dynamic rank, like a
// dynamic length, adds nothing.
std::uint64_t output_volume(const graph::node_base& node) {
  if (node.output_count() == 0) return 0;
  const core::partial_shape& shape = node.output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(shape)) return 0;
  std::uint64_t volume = 1;
  for (const core::dimension& dimension : core::partial_shape_dimensions(shape)) {
    if (!core::dimension_is_static(dimension)) continue;
    const std::int64_t length = core::dimension_length(dimension);
    // Shape {?, 3, 4} gives 12, {0, 5} gives 5, and a shape without dimensions keeps the initial
    // 1.
    if (length >= 1) volume *= static_cast<std::uint64_t>(length);
  }
  return volume;
}

// Working sets of one query, keyed by name. transformed_ops finds a rewritten node by its own
// name, while fused_names leads from a name recorded on a rewritten node to that node's own name.
// The predicate is borrowed from the caller and must be set before insert_if_supported is used.
struct query_state {
  name_set supported;
  name_set unsupported;
  name_set removed;
  std::map<std::string, node_ptr> transformed_ops;
  std::map<std::string, std::string> fused_names;
  const node_support_predicate* predicate = nullptr;

  void insert_if_supported(const node_ptr& node) { graph::collect_names_if(*predicate, supported, node); }
};

// Tries one split point per pass: walks the rewritten nodes in order, adds up constant bytes until
// the sum enters the window around the target, and drops what follows. Each candidate is then
// repaired against the given model and scored by the volume its border nodes produce. The stored
// candidate ends up in the state.
void partial_cut(query_state& state, const graph::node_list& ops, const std::shared_ptr<graph::model>& model,
                 std::uint64_t total, float ratio) {
  // With a total of 1000 and a ratio of 0.5 the target is 500, and the window runs from about 450
  // to about 550.
  const double target = static_cast<double>(static_cast<float>(static_cast<float>(total) * ratio));
  const double low = target * partial_cut_lower_factor;
  const double high = target * partial_cut_upper_factor;
  const name_set start_supported = state.supported;
  const name_set start_unsupported = state.unsupported;
  name_set best_supported;
  name_set best_unsupported;
  // Kept across passes, so that a constant already used as a split is passed over and the next
  // pass cuts further along.
  std::set<std::string> split_points;
  std::uint64_t best = 0;
  std::uint64_t last = 0;
  std::uint64_t iteration = 0;
  const graph::node_list model_ops = model->ordered_nodes();

  for (bool cancel = false; !cancel;) {
    ++iteration;
    pair_counts counts;
    std::uint64_t accumulated = 0;
    bool fits = false;
    bool cutting = false;
    bool removing = false;
    bool stopped = false;
    // Each pass starts again from the sets before the cut, since the previous pass has erased
    // names from them.
    state.supported = start_supported;
    state.unsupported = start_unsupported;

    for (const node_ptr& op : ops) {
      const std::string& name = op->given_name();
      if (state.supported.count(name) == 0) continue;
      if (const auto* access = state_access(*op)) ++counts[access->state_access_identifier()];
      const bool constant = is_constant(*op);
      bool cut_here = false;
      if (constant && !cutting) {
        accumulated += constant_bytes(*op);
        if (static_cast<double>(accumulated) <= high) {
          // Going over the window is tolerated only on the first pass and only after some constant
          // has fitted. A first constant that is too big by itself, or an overrun on a later pass,
          // ends the search.
          fits = true;
        } else if (!fits || iteration > 1) {
          stopped = true;
          break;
        }
        // Splitting waits until the state accesses seen so far are complete pairs, so that the
        // split does not fall between two accesses to one state.
        if (static_cast<double>(accumulated) >= low && split_points.count(name) == 0 &&
            graph::all_counts_two(counts)) {
          cutting = true;
          split_points.insert(name);
          // A split constant below the upper bound stays, and cutting starts with the node after
          // it; otherwise it is dropped itself. With a target of 100 and constants of 80 and 50,
          // the sum goes from 80 to 130, so the 50 is the split and is erased.
          if (static_cast<double>(accumulated) < high) continue;
        }
        cut_here = cutting;
        if (!cut_here) continue;
      } else {
        cut_here = cutting;
      }
      if (!cut_here) continue;
      if (constant) {
        state.supported.erase(name);
        // Other nodes after the split stay until the first constant is erased, because they may
        // depend only on data that was kept.
        removing = true;
      } else if (removing) {
        state.supported.erase(name);
        // Constants read by an erased node go too, even those placed before the split; the first
        // repair pass can bring back one that a supported node still reads.
        for (std::uint64_t i = 0; i < op->input_count(); ++i) {
          const graph::node_base* source = op->input_source_node_ptr(i);
          if (is_constant(*source)) state.supported.erase(source->given_name());
        }
      }
    }

    // Repair passes over the given model.
    for (const node_ptr& op : model_ops) {
      // A node outside the set that a supported node reads is offered to the predicate again, in
      // its rewritten form where one exists under that name.
      if (state.supported.count(op->given_name()) != 0) continue;
      if (graph::consumers_all_outside(state.supported, *op)) continue;
      auto transformed = state.transformed_ops.find(op->given_name());
      state.insert_if_supported(transformed != state.transformed_ops.end() ? transformed->second : op);
    }
    for (const node_ptr& op : model_ops) {
      if (state.supported.count(op->given_name()) != 0 &&
          graph::some_input_outside(state.supported, *op, false, true))
        state.supported.erase(op->given_name());
    }
    for (const node_ptr& op : model_ops) {
      if (is_constant(*op) && state.supported.count(op->given_name()) != 0 &&
          graph::consumers_all_outside(state.supported, *op))
        state.supported.erase(op->given_name());
    }
    // Removed names have no rewritten node of their own and stay only while a consumer does.
    // Erasing one can leave its source without consumers, hence the repetition until nothing
    // changes.
    for (bool changed = true; changed;) {
      changed = false;
      for (const node_ptr& op : model_ops) {
        const std::string& name = op->given_name();
        if (state.removed.count(name) != 0 && state.supported.count(name) != 0 &&
            graph::consumers_all_outside(state.supported, *op)) {
          state.supported.erase(name);
          state.removed.erase(name);
          changed = true;
        }
      }
    }
    // The same repetition for transposes and for names fused into a node that has itself left the
    // set: they go once no supported node reads them.
    for (bool changed = true; changed;) {
      changed = false;
      for (const node_ptr& op : model_ops) {
        const std::string& name = op->given_name();
        if (state.supported.count(name) == 0) continue;
        bool candidate = has_type_name(*op, fused_exempt_type_name);
        auto fused = state.fused_names.find(name);
        if (fused != state.fused_names.end() && state.supported.count(fused->second) == 0) candidate = true;
        if (candidate && graph::consumers_all_outside(state.supported, *op)) {
          state.supported.erase(name);
          changed = true;
        }
      }
    }

    // The pairs are counted afresh because the repairs may have added or erased state accesses; a
    // candidate with a split pair is not scored.
    pair_counts fresh;
    count_pairs(ops, state.supported, fresh);
    if (graph::all_counts_two(fresh)) {
      std::uint64_t boundary = 0;
      for (const node_ptr& op : model_ops) {
        if (state.supported.count(op->given_name()) == 0 || is_constant(*op) || is_graph_input(*op)) continue;
        // The score counts elements produced by the supported nodes on the border, not bytes and
        // not the values they read.
        if (has_unexempt_unsupported_source(state.supported, *op)) boundary += output_volume(*op);
      }
      // A stopped pass left its walk early, so its sets are not stored.
      if (!stopped && (best == 0 || boundary < best)) {
        best = boundary;
        best_supported = state.supported;
        best_unsupported = state.unsupported;
      }
    }
    // A pass that ends with the same running sum as the one before found no constant data further
    // on, and the search is over.
    cancel = stopped || accumulated == last;
    last = accumulated;
  }
  // When no pass was stored, both sets become empty and the query returns no names.
  state.supported = std::move(best_supported);
  state.unsupported = std::move(best_unsupported);
}

}  // namespace

bool has_unexempt_unsupported_source(const name_set& names, const graph::node_base& node) {
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::node_base* source = node.input_source_node_ptr(i);
    if (names.count(source->given_name()) == 0 && !has_type_name(*source, boundary_exempt_type_name))
      return true;
  }
  return false;
}

std::unordered_set<std::string> collect_removed_names(const graph::model& model,
                                                      const graph::model& transformed) {
  name_set present;
  for (const node_ptr& node : transformed.nodes())
    for (const std::string& name : graph::node_recorded_names(*node)) present.insert(name);
  name_set removed;
  for (const node_ptr& node : model.nodes())
    if (present.count(node->given_name()) == 0) removed.insert(node->given_name());
  return removed;
}

std::unordered_set<std::string> query_supported_node_names(const std::shared_ptr<graph::model>& model,
                                                           const model_transform& transform,
                                                           const node_support_predicate& predicate,
                                                           float ratio) {
  // Written as a negation so that a NaN ratio also gives the empty set.
  if (!(ratio > 0.0f)) return {};
  const bool partial = ratio < 1.0f;
  name_set model_names;
  // Needed at the end to filter out names that exist only in the transformed copy.
  for (const node_ptr& node : model->nodes()) model_names.insert(node->given_name());

  std::shared_ptr<graph::model> copy = graph::model_clone(*model);
  {
    transformations::step_sequence sequence;
    transformations::make_builtin_graph_step(sequence);
    transformations::run_step_sequence(sequence, copy);
  }
  transform(copy);
  const graph::node_list ops = copy->ordered_nodes();

  query_state state;
  state.predicate = &predicate;
  state.removed = collect_removed_names(*model, *copy);
  for (const node_ptr& op : ops) {
    const name_set names = graph::node_recorded_names(*op);
    const std::string& own = op->given_name();
    // One verdict covers all names recorded on a node: if b has absorbed a and is supported, both
    // a and b are, and fused_names maps a to b.
    for (const std::string& name : names)
      if (name != own) state.fused_names[name] = own;
    state.transformed_ops[own] = op;
    name_set& target = predicate(op) ? state.supported : state.unsupported;
    target.insert(names.begin(), names.end());
  }
  // Unsupported wins: a name recorded on two rewritten nodes, only one of them supported, leaves
  // the set.
  for (const std::string& name : state.unsupported) state.supported.erase(name);

  pair_counts counts;
  count_pairs(ops, state.supported, counts);
  if (!graph::all_counts_two(counts)) {
    for (const node_ptr& op : ops) {
      const auto* access = state_access(*op);
      if (access == nullptr) continue;
      // A count of 1 means that the other access to this state is not supported, so the remaining
      // one is withdrawn with all its recorded names.
      auto found = counts.find(access->state_access_identifier());
      if (found != counts.end() && found->second == 1) graph::remove_recorded_names(state.supported, *op);
    }
  }
  // Runs after the state accesses are withdrawn, since that can leave a constant without a
  // supported consumer.
  for (const node_ptr& op : ops) {
    if (is_constant(*op) && graph::consumers_all_outside(state.supported, *op))
      graph::remove_recorded_names(state.supported, *op);
  }
  std::uint64_t total = 0;
  for (const node_ptr& op : ops)
    if (is_constant(*op)) total += constant_bytes(*op);
  // Decided before the removed names are added, so that these alone do not start a cut.
  const bool cut = partial && total > 0 && !state.supported.empty();
  // Names that vanished in the rewriting have no verdict and count as supported until the steps
  // below find them without supported neighbours. partial_cut takes this enlarged set as its
  // start.
  state.supported.insert(state.removed.begin(), state.removed.end());
  if (cut) partial_cut(state, ops, model, total, ratio);

  name_set result;
  for (const std::string& name : state.supported)
    if (model_names.count(name) != 0) result.insert(name);

  for (const node_ptr& op : model->ordered_nodes()) {
    if (ops::is_element_type_conversion_op(op) && op->input_count() != 0) {
      const graph::node_base* source = op->input_source_node_ptr(0);
      // A conversion directly behind a graph input or constant stands or falls with its consumers,
      // and its source goes with it. The check on inputs below is skipped for it either way.
      if (is_graph_input(*source) || is_constant(*source)) {
        if (graph::consumers_all_outside(result, *op)) {
          result.erase(op->given_name());
          result.erase(source->given_name());
        }
        continue;
      }
    }
    // Stays true for a node that nothing reads, so such a node is also erased when an input lies
    // outside the result.
    bool only_outputs = true;
    for (std::uint64_t i = 0; i < op->output_count() && only_outputs; ++i) {
      for (const graph::input_port& reader : op->output_target_inputs(i))
        if (!is_graph_output(*reader.node())) only_outputs = false;
    }
    if (is_graph_output(*op)) only_outputs = true;
    if (only_outputs && graph::some_input_outside(result, *op, true, false)) result.erase(op->given_name());
  }
  // Graph inputs are judged by their consumers and graph outputs by their sources, after the loop
  // above has settled the nodes between them.
  for (const auto& parameter : model->parameters())
    if (graph::consumers_all_outside(result, *parameter)) result.erase(parameter->given_name());
  for (const auto& output : model->results())
    if (graph::some_input_outside(result, *output, false, false)) result.erase(output->given_name());
  return result;
}

}  // namespace inferium::dispatcher
