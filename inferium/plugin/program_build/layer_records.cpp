#include "inferium/plugin/program_build/layer_records.hpp"

#include <cctype>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/ops/framework/op_set.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/options/option_value.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/dump_selection.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/layer_cache_export.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/layer_grouping_driver.hpp"
#include "inferium/plugin/layer_graph/layer_merging_passes.hpp"
#include "inferium/plugin/layer_graph/single_layer_mode.hpp"

namespace inferium::plugin {

namespace {

// The text of an option as a string stream passes it on.
std::string through_stream(const std::string& text) {
  std::ostringstream out;
  out << text;
  return out.str();
}

std::vector<std::string> split_at_commas(const std::string& text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = text.find(',', begin);
    if (comma == std::string::npos) {
      pieces.push_back(text.substr(begin));
      return pieces;
    }
    pieces.push_back(text.substr(begin, comma - begin));
    begin = comma + 1;
  }
}

std::vector<transformations::layer_ptr> layers_in_order(layer_graph& graph) {
  std::vector<transformations::layer_ptr> layers;
  for (const auto& vertex : transformations::graph_nodes_in_order(*graph.graph())) {
    layers.push_back(transformations::layer_of_vertex(*graph.graph(), vertex));
  }
  return layers;
}

// A type name compared without regard to letter case or '_' separators.
std::string type_name_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c != '_') key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return key;
}

// The type name under which the op sets register a rule's type: the lists write types as
// "MatMul" or "NonMaxSuppression", the sets register "matmul" and "non_max_suppression", and the
// layer passes compare the names exactly. A type no set registers is kept lower-cased.
std::string registered_type_name(const std::string& type) {
  const std::string wanted = type_name_key(type);
  for (const auto& entry : ops::op_set_getters()) {
    for (const core::type_info_record& record : entry.second().types()) {
      if (record.name != nullptr && type_name_key(record.name) == wanted) return record.name;
    }
  }
  std::string lowered = type;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

void resolve_op_rule_types(std::vector<debug_list_entry>& rules) {
  for (debug_list_entry& rule : rules) {
    if (rule.kind == debug_list_op_kind) rule.target = registered_type_name(rule.target);
  }
}

void hand_over(layer_build_state& state, layer_pass_parameters parameters) {
  resolve_op_rule_types(parameters.label_rules);
  resolve_op_rule_types(parameters.name_rules);
  state.graph->set_grouping_settings(parameters);
}

// A sequence is traced before and after, with its passes one level deeper.
template <typename Body>
void run_sequence(const char* name, Body&& body) {
  INFERIUM_TRACE(3, "layer pass sequence ", name);
  {
    trace_indent_guard indent;
    body();
  }
  INFERIUM_TRACE(3, "layer pass sequence ", name, " ", trace_section_end_text);
}

}  // namespace

const std::map<std::string, std::string>& layer_preset_table() {
  static const std::map<std::string, std::string> table{
      {std::string(layer_group_mode_words[5]), std::string(layer_preset_list_text)}};
  return table;
}

layer_group_mode read_layer_mode_option(const layer_build_state& state) {
  const std::string text = through_stream(get_layer_group_mode(state.options));
  for (int mode = 0; mode < 7; ++mode) {
    if (text == layer_group_mode_words[mode]) return static_cast<layer_group_mode>(mode);
  }
  constexpr layer_group_mode fallback = layer_group_mode::grouping;
  INFERIUM_TRACE(2, "unknown layer mode \"", text, "\": the default mode ",
                 layer_group_mode_words[static_cast<int>(fallback)], " is used");
  return fallback;
}

