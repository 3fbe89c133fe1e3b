#include "inferium/plugin/options/plugin_options.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "inferium/core/errors.hpp"

namespace inferium::plugin {

namespace {

constexpr std::string_view execution_mode_error_suffix = "' is not an execution mode";
constexpr std::string_view performance_mode_error_suffix = "' is not a performance mode";
constexpr std::string_view compiler_type_error_suffix = "' is not a compiler type";
constexpr std::string_view execution_variant_error_suffix = "' is not an execution variant";
constexpr const char* bad_compiler_type_value = "A compiler type must be 0 or 1";
constexpr const char* bad_execution_variant_value = "An execution variant must be 0 or 1";
constexpr const char* bad_stream_count = "The stream count of this option must be AUTO, -1 or 1";

template <std::size_t N>
std::int32_t find_word(std::string_view text, const std::string_view (&words)[N], std::int32_t first_value,
                       std::string_view suffix) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == words[i]) return first_value + static_cast<std::int32_t>(i);
  }
  INFERIUM_THROW(option_parse_error_text(text, suffix));
}

template <typename T>
std::string through_traits(const T& value) {
  std::ostringstream out;
  core::value_traits<T>::print(out, value);
  return out.str();
}

template <typename T>
T read_through_traits(std::string_view text) {
  std::istringstream in{std::string(text)};
  T value{};
  core::value_traits<T>::read(in, value);
  return value;
}

}  // namespace

std::int32_t execution_mode_option_kind::parse(std::string_view text) {
  return find_word(text, execution_mode_words, 0, execution_mode_error_suffix);
}

std::string execution_mode_option_kind::print(const std::int32_t& value) {
  if (value >= 0 && value <= 2) return std::string(execution_mode_words[value]);
  return std::to_string(value);
}

std::int32_t performance_mode_option_kind::parse(std::string_view text) {
  if (text.empty()) return 1;
  return find_word(text, performance_mode_words, 1, performance_mode_error_suffix);
}

std::string performance_mode_option_kind::print(const std::int32_t& value) {
  if (value >= 1 && value <= 3) return std::string(performance_mode_words[value - 1]);
  return std::string(unknown_mode_text);
}

std::int32_t compiler_type_option_kind::parse(std::string_view text) {
  return find_word(text, compiler_type_words, 0, compiler_type_error_suffix);
}

std::string compiler_type_option_kind::print(const std::int32_t& value) {
  if (value == 0 || value == 1) return std::string(compiler_type_words[value]);
  INFERIUM_THROW(bad_compiler_type_value);
}

compiler_mode_kind parse_compiler_mode_text(std::string_view text) {
  return read_through_traits<compiler_mode_kind>(text);
}
std::string compiler_mode_text(compiler_mode_kind value) { return through_traits(value); }
compiler_mode_kind compiler_mode_option_kind::parse(std::string_view text) {
  return parse_compiler_mode_text(text);
}
std::string compiler_mode_option_kind::print(const compiler_mode_kind& value) {
  return compiler_mode_text(value);
}

queue_priority_level parse_stream_enumeration_a(std::string_view text) {
  return read_through_traits<queue_priority_level>(text);
}
queue_priority_level queue_priority_option_kind::parse(std::string_view text) {
  return parse_stream_enumeration_a(text);
}
std::string queue_priority_option_kind::print(const queue_priority_level& value) {
  return through_traits(value);
}

host::stream_count_value parse_stream_enumeration_b(std::string_view text) {
  std::istringstream in{std::string(text)};
  const host::stream_count_value value = host::stream_count_parse(in);
  if (value.value != -1 && value.value != 1) throw std::out_of_range(bad_stream_count);
  return value;
}
host::stream_count_value stream_count_option_kind::parse(std::string_view text) {
  return parse_stream_enumeration_b(text);
}
std::string stream_count_option_kind::print(const host::stream_count_value& value) {
  std::ostringstream out;
  host::stream_count_print(out, value);
  return out.str();
}

queue_mode_kind parse_stream_enumeration_c(std::string_view text) {
  return read_through_traits<queue_mode_kind>(text);
}
queue_mode_kind queue_mode_option_kind::parse(std::string_view text) {
  return parse_stream_enumeration_c(text);
}
std::string queue_mode_option_kind::print(const queue_mode_kind& value) { return through_traits(value); }

execution_variant_kind parse_property_text_enumeration(std::string_view text) {
  for (const std::int32_t value : {0, 1}) {
    const auto pair =
        make_property_pair(execution_variant_option::key.data(), make_execution_variant_holder(value));
    if (text == core::any_as_string(pair.second)) return static_cast<execution_variant_kind>(value);
  }
  INFERIUM_THROW(option_parse_error_text(text, execution_variant_error_suffix));
}
execution_variant_kind execution_variant_option_kind::parse(std::string_view text) {
  return parse_property_text_enumeration(text);
}
std::string execution_variant_option_kind::print(const execution_variant_kind& value) {
  if (value != execution_variant_kind::driver_memory && value != execution_variant_kind::host_memory) {
    INFERIUM_THROW(bad_execution_variant_value);
  }
  return through_traits(value);
}

