#pragma once
// The per-group steps of the two build chains and the pass-set runner that ends both. The driver
// runs them in a fixed order for every group key that `build_group_models` returns.

#include <string>

#include "inferium/plugin/program_build/program_build_context.hpp"

namespace inferium::plugin {

// First chain, in the order the driver runs them.
void group_input_fed_ops(program_build_context& context, const std::string& key);
void group_input_conversions(program_build_context& context, const std::string& key);
void group_layer_weights(program_build_context& context, const std::string& key);
void group_constants(program_build_context& context, const std::string& key);
void absorb_result_conversions(program_build_context& context, const std::string& key);
void check_group_coverage(program_build_context& context, const std::string& key);
void classify_group_constants(program_build_context& context, const std::string& key);
void match_instance_inputs(program_build_context& context, const std::string& key);
void match_instance_results(program_build_context& context, const std::string& key);
void translate_group_instances(program_build_context& context, const std::string& key);
void reshape_group_model(program_build_context& context, const std::string& key);
void rewrite_group_model(program_build_context& context, const std::string& key);

// Second chain.
void collect_small_constants(program_build_context& context, const std::string& key);
void collect_pattern_nodes(program_build_context& context, const std::string& key);
void translate_model_ops(program_build_context& context, program_group& group);

// Both chains end every group with the registered pass sets.
void run_program_pass_sets(program_build_context& context, const std::string& key);

}  // namespace inferium::plugin