bool parse_debug_list_item(const std::string& item, debug_list_entry& entry) {
  const std::size_t colon = item.find(':');
  const std::size_t slash = item.find('/');
  if (colon == std::string::npos || slash == std::string::npos) {
    INFERIUM_TRACE(2, "debug list item \"", item, "\" is not of the form kind:first/second and is dropped");
    return false;
  }
  const std::string kind = item.substr(0, colon);
  if (kind == debug_list_op_word) {
    entry.kind = debug_list_op_kind;
  } else if (kind == debug_list_parameter_word) {
    entry.kind = debug_list_parameter_kind;
  } else {
    INFERIUM_TRACE(2, "unknown kind \"", kind, "\" of debug list item \"", item, "\": the item is dropped");
    return false;
  }
  if (slash < colon) {
    entry.target = item.substr(colon + 1);
    entry.value = item.substr(slash + 1);
  } else {
    entry.target = item.substr(colon + 1, slash - colon - 1);
    entry.value = item.substr(slash + 1);
  }
  return true;
}

bool make_debug_list_entry(const std::string& item, debug_list_entry& entry) {
  return parse_debug_list_item(item, entry) && !entry.target.empty() && !entry.value.empty();
}

std::vector<debug_list_entry> parse_debug_list_text(const std::string& text) {
  std::vector<debug_list_entry> entries;
  for (const auto& item : split_at_commas(text)) {
    debug_list_entry entry;
    if (make_debug_list_entry(item, entry)) entries.push_back(entry);
  }
  if (entries.empty()) {
    INFERIUM_TRACE(2, "the debug list \"", text, "\" gives no entries");
  } else {
    INFERIUM_TRACE(3, "debug list of ", entries.size(), " entries");
  }
  return entries;
}

std::vector<debug_list_entry> parse_debug_entry_list_option(const option_set& options) {
  const std::string text = through_stream(get_layer_list(options));
  if (text.empty()) return {};
  return parse_debug_list_text(text);
}

std::vector<debug_list_entry> parse_preset_entry_list(const std::string& text) {
  if (text.empty()) return {};
  const auto& presets = layer_preset_table();
  const auto preset = presets.find(text);
  return parse_debug_list_text(preset != presets.end() ? preset->second : text);
}

std::vector<std::string> split_name_list(const std::string& text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  for (auto& piece : split_at_commas(text)) {
    if (!piece.empty()) names.push_back(std::move(piece));
  }
  if (names.empty()) {
    INFERIUM_TRACE(2, "the name list \"", text, "\" gives no names");
  } else {
    INFERIUM_TRACE(3, "name list of ", names.size(), " names");
  }
  return names;
}

void layer_pass_sequence_1(layer_build_state& state) {
  run_sequence("of chain merges", [&] {
    auto& graph = *state.graph;
    transformations::repeat_while_node_count_changes(
        graph, [&] { transformations::merge_single_link_chains(graph); });
    transformations::repeat_while_node_count_changes(graph,
                                                     [&] { transformations::merge_into_consumer(graph); });
  });
}

// The grouping sequences of the layer grouping (each writes its own begin and end lines).
void layer_pass_sequence_2(layer_build_state& state) {
  transformations::grouping_with_name_clearing_sequence(*state.graph);
}

void layer_pass_sequence_3(layer_build_state& state) { transformations::grouping_sequence(*state.graph); }

