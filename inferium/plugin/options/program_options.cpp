#include "inferium/plugin/options/program_options.hpp"

#include <stdexcept>

#include "inferium/core/text_utils.hpp"

namespace inferium::plugin {

bool is_program_option_key(std::string_view key) {
  return key.find(program_option_marker) != std::string_view::npos;
}

bool option_text_selects_id(std::uint64_t number, std::string_view text, std::uint64_t limit) {
  if (text.empty() || text == "NO") return false;
  if (text == "YES") return true;
  std::string rest(text);
  if (rest.size() >= selection_last_keyword.size()) {
    const std::size_t at = rest.find(selection_last_keyword);
    if (at != std::string::npos) {
      rest.erase(at, selection_last_keyword.size());
      if (limit != selection_no_limit && limit != 0 && number == limit - 1) return true;
    }
  }
  std::vector<std::string> pieces = core::split_string(rest, ',', false);
  // The piece after the last "," counts only when it is not empty.
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  for (const std::string& piece : pieces) {
    if (parse_uint64_text(piece) == number) return true;
  }
  return false;
}

std::map<std::uint64_t, std::string> parse_step_device_assignment(std::string_view text,
                                                                  std::uint64_t step_count) {
  std::map<std::uint64_t, std::string> pairs;
  if (text.empty()) return pairs;
  std::string rest(text);
  if (const std::size_t at = rest.find(selection_last_keyword); at != std::string::npos) {
    // The keyword names the last step, as it does in selection texts.
    rest.replace(at, selection_last_keyword.size(), std::to_string(step_count == 0 ? 0 : step_count - 1));
  }
  std::vector<std::string> pieces = core::split_string(rest, ',', false);
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  for (const std::string& piece : pieces) {
    const std::size_t colon = piece.find(':');
    INFERIUM_CHECK(colon != std::string::npos, "A step-device pair needs a ':' between step and device: '",
                   piece, "'");
    pairs[parse_uint64_text(piece.substr(0, colon))] = piece.substr(colon + 1);
  }
  return pairs;
}

void register_program_options(option_registry& registry) {
  register_option<compile_execution_graph_option>(registry);       // 34
  register_option<device_list_option>(registry);                   // 8
  register_option<step_device_assignment_option>(registry);        // 30
  register_option<layer_group_mode_option>(registry);              // 22
  register_option<layer_list_option>(registry);                    // 15
  register_option<layer_group_list_option>(registry);              // 17
  register_option<layer_group_keep_list_option>(registry);         // 21
  register_option<layer_group_target_nodes_option>(registry);      // 20
  register_option<layer_group_min_size_option>(registry);          // 18
  register_option<layer_group_min_anchor_value_option>(registry);  // 19
  register_option<layer_cache_output_path_option>(registry);       // 16
  register_option<layer_cache_input_path_option>(registry);        // 24
  register_option<build_chain_a_option>(registry);                 // 11
  register_option<build_chain_b_option>(registry);                 // 5
  register_option<final_pass_stage_two_option>(registry);          // 9
  register_option<final_pass_step_flag_option>(registry);          // 10
  register_option<branch_merge_axes_option>(registry);             // 25
  register_option<pre_build_sweep_option>(registry);               // 26
  register_option<subgraph_reshape_option>(registry);              // 27
  register_option<subgraph_reshape_value_option>(registry);        // 29
  register_option<named_input_hook_option>(registry);              // 28
  register_option<final_pass_first_sweep_option>(registry);        // 14
  register_option<pass_precision_option>(registry);                // 7
  register_option<f16_pass_variant_option>(registry);              // 6
  register_option<pre_build_stage_option>(registry);               // 13
  register_option<parallel_step_build_option>(registry);           // 23
  register_option<step_overlap_option>(registry);                  // 12
  register_option<alternate_network_option>(registry);             // 31
  register_option<shared_cache_key_option>(registry);              // 32
  register_option<device_name_override_option>(registry);          // 33
  register_option<step_device_config_option>(registry);            // 4
  register_option<reference_check_option>(registry);               // 1
  register_option<reference_tolerance_option>(registry);           // 3
  register_option<reference_device_option>(registry);              // 2
}

#define INFERIUM_GETTER(name, option) \
  decltype(option::default_value()) name(const option_set& set) { return get_typed_option<option>(set); }

INFERIUM_GETTER(get_reference_check, reference_check_option)
INFERIUM_GETTER(get_reference_device, reference_device_option)
INFERIUM_GETTER(get_reference_tolerance, reference_tolerance_option)
INFERIUM_GETTER(get_step_device_config, step_device_config_option)
INFERIUM_GETTER(get_build_chain_b, build_chain_b_option)
INFERIUM_GETTER(get_f16_pass_variant, f16_pass_variant_option)
INFERIUM_GETTER(get_pass_precision, pass_precision_option)
INFERIUM_GETTER(get_device_list, device_list_option)
INFERIUM_GETTER(get_final_pass_stage_two, final_pass_stage_two_option)
INFERIUM_GETTER(get_final_pass_step_flag, final_pass_step_flag_option)
INFERIUM_GETTER(get_build_chain_a, build_chain_a_option)
INFERIUM_GETTER(get_step_overlap, step_overlap_option)
INFERIUM_GETTER(get_pre_build_stage, pre_build_stage_option)
INFERIUM_GETTER(get_final_pass_first_sweep, final_pass_first_sweep_option)
INFERIUM_GETTER(get_layer_list, layer_list_option)
INFERIUM_GETTER(get_layer_cache_output_path, layer_cache_output_path_option)
INFERIUM_GETTER(get_layer_group_list, layer_group_list_option)
INFERIUM_GETTER(get_layer_group_min_size, layer_group_min_size_option)
INFERIUM_GETTER(get_layer_group_min_anchor_value, layer_group_min_anchor_value_option)
INFERIUM_GETTER(get_layer_group_target_nodes, layer_group_target_nodes_option)
INFERIUM_GETTER(get_layer_group_keep_list, layer_group_keep_list_option)
INFERIUM_GETTER(get_layer_group_mode, layer_group_mode_option)
INFERIUM_GETTER(get_parallel_step_build, parallel_step_build_option)
INFERIUM_GETTER(get_layer_cache_input_path, layer_cache_input_path_option)
INFERIUM_GETTER(get_branch_merge_axes, branch_merge_axes_option)
INFERIUM_GETTER(get_pre_build_sweep, pre_build_sweep_option)
INFERIUM_GETTER(get_subgraph_reshape, subgraph_reshape_option)
INFERIUM_GETTER(get_named_input_hook, named_input_hook_option)
INFERIUM_GETTER(get_subgraph_reshape_value, subgraph_reshape_value_option)
INFERIUM_GETTER(get_step_device_assignment, step_device_assignment_option)
INFERIUM_GETTER(get_alternate_network, alternate_network_option)
INFERIUM_GETTER(get_shared_cache_key, shared_cache_key_option)
INFERIUM_GETTER(get_device_name_override, device_name_override_option)
INFERIUM_GETTER(get_compile_execution_graph, compile_execution_graph_option)
INFERIUM_GETTER(get_dump_step_models, dump_step_models_option)
INFERIUM_GETTER(get_dump_compiled_step_models, dump_compiled_step_models_option)
INFERIUM_GETTER(get_dump_model_xml, dump_model_xml_option)
INFERIUM_GETTER(get_dump_step_tensors, dump_step_tensors_option)
INFERIUM_GETTER(get_dump_request_counter, dump_request_counter_option)

#undef INFERIUM_GETTER

}  // namespace inferium::plugin
