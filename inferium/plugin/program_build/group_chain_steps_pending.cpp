// Stand-ins for the group chain steps that are not written yet. Each raises a general error naming
// itself, so that a build that asks for a chain fails clearly instead of producing a program whose
// groups were never translated. A step's real definition replaces its line here.

#include "inferium/core/errors.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"

namespace inferium::plugin {

namespace {
[[noreturn]] void not_available(const char* step) {
  INFERIUM_THROW("the group chain step ", step, " is not available in this build");
}
}  // namespace

void group_input_fed_ops(program_build_context&, const std::string&) { not_available("group_input_fed_ops"); }
void group_input_conversions(program_build_context&, const std::string&) {
  not_available("group_input_conversions");
}
void group_layer_weights(program_build_context&, const std::string&) { not_available("group_layer_weights"); }
void group_constants(program_build_context&, const std::string&) { not_available("group_constants"); }
void classify_group_constants(program_build_context&, const std::string&) {
  not_available("classify_group_constants");
}
void match_instance_inputs(program_build_context&, const std::string&) {
  not_available("match_instance_inputs");
}
void match_instance_results(program_build_context&, const std::string&) {
  not_available("match_instance_results");
}
void translate_group_instances(program_build_context&, const std::string&) {
  not_available("translate_group_instances");
}
void reshape_group_model(program_build_context&, const std::string&) { not_available("reshape_group_model"); }
void rewrite_group_model(program_build_context&, const std::string&) { not_available("rewrite_group_model"); }
void translate_model_ops(program_build_context&, program_group&) { not_available("translate_model_ops"); }
void run_program_pass_sets(program_build_context&, const std::string&) {
  not_available("run_program_pass_sets");
}

}  // namespace inferium::plugin