layer_build_state build_layer_records(const std::shared_ptr<graph::model>& model, option_set& options) {
  INFERIUM_CHECK(model != nullptr, "layer records of no model");
  layer_build_state state{model, transformations::make_grouping_context(model), options};
  if (read_layer_mode_option(state) == layer_group_mode::whole_model) {
    INFERIUM_TRACE(3, "one layer for the whole model ", model->name());
    {
      trace_indent_guard indent;
      transformations::build_single_layer(*state.graph);
    }
    INFERIUM_TRACE(3, "one layer for the whole model ", trace_section_end_text);
    return state;
  }
  INFERIUM_TRACE(3, "initial layers of model ", model->name());
  transformations::build_layer_graph(*state.graph);

  layer_pass_parameters parameters;
  parameters.min_nodes = get_layer_group_target_nodes(options);
  if (parameters.min_nodes < min_first_layer_count) {
    INFERIUM_TRACE(2, "layer count ", parameters.min_nodes, " raised to ", min_first_layer_count);
    parameters.min_nodes = min_first_layer_count;
  }
  INFERIUM_TRACE(3, "target layer count ", parameters.min_nodes);
  parameters.min_repeats = get_layer_group_min_size(options);
  parameters.min_layer_size = get_layer_group_min_anchor_value(options);
  parameters.label_rules = parse_debug_entry_list_option(options);
  parameters.name_rules = parse_preset_entry_list(through_stream(get_layer_group_list(options)));
  parameters.listed_names = split_name_list(through_stream(get_layer_group_keep_list(options)));
  hand_over(state, parameters);

  const std::string preset_key(layer_group_mode_words[5]);
  switch (read_layer_mode_option(state)) {
    case layer_group_mode::initial_layers:
      INFERIUM_TRACE(3, "initial layers only");
      {
        trace_indent_guard indent;
        INFERIUM_TRACE(3, "no layer pass runs");
      }
      break;
    case layer_group_mode::chain_merges:
      layer_pass_sequence_1(state);
      break;
    case layer_group_mode::preset_groups:
      trace_debug_option_value<layer_group_list_option>(options);
      parameters.name_rules = parse_preset_entry_list(layer_preset_table().at(preset_key));
      hand_over(state, parameters);
      layer_pass_sequence_2(state);
      break;
    case layer_group_mode::preset_chunked:
      trace_debug_option_value<layer_group_list_option>(options);
      trace_debug_option_value<layer_group_keep_list_option>(options);
      parameters.name_rules = parse_preset_entry_list(layer_preset_table().at(preset_key));
      parameters.listed_names = split_name_list(std::string(chunking_kind_text));
      hand_over(state, parameters);
      layer_pass_sequence_3(state);
      break;
    case layer_group_mode::preset_reshape:
      trace_debug_option_value<layer_group_list_option>(options);
      option_set_apply_string_map(
          options, {{std::string(subgraph_reshape_option::key), bool_option_text(true)}}, option_mode::both);
      parameters.name_rules = parse_preset_entry_list(layer_preset_table().at(preset_key));
      hand_over(state, parameters);
      layer_pass_sequence_3(state);
      break;
    case layer_group_mode::grouping:
    default:
      layer_pass_sequence_3(state);
      break;
  }

  if (verbosity_level() >= 5) {
    INFERIUM_TRACE(5, "layers of model ", model->name());
    trace_indent_guard indent;
    for (const auto& layer : layers_in_order(*state.graph)) {
      INFERIUM_TRACE(5, layer->member_count(), " ops, ", layer->exit_nodes().size(), " output ops");
    }
  }
  INFERIUM_TRACE(3, "layer records of model ", model->name(), " ", trace_section_end_text);
  return state;
}

layer_cache make_layer_cache(const layer_build_state& state) {
  INFERIUM_TRACE(3, "layer cache of model ", state.model->name());
  trace_indent_guard indent;
  layer_cache cache;
  cache.total_value = 1.0f;
  for (const auto& layer : layers_in_order(*state.graph)) {
    cache.records.emplace_back(transformations::layer_record_to_cache_record(*layer));
  }
  std::map<std::string, layer_group_entry> groups;
  for (const auto& [key, names] : state.graph->group_names()) {
    trace_indent_guard group_indent;
    layer_group_entry entry;
    entry.op_groups.assign(names.begin(), names.end());
    INFERIUM_TRACE(3, "group of ", names.empty() ? 0 : names.front().size(), " instances and ", names.size(),
                   " name groups");
    groups.emplace(key, std::move(entry));
  }
  cache.groups = std::move(groups);
  const std::string path = get_layer_cache_output_path(state.options);
  if (!path.empty()) {
    write_layer_cache_xml(cache, path);
    INFERIUM_TRACE(3, "layer cache written to ", path);
  }
  INFERIUM_TRACE(3, "layer cache of ", cache.records.size(), " layers ", trace_section_end_text);
  return cache;
}

layer_cache compute_layer_records(const std::shared_ptr<graph::model>& model, option_set& options) {
  layer_cache cache;
  {
    const layer_build_state state = build_layer_records(model, options);
    cache = make_layer_cache(state);
  }
  return cache;
}

}  // namespace inferium::plugin
