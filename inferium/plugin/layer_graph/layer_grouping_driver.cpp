/*
 * Runs the grouping passes in a fixed order over one shared context, repeating them while they
 * change the node count. The repeated-layer grouping is the core; two of the sequences put label
 * and name rules before it and a final merging after it, while the chain sequence only merges.
 */
#include "inferium/plugin/layer_graph/layer_grouping_driver.hpp"

#include "inferium/plugin/layer_graph/group_bookkeeping.hpp"
#include "inferium/plugin/layer_graph/group_sweeps.hpp"
#include "inferium/plugin/layer_graph/layer_merging_passes.hpp"
#include "inferium/plugin/layer_graph/marking_rules.hpp"
#include "inferium/plugin/layer_graph/repeated_group_selection.hpp"

namespace inferium::transformations {

namespace {

template <typename Steps>
void run_traced_sequence(const char* begin_text, Steps steps) {
  INFERIUM_TRACE(3, begin_text);
  // The guard lives until the function returns, so the end line is still traced within the
  // indented section.
  plugin::trace_indent_guard indent;
  steps();
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace

void run_layer_grouping(grouping_context& context, const std::function<void()>& action) {
  run_traced_sequence(layer_grouping_begin_text, [&] {
    group_layers_by_signature(context);
    // Three loops nest here. Producer merges run until the count settles, then one consumer merge
    // follows; if that round changed the count, the producer merges start again on the smaller
    // graph.
    repeat_while_node_count_changes(context, [&] {
      repeat_while_node_count_changes(context, [&] {
        repeat_while_node_count_changes(context, [&] { merge_groups_with_producers(context); });
        merge_groups_with_consumers(context);
        name_layers_from_neighbours(context);
        reopen_all_groups(context);
      });
      // The default action is empty, and calling an empty std::function throws. As the action runs
      // inside the outer loop, a change it makes to the count brings another cycle.
      if (action) action();
    });
    // Splitting and selecting run once, after the groups have stopped growing.
    split_groups_by_key(context);
    select_repeated_groups(context);
    INFERIUM_TRACE(3, node_count_trace_text, context.node_count());
  });
}

void chain_merging_sequence(grouping_context& context) {
  run_traced_sequence(chain_merging_begin_text, [&] {
    repeat_while_node_count_changes(context, [&] { merge_single_link_chains(context); });
    repeat_while_node_count_changes(context, [&] { merge_into_consumer(context); });
  });
}

void grouping_with_name_clearing_sequence(grouping_context& context) {
  run_traced_sequence(name_clearing_grouping_begin_text, [&] {
    apply_label_rules(context);
    apply_name_rules(context);
    run_layer_grouping(context, [&] { clear_matching_layer_names(context, shared_layer_name_text); });
    repeat_while_node_count_changes(context, [&] { merge_layers_until_stable(context); });
  });
}

void grouping_sequence(grouping_context& context) {
  run_traced_sequence(grouping_sequence_begin_text, [&] {
    apply_label_rules(context);
    apply_name_rules(context);
    run_layer_grouping(context);
    repeat_while_node_count_changes(context, [&] { merge_layers_until_stable(context); });
  });
}

}  // namespace inferium::transformations
