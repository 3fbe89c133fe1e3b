// One table over every option of the plugin and of the execution graph, and over the getters of
// the names that are never registered: key lengths, registration, descriptor settings, defaults,
// accepted texts with their values and printed forms, round trips and rejections.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/options/option_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::testing {
namespace {

using plugin::option_mode;
using plugin::option_set;

enum class where { plugin, program, unregistered };
enum class rejection { general_quoting, general_fixed, invalid_argument, out_of_range };

struct accepted_text {
  std::string text;
  std::string value;         // rendered getter result
  std::string printed = {};  // expected printed form; empty: not checked
};

struct rejected_text {
  std::string text;
  rejection kind;
};

struct option_row {
  std::string id;
  std::string key;
  std::size_t key_length;
  where place;
  option_mode mode;
  bool flag;
  std::function<std::string(const option_set&)> read;
  std::string default_value;
  std::vector<accepted_text> accepted;
  std::vector<rejected_text> rejected;
  bool lossy_print = false;  // the printed form rounds the value
};

template <typename Option, typename Value>
option_row R(const char* id, std::size_t key_length, where place, option_mode mode, bool flag,
             Value (*getter)(const option_set&), std::string default_value,
             std::vector<accepted_text> accepted, std::vector<rejected_text> rejected, bool lossy = false) {
  return option_row{id,
                    std::string(Option::key),
                    key_length,
                    place,
                    mode,
                    flag,
                    [getter](const option_set& set) { return render(getter(set)); },
                    std::move(default_value),
                    std::move(accepted),
                    std::move(rejected),
                    lossy};
}

constexpr rejection Q = rejection::general_quoting;
constexpr rejection F = rejection::general_fixed;
constexpr rejection I = rejection::invalid_argument;
constexpr rejection O = rejection::out_of_range;
constexpr option_mode both = option_mode::both;
constexpr option_mode compile = option_mode::compile_time;
constexpr option_mode run = option_mode::run_time;
constexpr where P = where::plugin;
constexpr where G = where::program;
constexpr where U = where::unregistered;

const std::vector<accepted_text> bool_ok = {{"YES", "true", "YES"}, {"NO", "false", "NO"}};
const std::vector<rejected_text> bool_bad = {{"yes", Q}, {"YES ", Q}, {"", Q}, {"1", Q}, {"TRUE", Q}};
const std::vector<accepted_text> text_ok = {
    {"", "", ""}, {"some text, with \"quotes\" = and \\ ", "some text, with \"quotes\" = and \\ ", ""}};
const std::vector<accepted_text> i64_ok = {{"-1", "-1", "-1"},
                                           {"42abc", "42", "42"},
                                           {"  +7", "7", "7"},
                                           {"9223372036854775807", "9223372036854775807"},
                                           {"-9223372036854775808", "-9223372036854775808"}};
const std::vector<rejected_text> i64_bad = {{"abc", I}, {"", I}, {"9223372036854775808", O}};
const std::vector<accepted_text> u64_ok = {
    {"-1", "18446744073709551615", "18446744073709551615"}, {"12xy", "12", "12"}, {"0", "0", "0"}};
const std::vector<rejected_text> u64_bad = {{"x", I}, {"", I}, {"18446744073709551616", O}};

std::vector<option_row> all_rows() {
  using namespace plugin;
  const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  return {
      // First plugin batch.
      R<execution_mode_option>(
          "execution_mode", 14, P, both, true, get_execution_mode, "0",
          {{"AUTO", "0", "AUTO"}, {"PIPELINE", "1", "PIPELINE"}, {"SINGLE", "2", "SINGLE"}},
          {{"", Q}, {"auto", Q}, {"AUTO ", Q}, {"3", Q}}),
      R<device_compiler_text_option>("device_compiler_text", 9, P, both, true, get_device_compiler_text, "",
                                     text_ok, {}),
      R<device_id_option>("device_id", 9, P, both, true, get_device_id, "", text_ok, {}),
      R<element_precision_option>(
          "element_precision", 24, P, both, true, get_element_precision, "4",
          {{"", "4", "f16"}, {"f16", "4", "f16"}, {"i8", "8", "i8"}, {"f32", "5", "f32"}},
          {{"F16", Q}, {"f64", Q}, {" f16", Q}}),
      R<quiet_import_option>("quiet_import", 17, P, both, true, get_quiet_import, "false", bool_ok, bool_bad),
      R<log_level_option>("log_level", 9, P, both, true, get_log_level, "0",
                          {{"LOG_NONE", "-1", "LOG_NONE"},
                           {"LOG_ERROR", "0", "LOG_ERROR"},
                           {"LOG_WARNING", "1", "LOG_WARNING"},
                           {"LOG_INFO", "2", "LOG_INFO"},
                           {"LOG_DEBUG", "3", "LOG_DEBUG"},
                           {"LOG_TRACE", "4", "LOG_TRACE"},
                           {"LOG_INFO and more words", "2", "LOG_INFO"},
                           {"  LOG_TRACE", "4", "LOG_TRACE"}},
                          {{"", F}, {"log_info", Q}, {"3", Q}}),
      R<performance_mode_option>("performance_mode", 16, P, both, true, get_performance_mode, "1",
                                 {{"", "1", "LOW_LAG"},
                                  {"LOW_LAG", "1", "LOW_LAG"},
                                  {"HIGH_YIELD", "2", "HIGH_YIELD"},
                                  {"COMBINED_DEVICE_YIELD", "3", "COMBINED_DEVICE_YIELD"}},
                                 {{"low_lag", Q}, {"LATENCY", Q}, {" LOW_LAG", Q}}),
      R<count_setting_option>("count_setting", 29, P, both, true, get_count_setting, "1",
                              {{"0", "0", "0"}, {"7", "7", "7"}, {"12abc", "12", "12"}},
                              {{"-1", O}, {"x", I}, {"2147483648", O}}),
      R<backend_switch_option>("backend_switch", 10, P, both, true, get_backend_switch, "false", bool_ok,
                               bool_bad),
      R<platform_option>("platform", 12, P, both, false, get_platform, "AUTO_DETECT", text_ok, {}),
      // Second plugin batch.
      R<compiler_text_a_option>("compiler_text_a", 30, P, compile, false, get_compiler_text_a, "", text_ok,
                                {}),
      R<compiler_text_b_option>("compiler_text_b", 20, P, compile, false, get_compiler_text_b, "", text_ok,
                                {}),
      R<compiler_parameters_option>("compiler_parameters", 27, P, compile, true, get_compiler_parameters, "",
                                    text_ok, {}),
      R<compiler_thread_count_option>("compiler_thread_count", 23, P, compile, false,
                                      get_compiler_thread_count, threads,
                                      {{"+7", "7", "7"}, {"7abc", "7", "7"}, {"1", "1", "1"}},
                                      {{"0", F}, {"-3", F}, {"x", I}, {"", I}, {"2147483648", O}}),
      R<compiler_type_option>("compiler_type", 17, P, compile, false, get_compiler_type, "1",
                              {{"LOAD", "0", "LOAD"}, {"DRIVER", "1", "DRIVER"}},
                              {{"load", Q}, {"LOAD ", Q}, {"0", Q}, {"", Q}}),
      R<compiler_number_a_option>("compiler_number_a", 15, P, compile, false, get_compiler_number_a, "-1",
                                  i64_ok, i64_bad),
      R<compiler_number_b_option>("compiler_number_b", 14, P, compile, false, get_compiler_number_b, "-1",
                                  i64_ok, i64_bad),
      R<compiler_switch_option>("compiler_switch", 27, P, compile, true, get_compiler_switch, "false",
                                bool_ok, bool_bad),
      R<compiler_mode_option>("compiler_mode", 19, P, compile, true, get_compiler_mode, "1",
                              {{"EXPLORATION", "1", "EXPLORATION"},
                               {"STANDARD", "2", "STANDARD"},
                               {"STANDARD and more", "2", "STANDARD"},
                               {" STANDARD", "2", "STANDARD"}},
                              {{"", F}, {"standard", Q}, {"1", Q}}),
      R<device_value_b_option>("device_value_b", 13, P, compile, false, get_device_value_b, "-1", i64_ok,
                               i64_bad),
      R<device_value_a_option>("device_value_a", 12, P, compile, false, get_device_value_a, "-1", i64_ok,
                               i64_bad),
      R<compiler_number_c_option>("compiler_number_c", 9, P, compile, false, get_compiler_number_c, "-1",
                                  i64_ok, i64_bad),
      // Third plugin batch.
      R<program_creation_flag_option>("program_creation_flag", 22, P, run, true, get_program_creation_flag,
                                      "false", bool_ok, bool_bad),
      R<eager_init_count_option>("eager_init_count", 19, P, run, false, get_eager_init_count, "1", i64_ok,
                                 i64_bad),
      R<defer_initialization_option>("defer_initialization", 22, P, run, false, get_defer_initialization,
                                     "false", bool_ok, bool_bad),
      R<dedicated_executor_option>("dedicated_executor", 18, P, run, true, get_dedicated_executor, "false",
                                   bool_ok, bool_bad),
      R<shared_executor_option>("shared_executor", 24, P, run, true, get_shared_executor, "false", bool_ok,
                                bool_bad),
      R<queue_priority_option>("queue_priority", 14, P, run, true, get_queue_priority, "1",
                               {{"LOW", "0", "LOW"},
                                {"MEDIUM", "1", "MEDIUM"},
                                {"DEFAULT", "1", "MEDIUM"},
                                {"HIGH", "2", "HIGH"},
                                {"HIGH and more", "2", "HIGH"}},
                               {{"low", Q}, {"Low", Q}, {"", F}, {"2", Q}}),
      R<executor_stream_count_option>("executor_stream_count", 11, P, run, true, get_executor_stream_count,
                                      "-1", {{"AUTO", "-1", "AUTO"}, {"-1", "-1", "AUTO"}, {"1", "1", "1"}},
                                      {{"NODE", O}, {"0", O}, {"2", O}, {"x", I}, {"", I}}),
      R<execution_variant_option>(
          "execution_variant", 18, P, run, true, get_execution_variant, "0",
          {{"DRIVER_MEMORY", "0", "DRIVER_MEMORY"}, {"HOST_MEMORY", "1", "HOST_MEMORY"}},
          {{"driver_memory", Q}, {"0", Q}, {"DRIVER_MEMORY ", Q}, {"", Q}}),
      R<queue_extension_option>("queue_extension", 9, P, run, true, get_queue_extension, "false", bool_ok,
                                bool_bad),
      R<queue_mode_option>("queue_mode", 13, P, both, true, get_queue_mode, "0",
                           {{"DEFAULT", "0", "DEFAULT"},
                            {"default", "0", "DEFAULT"},
                            {"ThRoTtLeD", "1", "THROTTLED"},
                            {"throttled more", "1", "THROTTLED"}},
                           {{"fast", Q}, {"", F}, {"1", Q}}),
      // Program options, first group.
      R<reference_check_option>("reference_check", 14, G, run, true, get_reference_check, "false", bool_ok,
                                bool_bad),
      R<reference_device_option>("reference_device", 15, G, run, true, get_reference_device, "", text_ok, {}),
      R<reference_tolerance_option>("reference_tolerance", 15, G, run, true, get_reference_tolerance, "0.01",
                                    {{"0.5", "0.5", "0.50"},
                                     {"2", "2", "2.00"},
                                     {"1e-3", "0.001", "0.00"},
                                     {"2.5abc", "2.5", "2.50"},
                                     {" -0.125", "-0.125", "-0.12"}},
                                    {{"abc", I}, {"", I}, {"1e999", O}, {"1e-400", O}}, true),
      R<step_device_config_option>("step_device_config", 14, G, compile, true, get_step_device_config, "",
                                   text_ok, {}),
      R<build_chain_b_option>("build_chain_b", 9, G, compile, true, get_build_chain_b, "false", bool_ok,
                              bool_bad),
      R<f16_pass_variant_option>("f16_pass_variant", 16, G, compile, true, get_f16_pass_variant, "false",
                                 bool_ok, bool_bad),
      R<pass_precision_option>("pass_precision", 15, G, compile, true, get_pass_precision, "",
                               {{"f16", "f16", "f16"}, {"F16 ", "F16 ", "F16 "}}, {}),
      R<device_list_option>("device_list", 12, G, compile, true, get_device_list, "ACC,GFX", text_ok, {}),
      R<final_pass_stage_two_option>("final_pass_stage_two", 7, G, compile, true, get_final_pass_stage_two,
                                     "false", bool_ok, bool_bad),
      R<final_pass_step_flag_option>("final_pass_step_flag", 12, G, compile, true, get_final_pass_step_flag,
                                     "true", bool_ok, bool_bad),
      R<build_chain_a_option>("build_chain_a", 9, G, compile, true, get_build_chain_a, "false", bool_ok,
                              bool_bad),
      R<step_overlap_option>("step_overlap", 18, G, run, true, get_step_overlap, "false", bool_ok, bool_bad),
      R<pre_build_stage_option>("pre_build_stage", 20, G, compile, true, get_pre_build_stage, "false",
                                bool_ok, bool_bad),
      R<final_pass_first_sweep_option>("final_pass_first_sweep", 16, G, compile, true,
                                       get_final_pass_first_sweep, "true", bool_ok, bool_bad),
      R<layer_list_option>("layer_list", 17, G, compile, true, get_layer_list, "", text_ok, {}),
      R<layer_cache_output_path_option>("layer_cache_output_path", 21, G, compile, true,
                                        get_layer_cache_output_path, "", text_ok, {}),
      R<layer_group_list_option>("layer_group_list", 19, G, compile, true, get_layer_group_list, "", text_ok,
                                 {}),
      // Program options, second group.
      R<layer_group_min_size_option>("layer_group_min_size", 23, G, compile, true, get_layer_group_min_size,
                                     "5", u64_ok, u64_bad),
      R<layer_group_min_anchor_value_option>("layer_group_min_anchor_value", 27, G, compile, true,
                                             get_layer_group_min_anchor_value, "10", u64_ok, u64_bad),
      R<layer_group_target_nodes_option>(
          "layer_group_target_nodes", 20, G, compile, true, get_layer_group_target_nodes, "10",
          {{"3", "3"}, {"0", "0"}, {"12abc", "12"}, {"-1", "18446744073709551615"}}, u64_bad),
      R<layer_group_keep_list_option>("layer_group_keep_list", 19, G, compile, true,
                                      get_layer_group_keep_list, "", text_ok, {}),
      R<layer_group_mode_option>("layer_group_mode", 20, G, compile, true, get_layer_group_mode, "REP",
                                 {{"REG", "REG"}, {"reg", "reg"}}, {}),
      R<parallel_step_build_option>("parallel_step_build", 21, G, compile, true, get_parallel_step_build,
                                    "false", bool_ok, bool_bad),
      R<layer_cache_input_path_option>("layer_cache_input_path", 9, G, compile, true,
                                       get_layer_cache_input_path, "", text_ok, {}),
      R<branch_merge_axes_option>("branch_merge_axes", 8, G, compile, true, get_branch_merge_axes, "0",
                                  text_ok, {}),
      R<pre_build_sweep_option>("pre_build_sweep", 14, G, compile, true, get_pre_build_sweep, "false",
                                bool_ok, bool_bad),
      R<subgraph_reshape_option>("subgraph_reshape", 12, G, compile, true, get_subgraph_reshape, "false",
                                 bool_ok, bool_bad),
      R<named_input_hook_option>("named_input_hook", 16, G, compile, true, get_named_input_hook, "true",
                                 bool_ok, bool_bad),
      R<subgraph_reshape_value_option>("subgraph_reshape_value", 17, G, compile, true,
                                       get_subgraph_reshape_value, "128", u64_ok, u64_bad),
      R<step_device_assignment_option>("step_device_assignment", 20, G, compile, true,
                                       get_step_device_assignment, "", text_ok, {}),
      R<alternate_network_option>("alternate_network", 17, G, run, true, get_alternate_network, "false",
                                  bool_ok, bool_bad),
      R<shared_cache_key_option>("shared_cache_key", 17, G, compile, true, get_shared_cache_key, "", text_ok,
                                 {}),
      R<device_name_override_option>("device_name_override", 23, G, compile, true, get_device_name_override,
                                     "", text_ok, {}),
      R<compile_execution_graph_option>("compile_execution_graph", 12, G, compile, true,
                                        get_compile_execution_graph, "false", bool_ok, bool_bad),
      // Names that are read but never registered.
      R<dump_step_models_option>("dump_step_models", 14, U, compile, true, get_dump_step_models, "", {}, {}),
      R<dump_compiled_step_models_option>("dump_compiled_step_models", 22, U, compile, true,
                                          get_dump_compiled_step_models, "", {}, {}),
      R<dump_model_xml_option>("dump_model_xml", 14, U, compile, true, get_dump_model_xml, "false", {}, {}),
      R<dump_step_tensors_option>("dump_step_tensors", 12, U, compile, true, get_dump_step_tensors, "", {},
                                  {}),
      R<dump_request_counter_option>("dump_request_counter", 18, U, compile, true, get_dump_request_counter,
                                     "false", {}, {}),
  };
}

const std::vector<option_row>& rows() {
  static const std::vector<option_row> table = all_rows();
  return table;
}

class option_table : public ::testing::TestWithParam<std::size_t> {
 protected:
  const option_row& row() const { return rows()[GetParam()]; }
  std::shared_ptr<plugin::option_registry> registry_for(const option_row& r) const {
    return r.place == where::plugin ? plugin_registry() : program_registry();
  }
  option_set fresh_set() const { return option_set(registry_for(row())); }
};

TEST(option_table_shape, covers_every_option_and_getter_once) {
  EXPECT_EQ(rows().size(), 71u);
  std::set<std::string> keys;
  for (const option_row& r : rows()) EXPECT_TRUE(keys.insert(r.key).second) << "duplicate key " << r.key;
  EXPECT_EQ(plugin_registry()->descriptors.size(), 32u);
  EXPECT_EQ(program_registry()->descriptors.size(), 34u);
}

TEST_P(option_table, key_has_its_length_and_routes_by_the_marker) {
  const option_row& r = row();
  EXPECT_EQ(r.key.size(), r.key_length) << r.key;
  EXPECT_EQ(r.key.find("NEXG") != std::string::npos, r.place != where::plugin) << r.key;
  EXPECT_EQ(plugin::is_program_option_key(r.key), r.place != where::plugin) << r.key;
}

TEST_P(option_table, registration_and_descriptor_settings) {
  const option_row& r = row();
  const auto plugin_side = plugin_registry();
  const auto program_side = program_registry();
  const bool in_plugin = plugin_side->descriptors.count(r.key) != 0;
  const bool in_program = program_side->descriptors.count(r.key) != 0;
  EXPECT_EQ(in_plugin, r.place == where::plugin) << r.key;
  EXPECT_EQ(in_program, r.place == where::program) << r.key;
  if (r.place == where::unregistered) return;
  const plugin::option_descriptor d = plugin::option_registry_find(
      r.place == where::plugin ? *plugin_side : *program_side, r.key, option_mode::both);
  EXPECT_EQ(d.key_text(), r.key);
  EXPECT_EQ(d.mode(), r.mode) << r.key;
  EXPECT_EQ(d.flag(), r.flag) << r.key;
  EXPECT_EQ(std::string(d.env_var_name()), r.id == "log_level" ? "INFERIUM_LOGGING" : "") << r.key;
}

TEST_P(option_table, fresh_set_reads_the_default) {
  const option_row& r = row();
  const option_set set = fresh_set();
  EXPECT_EQ(r.read(set), r.default_value) << r.id;
  EXPECT_TRUE(plugin::option_list_to_text(set).empty());
}

TEST(option_table_shape, unregistered_names_cannot_be_set) {
  for (const option_row& r : rows()) {
    if (r.place != where::unregistered) continue;
    SCOPED_TRACE(r.id);
    for (const auto& registry : {plugin_registry(), program_registry()}) {
      option_set set(registry);
      const std::string text = error_text([&] { set.apply_string_map({{r.key, "YES"}}, option_mode::both); });
      EXPECT_NE(text.find(r.key), std::string::npos) << text;
      EXPECT_THROW(set.apply_string_map({{r.key, "YES"}}, option_mode::both), core::check_failure_error);
      EXPECT_EQ(r.read(set), r.default_value);
    }
  }
}

TEST_P(option_table, accepted_texts_parse_print_and_round_trip) {
  const option_row& r = row();
  for (const accepted_text& a : r.accepted) {
    SCOPED_TRACE(r.id + " <- '" + a.text + "'");
    option_set set = fresh_set();
    set.apply_string_map({{r.key, a.text}}, option_mode::both);
    EXPECT_EQ(r.read(set), a.value);
    const std::string printed = set.values().at(r.key)->option_value_to_text();
    if (!a.printed.empty()) {
      EXPECT_EQ(printed, a.printed);
    }
    option_set again = fresh_set();
    again.apply_string_map({{r.key, printed}}, option_mode::both);
    EXPECT_EQ(again.values().at(r.key)->option_value_to_text(), printed);
    if (!r.lossy_print) {
      EXPECT_EQ(r.read(again), a.value);
    }
  }
}

TEST_P(option_table, rejected_texts_raise_and_keep_the_previous_value) {
  const option_row& r = row();
  for (const rejected_text& bad : r.rejected) {
    SCOPED_TRACE(r.id + " <- '" + bad.text + "'");
    option_set set = fresh_set();
    std::string previous = r.default_value;
    if (!r.accepted.empty()) {
      set.apply_string_map({{r.key, r.accepted.back().text}}, option_mode::both);
      previous = r.accepted.back().value;
    }
    const auto apply = [&] { set.apply_string_map({{r.key, bad.text}}, option_mode::both); };
    switch (bad.kind) {
      case rejection::general_quoting:
        expect_general_error_quoting(bad.text, apply);
        break;
      case rejection::general_fixed:
        EXPECT_THROW(
            {
              try {
                apply();
              } catch (const core::check_failure_error&) {
                ADD_FAILURE() << "a check failure instead of a general error";
                throw;
              }
            },
            core::general_error);
        break;
      case rejection::invalid_argument:
        EXPECT_THROW(apply(), std::invalid_argument);
        break;
      case rejection::out_of_range:
        EXPECT_THROW(apply(), std::out_of_range);
        break;
    }
    EXPECT_EQ(r.read(set), previous);
  }
}

INSTANTIATE_TEST_SUITE_P(every_option, option_table, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return rows()[info.param].id;
                         });

}  // namespace
}  // namespace inferium::testing
