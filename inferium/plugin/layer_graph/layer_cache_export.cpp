/*
 * Turns a layer into a flat record of names and texts for the layer cache. The conversion works on
 * copies of the layer's node sets: it first completes them with the nodes at the layer's boundary,
 * then writes each set out as a sorted name list.
 */
#include "inferium/plugin/layer_graph/layer_cache_export.hpp"

#include <algorithm>

#include "inferium/core/errors.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/pointer_address_text.hpp"
#include "inferium/graph/node_class_tests.hpp"

namespace inferium::transformations {

namespace {

// Sorting makes the list independent of the iteration order of the set; nodes that share a name
// each keep their own element.
std::vector<std::string> sorted_names(const model_node_set& nodes) {
  std::vector<std::string> names;
  names.reserve(nodes.size());
  for (const model_node_ptr& n : nodes) names.push_back(n->given_name());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void collect_layer_boundary(model_node_set& entries, model_node_set& exits, model_node_set& members) {
  // Conversions are gathered apart because inserting them into the set being walked could disturb
  // the iteration, and would make the walk visit their producers too.
  model_node_set conversions;
  for (const model_node_ptr& member : members) {
    for (std::uint64_t i = 0; i < member->input_count(); ++i) {
      model_node_ptr producer = member->input_source_node(i);
      if (node_class_test_b(producer)) entries.insert(member);
      // A conversion that forms a layer of its own is skipped here as a layer node, so only
      // conversions outside the layers get further.
      if (is_layer_node(producer) || node_class_test_a(producer) || node_class_test_b(producer) ||
          node_class_test_c(producer)) {
        continue;
      }
      if (!ops::is_element_type_conversion_op(producer)) {
        INFERIUM_THROW("layer export: node ", member->given_name(), " reads ", producer->given_name(),
                       ", which belongs to no layer and is no conversion");
      }
      conversions.insert(producer);
    }
    for (std::uint64_t o = 0; o < member->output_count(); ++o) {
      for (const graph::input_port& reader : member->output_target_inputs(o)) {
        if (node_class_test_c(reader.node()->shared_from_this())) exits.insert(member);
      }
    }
  }
  members.insert(conversions.begin(), conversions.end());
}

layer_cache_record layer_record_to_cache_record(const layer_record& layer) {
  model_node_set entries = layer.entry_nodes();
  model_node_set exits = layer.exit_nodes();
  model_node_set members = layer.members();
  collect_layer_boundary(entries, exits, members);
  layer_cache_record record;
  record.input_op_names = sorted_names(entries);
  record.output_op_names = sorted_names(exits);
  record.layer_op_names = sorted_names(members);
  record.layer_value = exported_layer_value;
  // For a listed layer or one without a group the key stays empty.
  if (layer.group() != nullptr && !layer.is_listed()) record.group_key = pointer_address_text(layer.group());
  bool first = true;
  // Labels a and b give "a,b"; a layer without labels leaves the text empty.
  for (const std::string& label : layer.labels()) {
    if (!first) record.excluded_devices += exported_label_separator;
    record.excluded_devices += label;
    first = false;
  }
  record.kind = layer.name();
  return record;
}

}  // namespace inferium::transformations
