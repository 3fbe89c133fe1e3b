#pragma once
// The execution graph's program options: registered in a registry of the graph's own and set
// only through compile-configuration entries whose key contains the program-option marker.
// Five further names have getters but no descriptor, so they always read their defaults.

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "inferium/plugin/options/option_definition.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/options/option_value.hpp"

namespace inferium::plugin {

// Every program-option key contains this marker; compile-configuration entries whose key holds it
// go to the program options.
inline constexpr std::string_view program_option_marker = "NEXG";
static_assert(program_option_marker.size() == 4 && program_option_marker[0] == 'N');
bool is_program_option_key(std::string_view key);

// Selection texts: the keyword stands for the last number below the limit.
inline constexpr std::string_view selection_last_keyword = "last";
static_assert(selection_last_keyword.size() == 4 && selection_last_keyword[0] == 'l');
inline constexpr std::uint64_t selection_no_limit = std::numeric_limits<std::uint64_t>::max();
// "" and "NO" select nothing, "YES" everything; otherwise the keyword is cut once (and selects
// limit - 1 when a limit is given) and the rest is a ","-separated list of numbers. A piece that
// is empty (but the last) or holds no number raises std::invalid_argument.
bool option_text_selects_id(std::uint64_t number, std::string_view text, std::uint64_t limit);

// The step-to-device pairs of the step-device assignment text: the first keyword stands for the
// last step (step_count - 1); the text is cut at "," (a trailing empty piece ignored), each piece
// split at its first ":" into a step number (converted like a uint64 text) and a device name.
// Later pairs for a number replace earlier ones. A piece without ":" is a check failure; the
// empty text gives no pairs.
std::map<std::uint64_t, std::string> parse_step_device_assignment(std::string_view text,
                                                                  std::uint64_t step_count);

// Words of the layer-grouping mode option, for modes 0, 1, 2, 3, 4, 5 and 6.
inline constexpr std::string_view layer_group_mode_words[7] = {"NONE", "INIT",    "SIZE",   "REP",
                                                               "REG",  "SUBKIND", "RESHAPE"};
static_assert(layer_group_mode_words[0].size() == 4 && layer_group_mode_words[1].size() == 4 &&
              layer_group_mode_words[2].size() == 4 && layer_group_mode_words[5].size() == 7 &&
              layer_group_mode_words[6].size() == 7);

// The layer-grouping modes, numbered as the words above (each one's word in its comment). An
// unknown word selects `grouping`.
enum class layer_group_mode : int {
  whole_model = 0,     // NONE: one layer for the whole model, no grouping passes
  initial_layers = 1,  // INIT: the initial layers and no pass after them
  chain_merges = 2,    // SIZE: chain merges down to the target layer count
  grouping = 3,        // REP: the grouping sequence
  preset_groups = 4,   // REG: the grouping sequence with name clearing, over the preset list
  preset_chunked = 5,  // SUBKIND: the grouping sequence over the preset list, keeping chunked layers
  preset_reshape = 6,  // RESHAPE: the grouping sequence over the preset list, with subgraph reshape on
};

inline constexpr double reference_tolerance_default = 0.01;
inline constexpr std::string_view device_list_default = "ACC,GFX";
inline constexpr std::string_view layer_group_mode_default = "REP";
// The branch merge joins like multiplies along axis 0 (weights read transposed) or axis 2; the
// default selects axis 0, the layout of transposed weights.
inline constexpr std::string_view branch_merge_axes_default = "0";
static_assert(device_list_default.size() == 7 && layer_group_mode_default.size() == 3 &&
              branch_merge_axes_default.size() == 1);

// First group.
INFERIUM_OPTION(reference_check_option, "NEXG_REF_CHECK", 14, bool_option_kind, run_time, true, false);
INFERIUM_OPTION(reference_device_option, "NEXG_REF_DEVICE", 15, string_option_kind, run_time, true,
                std::string());
INFERIUM_OPTION(reference_tolerance_option, "NEXG_REF_TOLERA", 15, float64_option_kind, run_time, true,
                reference_tolerance_default);
INFERIUM_OPTION(step_device_config_option, "NEXG_STEP_CONF", 14, string_option_kind, compile_time, true,
                std::string());
INFERIUM_OPTION(build_chain_b_option, "NEXG_CH_B", 9, bool_option_kind, compile_time, true, false);
INFERIUM_OPTION(f16_pass_variant_option, "NEXG_F16_VARIANT", 16, bool_option_kind, compile_time, true, false);
INFERIUM_OPTION(pass_precision_option, "NEXG_PASS_PREC_", 15, string_option_kind, compile_time, true,
                std::string());
INFERIUM_OPTION(device_list_option, "NEXG_DEVICES", 12, string_option_kind, compile_time, true,
                std::string(device_list_default));
INFERIUM_OPTION(final_pass_stage_two_option, "NEXG_S2", 7, bool_option_kind, compile_time, true, false);
INFERIUM_OPTION(final_pass_step_flag_option, "NEXG_FP_FLAG", 12, bool_option_kind, compile_time, true, true);
INFERIUM_OPTION(build_chain_a_option, "NEXG_CH_A", 9, bool_option_kind, compile_time, true, false);
INFERIUM_OPTION(step_overlap_option, "NEXG_STEP_OVERLAP_", 18, bool_option_kind, run_time, true, false);
INFERIUM_OPTION(pre_build_stage_option, "NEXG_PRE_BUILD_STAGE", 20, bool_option_kind, compile_time, true,
                false);
INFERIUM_OPTION(final_pass_first_sweep_option, "NEXG_FP_SWEEP_ON", 16, bool_option_kind, compile_time, true,
                true);
INFERIUM_OPTION(layer_list_option, "NEXG_LAYER_LIST_A", 17, string_option_kind, compile_time, true,
                std::string());
INFERIUM_OPTION(layer_cache_output_path_option, "NEXG_LAYER_CACHE_OUT_", 21, string_option_kind, compile_time,
                true, std::string());
INFERIUM_OPTION(layer_group_list_option, "NEXG_LAYER_GROUPS__", 19, string_option_kind, compile_time, true,
                std::string());

// Second group.
INFERIUM_OPTION(layer_group_min_size_option, "NEXG_LAYER_GROUP_MIN_SZ", 23, uint64_option_kind, compile_time,
                true, 5);
INFERIUM_OPTION(layer_group_min_anchor_value_option, "NEXG_LAYER_GROUP_MIN_ANCHOR", 27, uint64_option_kind,
                compile_time, true, 10);
INFERIUM_OPTION(layer_group_target_nodes_option, "NEXG_LAYER_TARGET_NM", 20, uint64_option_kind, compile_time,
                true, 10);
INFERIUM_OPTION(layer_group_keep_list_option, "NEXG_LAYER_KEEP_LST", 19, string_option_kind, compile_time,
                true, std::string());
INFERIUM_OPTION(layer_group_mode_option, "NEXG_LAYER_GROUP_MDE", 20, string_option_kind, compile_time, true,
                std::string(layer_group_mode_default));
INFERIUM_OPTION(parallel_step_build_option, "NEXG_PARALLEL_BUILD_S", 21, bool_option_kind, compile_time, true,
                false);
INFERIUM_OPTION(layer_cache_input_path_option, "NEXG_LCIN", 9, string_option_kind, compile_time, true,
                std::string());
INFERIUM_OPTION(branch_merge_axes_option, "NEXG_BMA", 8, string_option_kind, compile_time, true,
                std::string(branch_merge_axes_default));
INFERIUM_OPTION(pre_build_sweep_option, "NEXG_PRE_SWEEP", 14, bool_option_kind, compile_time, true, false);
INFERIUM_OPTION(subgraph_reshape_option, "NEXG_SG_RESH", 12, bool_option_kind, compile_time, true, false);
INFERIUM_OPTION(named_input_hook_option, "NEXG_INPUT_HOOKS", 16, bool_option_kind, compile_time, true, true);
INFERIUM_OPTION(subgraph_reshape_value_option, "NEXG_SG_RESH_VAL_", 17, uint64_option_kind, compile_time,
                true, 128);
INFERIUM_OPTION(step_device_assignment_option, "NEXG_STEP_DEVICE_ASG", 20, string_option_kind, compile_time,
                true, std::string());
INFERIUM_OPTION(alternate_network_option, "NEXG_ALT_NETWORK_", 17, bool_option_kind, run_time, true, false);
INFERIUM_OPTION(shared_cache_key_option, "NEXG_SHARED_CACHE", 17, string_option_kind, compile_time, true,
                std::string());
INFERIUM_OPTION(device_name_override_option, "NEXG_DEVICE_NAME_OVERRD", 23, string_option_kind, compile_time,
                true, std::string());
INFERIUM_OPTION(compile_execution_graph_option, "NEXG_COMPILE", 12, bool_option_kind, compile_time, true,
                false);

// Names with a getter but no descriptor.
INFERIUM_OPTION(dump_step_models_option, "NEXG_DUMP_STEP", 14, string_option_kind, compile_time, true,
                std::string());
INFERIUM_OPTION(dump_compiled_step_models_option, "NEXG_DUMP_COMPILED_STP", 22, string_option_kind,
                compile_time, true, std::string());
INFERIUM_OPTION(dump_model_xml_option, "NEXG_DUMP_MODL", 14, bool_option_kind, compile_time, true, false);
INFERIUM_OPTION(dump_step_tensors_option, "NEXG_DUMP_TS", 12, string_option_kind, compile_time, true,
                std::string());
INFERIUM_OPTION(dump_request_counter_option, "NEXG_DUMP_REQ_CNTR", 18, bool_option_kind, compile_time, true,
                false);

// Registers the thirty-four program options on a fresh registry.
void register_program_options(option_registry& registry);

bool get_reference_check(const option_set& set);
std::string get_reference_device(const option_set& set);
double get_reference_tolerance(const option_set& set);
std::string get_step_device_config(const option_set& set);
bool get_build_chain_b(const option_set& set);
bool get_f16_pass_variant(const option_set& set);
std::string get_pass_precision(const option_set& set);
std::string get_device_list(const option_set& set);
bool get_final_pass_stage_two(const option_set& set);
bool get_final_pass_step_flag(const option_set& set);
bool get_build_chain_a(const option_set& set);
bool get_step_overlap(const option_set& set);
bool get_pre_build_stage(const option_set& set);
bool get_final_pass_first_sweep(const option_set& set);
std::string get_layer_list(const option_set& set);
std::string get_layer_cache_output_path(const option_set& set);
std::string get_layer_group_list(const option_set& set);
std::uint64_t get_layer_group_min_size(const option_set& set);
std::uint64_t get_layer_group_min_anchor_value(const option_set& set);
std::uint64_t get_layer_group_target_nodes(const option_set& set);
std::string get_layer_group_keep_list(const option_set& set);
std::string get_layer_group_mode(const option_set& set);
bool get_parallel_step_build(const option_set& set);
std::string get_layer_cache_input_path(const option_set& set);
std::string get_branch_merge_axes(const option_set& set);
bool get_pre_build_sweep(const option_set& set);
bool get_subgraph_reshape(const option_set& set);
bool get_named_input_hook(const option_set& set);
std::uint64_t get_subgraph_reshape_value(const option_set& set);
std::string get_step_device_assignment(const option_set& set);
bool get_alternate_network(const option_set& set);
std::string get_shared_cache_key(const option_set& set);
std::string get_device_name_override(const option_set& set);
bool get_compile_execution_graph(const option_set& set);
std::string get_dump_step_models(const option_set& set);
std::string get_dump_compiled_step_models(const option_set& set);
bool get_dump_model_xml(const option_set& set);
std::string get_dump_step_tensors(const option_set& set);
bool get_dump_request_counter(const option_set& set);

}  // namespace inferium::plugin