std::int32_t hardware_thread_count_at_least_one() {
  return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

void register_plugin_options_1(option_registry& registry) {
  register_option<performance_mode_option>(registry);
  register_option<count_setting_option>(registry);
  register_option<element_precision_option>(registry);
  register_option<backend_switch_option>(registry);
  register_option<log_level_option>(registry);
  register_option<platform_option>(registry);
  register_option<device_id_option>(registry);
  register_option<device_compiler_text_option>(registry);
  register_option<quiet_import_option>(registry);
  register_option<execution_mode_option>(registry);
}

void register_plugin_options_2(option_registry& registry) {
  register_option<compiler_type_option>(registry);
  register_option<compiler_text_b_option>(registry);
  register_option<compiler_parameters_option>(registry);
  register_option<compiler_text_a_option>(registry);
  register_option<compiler_thread_count_option>(registry);
  register_option<compiler_number_b_option>(registry);
  register_option<compiler_number_c_option>(registry);
  register_option<device_value_a_option>(registry);
  register_option<device_value_b_option>(registry);
  register_option<compiler_number_a_option>(registry);
  register_option<compiler_switch_option>(registry);
  register_option<compiler_mode_option>(registry);
}

void register_plugin_options_3(option_registry& registry) {
  register_option<shared_executor_option>(registry);
  register_option<execution_variant_option>(registry);
  register_option<queue_priority_option>(registry);
  register_option<eager_init_count_option>(registry);
  register_option<defer_initialization_option>(registry);
  register_option<executor_stream_count_option>(registry);
  register_option<dedicated_executor_option>(registry);
  register_option<queue_mode_option>(registry);
  register_option<queue_extension_option>(registry);
  register_option<program_creation_flag_option>(registry);
}

#define INFERIUM_GETTER(name, option) \
  decltype(option::default_value()) name(const option_set& set) { return get_typed_option<option>(set); }

INFERIUM_GETTER(get_execution_mode, execution_mode_option)
INFERIUM_GETTER(get_device_compiler_text, device_compiler_text_option)
INFERIUM_GETTER(get_device_id, device_id_option)
INFERIUM_GETTER(get_element_precision, element_precision_option)
INFERIUM_GETTER(get_quiet_import, quiet_import_option)
INFERIUM_GETTER(get_log_level, log_level_option)
INFERIUM_GETTER(get_performance_mode, performance_mode_option)
INFERIUM_GETTER(get_count_setting, count_setting_option)
INFERIUM_GETTER(get_backend_switch, backend_switch_option)
INFERIUM_GETTER(get_platform, platform_option)
INFERIUM_GETTER(get_compiler_text_a, compiler_text_a_option)
INFERIUM_GETTER(get_compiler_text_b, compiler_text_b_option)
INFERIUM_GETTER(get_compiler_parameters, compiler_parameters_option)
INFERIUM_GETTER(get_compiler_thread_count, compiler_thread_count_option)
INFERIUM_GETTER(get_compiler_type, compiler_type_option)
INFERIUM_GETTER(get_compiler_number_a, compiler_number_a_option)
INFERIUM_GETTER(get_compiler_number_b, compiler_number_b_option)
INFERIUM_GETTER(get_compiler_switch, compiler_switch_option)
INFERIUM_GETTER(get_compiler_mode, compiler_mode_option)
INFERIUM_GETTER(get_device_value_b, device_value_b_option)
INFERIUM_GETTER(get_device_value_a, device_value_a_option)
INFERIUM_GETTER(get_compiler_number_c, compiler_number_c_option)
INFERIUM_GETTER(get_program_creation_flag, program_creation_flag_option)
INFERIUM_GETTER(get_eager_init_count, eager_init_count_option)
INFERIUM_GETTER(get_defer_initialization, defer_initialization_option)
INFERIUM_GETTER(get_dedicated_executor, dedicated_executor_option)
INFERIUM_GETTER(get_shared_executor, shared_executor_option)
INFERIUM_GETTER(get_queue_priority, queue_priority_option)
INFERIUM_GETTER(get_executor_stream_count, executor_stream_count_option)
INFERIUM_GETTER(get_execution_variant, execution_variant_option)
INFERIUM_GETTER(get_queue_extension, queue_extension_option)
INFERIUM_GETTER(get_queue_mode, queue_mode_option)

#undef INFERIUM_GETTER

bool device_value_a_is_set(const option_set& set) { return option_set_has_value<device_value_a_option>(set); }
bool device_value_b_is_set(const option_set& set) { return option_set_has_value<device_value_b_option>(set); }
bool execution_mode_is_set(const option_set& set) { return option_set_has_value<execution_mode_option>(set); }

std::uint32_t optimal_request_count_rule(const option_set& set) {
  const std::string platform = strip_device_name_prefix(get_platform(set));
  const bool high_yield = get_performance_mode(set) == 2;
  if (platform == request_rule_platform) return high_yield ? 4 : 1;
  return high_yield ? 8 : 1;
}

}  // namespace inferium::plugin
