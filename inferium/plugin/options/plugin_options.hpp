#pragma once
// The device plugin's options, in three registration batches: settings of both compiling and
// running (first batch), compiler settings (second batch) and run-time settings (third batch).

#include <cstdint>
#include <string>
#include <string_view>

#include "inferium/core/element_type.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/host/executor/stream_count_value.hpp"
#include "inferium/plugin/options/option_definition.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/options/option_value.hpp"
#include "inferium/plugin/options/property_value_types.hpp"

namespace inferium::plugin {

// Words of the enumerations of the first two batches.
inline constexpr std::string_view execution_mode_words[3] = {"AUTO", "PIPELINE", "SINGLE"};
inline constexpr std::string_view performance_mode_words[3] = {
    dispatcher::mode_low_lag_name, dispatcher::mode_high_yield_name, dispatcher::mode_combined_yield_name};
inline constexpr std::string_view compiler_type_words[2] = {"LOAD", "DRIVER"};
static_assert(execution_mode_words[0].size() == 4 && execution_mode_words[1].size() == 8 &&
              execution_mode_words[2].size() == 6);
static_assert(execution_mode_words[0] == host::stream_count_auto_keyword);
static_assert(compiler_type_words[0].size() == 4 && compiler_type_words[1].size() == 6);

// The platform text that makes the platform come from the device, also the platform default.
inline constexpr std::string_view platform_auto_value = "AUTO_DETECT";
static_assert(platform_auto_value.size() == 11);
// The platform for which the request-count rule recommends 4 parallel requests.
inline constexpr std::string_view request_rule_platform = "3720";
static_assert(request_rule_platform.size() == 4);

// Word enumerations: 32-bit values named by fixed words, compared exactly.
struct execution_mode_option_kind {
  using payload = std::int32_t;
  static constexpr std::string_view type_name = "execution_mode_enum_type";
  static payload parse(std::string_view text);
  static std::string print(const payload& value);  // unknown values as digits
};
struct performance_mode_option_kind {
  using payload = std::int32_t;
  static constexpr std::string_view type_name = "performance_mode_word_set";
  static payload parse(std::string_view text);     // the empty text gives 1
  static std::string print(const payload& value);  // unknown values as the unknown-mode text
};
struct compiler_type_option_kind {
  using payload = std::int32_t;
  static constexpr std::string_view type_name = "compiler_type_word_set_enum";
  static payload parse(std::string_view text);
  static std::string print(const payload& value);  // unknown values are a general error
};
// Stream-parsed types: the first word of the text through the type's extraction.
struct compiler_mode_option_kind {
  using payload = compiler_mode_kind;
  static constexpr std::string_view type_name = "compiler_mode_kind_type";
  static payload parse(std::string_view text);
  static std::string print(const payload& value);
};
struct queue_priority_option_kind {
  using payload = queue_priority_level;
  static constexpr std::string_view type_name = "queue_priority_lvl";
  static payload parse(std::string_view text);
  static std::string print(const payload& value);
};
struct stream_count_option_kind {
  using payload = host::stream_count_value;
  static constexpr std::string_view type_name = "num_streams_type";
  static payload parse(std::string_view text);  // only -1 and 1 are accepted
  static std::string print(const payload& value);
};
struct queue_mode_option_kind {
  using payload = queue_mode_kind;
  static constexpr std::string_view type_name = "queue_mode_value";
  static payload parse(std::string_view text);
  static std::string print(const payload& value);
};
// The whole text compared with the property texts of the two execution variants.
struct execution_variant_option_kind {
  using payload = execution_variant_kind;
  static constexpr std::string_view type_name = "execution_variant_kind_value";
  static payload parse(std::string_view text);
  static std::string print(const payload& value);
};
static_assert(execution_mode_option_kind::type_name.size() == 24);
static_assert(performance_mode_option_kind::type_name.size() == 25);
static_assert(compiler_type_option_kind::type_name.size() == 27);
static_assert(compiler_mode_option_kind::type_name.size() == 23);
static_assert(queue_priority_option_kind::type_name.size() == 18);
static_assert(stream_count_option_kind::type_name.size() == 16);
static_assert(queue_mode_option_kind::type_name.size() == 16);
static_assert(execution_variant_option_kind::type_name.size() == 28);

// Named parse and print rules of these types.
compiler_mode_kind parse_compiler_mode_text(std::string_view text);
std::string compiler_mode_text(compiler_mode_kind value);
queue_priority_level parse_stream_enumeration_a(std::string_view text);
host::stream_count_value parse_stream_enumeration_b(std::string_view text);
queue_mode_kind parse_stream_enumeration_c(std::string_view text);
execution_variant_kind parse_property_text_enumeration(std::string_view text);

std::int32_t hardware_thread_count_at_least_one();

// First batch (mode both).
INFERIUM_OPTION(execution_mode_option, "EXECUTION_MODE", 14, execution_mode_option_kind, both, true, 0);
INFERIUM_OPTION(device_compiler_text_option, "DEV_CTEXT", 9, string_option_kind, both, true, std::string());
INFERIUM_OPTION(device_id_option, dispatcher::device_id_key, 9, string_option_kind, both, true,
                std::string());
INFERIUM_OPTION(element_precision_option, "INFERENCE_PRECISION_HINT", 24, element_type_choice_option_kind,
                both, true, core::element_type_f16);
INFERIUM_OPTION(quiet_import_option, "QUIET_IMPORT_MODE", 17, bool_option_kind, both, true, false);
struct log_level_option {
  static constexpr std::string_view key = "LOG_LEVEL";
  static_assert(key.size() == 9);
  using kind = log_level_option_kind;
  static constexpr option_mode mode = option_mode::both;
  static constexpr bool flag = true;
  static kind::payload default_value() { return 0; }
  static std::string_view env_var() { return log_level_env_var(); }
};
INFERIUM_OPTION(performance_mode_option, dispatcher::performance_mode_key, 16, performance_mode_option_kind,
                both, true, 1);
INFERIUM_OPTION(count_setting_option, "INFERENCE_REQUEST_COUNT_LIMIT", 29, uint32_option_kind, both, true,
                1u);
INFERIUM_OPTION(backend_switch_option, "BACKEND_SW", 10, bool_option_kind, both, true, false);
INFERIUM_OPTION(platform_option, "ACC_PLATFORM", 12, string_option_kind, both, false,
                std::string(platform_auto_value));

// Second batch (compile time).
INFERIUM_OPTION(compiler_text_a_option, "COMPILER_DESCRIPTOR_OVERRIDE_A", 30, string_option_kind,
                compile_time, false, std::string());
INFERIUM_OPTION(compiler_text_b_option, "COMPILER_OVERRIDE_B_", 20, string_option_kind, compile_time, false,
                std::string());
INFERIUM_OPTION(compiler_parameters_option, "COMPILATION_PARAMETERS_TEXT", 27, string_option_kind,
                compile_time, true, std::string());
INFERIUM_OPTION(compiler_thread_count_option, "COMPILATION_NUM_THREADS", 23, positive_int32_option_kind,
                compile_time, false, hardware_thread_count_at_least_one());
INFERIUM_OPTION(compiler_type_option, "COMPILER_BACK_END", 17, compiler_type_option_kind, compile_time, false,
                1);
INFERIUM_OPTION(compiler_number_a_option, "COMPILER_NUM_A_", 15, int64_option_kind, compile_time, false, -1);
INFERIUM_OPTION(compiler_number_b_option, "COMPILER_NUM_B", 14, int64_option_kind, compile_time, false, -1);
INFERIUM_OPTION(compiler_switch_option, "COMPILER_DYN_QUANT_SWITCH_X", 27, bool_option_kind, compile_time,
                true, false);
INFERIUM_OPTION(compiler_mode_option, "COMPILATION_PROFILE", 19, compiler_mode_option_kind, compile_time,
                true, compiler_mode_kind::exploration);
INFERIUM_OPTION(device_value_b_option, "DEV_VALUE_B_X", 13, int64_option_kind, compile_time, false, -1);
INFERIUM_OPTION(device_value_a_option, "DEV_VALUE_AX", 12, int64_option_kind, compile_time, false, -1);
INFERIUM_OPTION(compiler_number_c_option, "COMP_NUMC", 9, int64_option_kind, compile_time, false, -1);

// Third batch (run time, except queue_mode).
INFERIUM_OPTION(program_creation_flag_option, "PROGRAM_CREATION_FLAG_", 22, bool_option_kind, run_time, true,
                false);
INFERIUM_OPTION(eager_init_count_option, "EAGER_INIT_REQUESTS", 19, int64_option_kind, run_time, false, 1);
INFERIUM_OPTION(defer_initialization_option, "DEFER_INITIALIZATION_1", 22, bool_option_kind, run_time, false,
                false);
INFERIUM_OPTION(dedicated_executor_option, "DEDICATED_EXECUTOR", 18, bool_option_kind, run_time, true, false);
INFERIUM_OPTION(shared_executor_option, "SHARED_EXECUTOR_PER_PLUG", 24, bool_option_kind, run_time, true,
                false);
INFERIUM_OPTION(queue_priority_option, "QUEUE_PRIORITY", 14, queue_priority_option_kind, run_time, true,
                queue_priority_level::medium);
INFERIUM_OPTION(executor_stream_count_option, "NUM_STREAMS", 11, stream_count_option_kind, run_time, true,
                host::stream_count_value{host::stream_count_auto});
INFERIUM_OPTION(execution_variant_option, "EXECUTION_VARIANTS", 18, execution_variant_option_kind, run_time,
                true, execution_variant_kind::driver_memory);
INFERIUM_OPTION(queue_extension_option, "QUEUE_EXT", 9, bool_option_kind, run_time, true, false);
INFERIUM_OPTION(queue_mode_option, "QUEUE_WORKLOD", 13, queue_mode_option_kind, both, true,
                queue_mode_kind::default_mode);

// Registrars, each called once on a fresh registry.
void register_plugin_options_1(option_registry& registry);
void register_plugin_options_2(option_registry& registry);
void register_plugin_options_3(option_registry& registry);

// Getters of the first batch.
std::int32_t get_execution_mode(const option_set& set);
std::string get_device_compiler_text(const option_set& set);
std::string get_device_id(const option_set& set);
core::element_type get_element_precision(const option_set& set);
bool get_quiet_import(const option_set& set);
std::int32_t get_log_level(const option_set& set);
std::int32_t get_performance_mode(const option_set& set);
std::uint32_t get_count_setting(const option_set& set);
bool get_backend_switch(const option_set& set);
std::string get_platform(const option_set& set);

// Getters of the second batch.
std::string get_compiler_text_a(const option_set& set);
std::string get_compiler_text_b(const option_set& set);
std::string get_compiler_parameters(const option_set& set);
std::int32_t get_compiler_thread_count(const option_set& set);
std::int32_t get_compiler_type(const option_set& set);
std::int64_t get_compiler_number_a(const option_set& set);
std::int64_t get_compiler_number_b(const option_set& set);
bool get_compiler_switch(const option_set& set);
compiler_mode_kind get_compiler_mode(const option_set& set);
std::int64_t get_device_value_b(const option_set& set);
std::int64_t get_device_value_a(const option_set& set);
std::int64_t get_compiler_number_c(const option_set& set);

// Getters of the third batch.
bool get_program_creation_flag(const option_set& set);
std::int64_t get_eager_init_count(const option_set& set);
bool get_defer_initialization(const option_set& set);
bool get_dedicated_executor(const option_set& set);
bool get_shared_executor(const option_set& set);
queue_priority_level get_queue_priority(const option_set& set);
host::stream_count_value get_executor_stream_count(const option_set& set);
execution_variant_kind get_execution_variant(const option_set& set);
bool get_queue_extension(const option_set& set);
queue_mode_kind get_queue_mode(const option_set& set);

// Presence tests.
bool device_value_a_is_set(const option_set& set);
bool device_value_b_is_set(const option_set& set);
bool execution_mode_is_set(const option_set& set);

// The number of parallel inference requests to recommend: 1, 4 or 8.
std::uint32_t optimal_request_count_rule(const option_set& set);

}  // namespace inferium::plugin
