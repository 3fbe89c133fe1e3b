// Registry, option sets and getters: duplicate registration, lookups, aliases and the mode
// warning, key-order application without rollback, the environment at construction, copies,
// the option list text and the getters' type check.

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/plugin/options/option_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/scoped_env_variable.hpp"

namespace inferium::testing {
namespace {

using namespace inferium::plugin;

option_set plugin_set() { return option_set(plugin_registry()); }

TEST(option_registry_test, duplicate_registration_names_the_option_and_keeps_earlier_ones) {
  option_registry registry;
  register_option<execution_mode_option>(registry);  // the last one the first registrar adds
  try {
    register_plugin_options_1(registry);
    FAIL();
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find(execution_mode_option::key), std::string::npos) << e.what();
  }
  EXPECT_EQ(registry.descriptors.size(), 10u);
  EXPECT_THROW(register_plugin_options_2(*plugin_registry()), core::check_failure_error);
}

TEST(option_registry_test, lookup_is_exact_and_names_the_given_text) {
  const auto registry = plugin_registry();
  EXPECT_NO_THROW(option_registry_find(*registry, "LOG_LEVEL", option_mode::both));
  for (const char* name : {"log_level", "LOG_LEVEL ", "", "NOT_AN_OPTION"}) {
    const std::string text = error_text([&] { option_registry_find(*registry, name, option_mode::both); });
    EXPECT_NE(text.find(std::string("'") + name + "'"), std::string::npos) << text;
    EXPECT_THROW(option_registry_find(*registry, name, option_mode::both), core::check_failure_error);
  }
}

TEST(option_registry_test, null_registry_is_a_check_failure) {
  EXPECT_THROW(option_set(nullptr), core::check_failure_error);
}

TEST(option_registry_test, mode_texts) {
  EXPECT_EQ(option_mode_text(option_mode::both), "BOTH");
  EXPECT_EQ(option_mode_text(option_mode::compile_time), "COMPILE_TIME");
  EXPECT_EQ(option_mode_text(option_mode::run_time), "RUNTIME");
  EXPECT_EQ(option_mode_text(static_cast<option_mode>(7)), "UNDEFINED");
}

struct alias_case {
  const char* name;
  option_mode context;
  bool expect_alias_line;
  bool expect_mode_line;
};

TEST(option_registry_test, alias_lookup_and_the_mode_warning) {
  auto registry = plugin_registry();
  option_registry_add_alias(*registry, "OLD_COMPILER_BACK_END", std::string(compiler_type_option::key));
  option_registry_add_alias(*registry, "OLD_MISSING", "NOT_REGISTERED_ANYWHERE");
  const alias_case cases[] = {
      {"OLD_COMPILER_BACK_END", option_mode::both, true, false},
      {"OLD_COMPILER_BACK_END", option_mode::run_time, true, true},
      {"COMPILER_BACK_END", option_mode::run_time, false, true},
      {"COMPILER_BACK_END", option_mode::compile_time, false, false},
      {"COMPILER_BACK_END", option_mode::both, false, false},
      {"QUEUE_EXT", option_mode::run_time, false, false},      // a run-time option
      {"QUEUE_EXT", option_mode::compile_time, false, false},  // passes silently
      {"LOG_LEVEL", option_mode::run_time, false, false},      // mode both
  };
  for (const alias_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in context " + std::to_string(static_cast<int>(c.context)));
    scoped_default_log_level level(1);
    ::testing::internal::CaptureStdout();
    const option_descriptor d = option_registry_find(*registry, c.name, c.context);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.key_text(), c.expect_alias_line ? compiler_type_option::key : std::string_view(c.name));
    EXPECT_EQ(count_occurrences(out, "is an alias of"), c.expect_alias_line ? 1u : 0u) << out;
    EXPECT_EQ(count_occurrences(out, "has no effect"), c.expect_mode_line ? 1u : 0u) << out;
    if (c.expect_alias_line) {
      EXPECT_NE(out.find(std::string("'") + c.name + "'"), std::string::npos) << out;
    }
    if (c.expect_mode_line) {
      EXPECT_NE(out.find("COMPILE_TIME option '" + std::string(c.name) + "'"), std::string::npos) << out;
      EXPECT_NE(out.find("RUNTIME"), std::string::npos) << out;
    }
  }
  {
    scoped_default_log_level level(0);  // below the warning level: nothing written
    ::testing::internal::CaptureStdout();
    option_registry_find(*registry, "OLD_COMPILER_BACK_END", option_mode::run_time);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
  // An alias to a name that is not registered is reported under the name as given.
  const std::string text =
      error_text([&] { option_registry_find(*registry, "OLD_MISSING", option_mode::both); });
  EXPECT_NE(text.find("'OLD_MISSING'"), std::string::npos) << text;
}

TEST(option_set_test, alias_application_stores_under_the_registered_name) {
  auto registry = plugin_registry();
  option_registry_add_alias(*registry, "OLD_COMPILER_BACK_END", std::string(compiler_type_option::key));
  option_set set(registry);
  {
    scoped_default_log_level level(1);
    ::testing::internal::CaptureStdout();
    set.apply_string_map({{"OLD_COMPILER_BACK_END", "LOAD"}}, option_mode::run_time);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_occurrences(out, "has no effect"), 1u) << out;  // warned, and applied all the same
  }
  EXPECT_EQ(get_compiler_type(set), 0);
  EXPECT_EQ(set.values().count("OLD_COMPILER_BACK_END"), 0u);
  EXPECT_EQ(set.values().count(std::string(compiler_type_option::key)), 1u);
}

TEST(option_set_test, key_order_application_has_no_rollback) {
  option_set set = plugin_set();
  // In key order: BACKEND_SW (valid), COMPILER_BACK_END (invalid), QUEUE_EXT (valid, never reached).
  const option_text_map texts = {{"QUEUE_EXT", "YES"}, {"BACKEND_SW", "YES"}, {"COMPILER_BACK_END", "bad"}};
  expect_general_error_quoting("bad", [&] { set.apply_string_map(texts, option_mode::both); });
  EXPECT_TRUE(get_backend_switch(set));
  EXPECT_EQ(get_compiler_type(set), 1);
  EXPECT_FALSE(get_queue_extension(set));
  EXPECT_FALSE(set.has_value("QUEUE_EXT"));
  // An unknown name stops the walk the same way.
  option_set other = plugin_set();
  EXPECT_THROW(other.apply_string_map({{"AAA_UNKNOWN", "1"}, {"BACKEND_SW", "YES"}}, option_mode::both),
               core::check_failure_error);
  EXPECT_TRUE(other.values().empty());
}

TEST(option_set_test, empty_map_changes_and_logs_nothing) {
  option_set set = plugin_set();
  scoped_default_log_level level(4);
  ::testing::internal::CaptureStdout();
  set.apply_string_map({}, option_mode::both);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(set.values().empty());
}

TEST(option_set_test, copies_keep_the_values_they_held) {
  option_set set = plugin_set();
  set.apply_string_map({{"QUEUE_PRIORITY", "LOW"}}, option_mode::both);
  const option_set copy = set;
  set.apply_string_map({{"QUEUE_PRIORITY", "HIGH"}}, option_mode::both);
  EXPECT_EQ(get_queue_priority(set), queue_priority_level::high);
  EXPECT_EQ(get_queue_priority(copy), queue_priority_level::low);
  option_set moved = std::move(set);
  EXPECT_EQ(get_queue_priority(moved), queue_priority_level::high);
}

TEST(option_set_test, environment_at_construction_then_a_later_map_overrides) {
  scoped_env_variable variable("INFERIUM_LOGGING", "LOG_DEBUG");
  scoped_env_variable own_name("QUEUE_EXT", "YES");  // no descriptor names it: never read
  option_set set = plugin_set();
  EXPECT_EQ(get_log_level(set), 0);  // nothing read before the visit
  set.visit_registry();
  EXPECT_EQ(get_log_level(set), 3);
  EXPECT_FALSE(get_queue_extension(set));
  EXPECT_EQ(set.values().size(), 1u);
  set.apply_string_map({{"LOG_LEVEL", "LOG_INFO"}}, option_mode::both);
  EXPECT_EQ(get_log_level(set), 2);
  // The program options name no variable: visiting sets nothing.
  option_set program(program_registry());
  program.visit_registry();
  EXPECT_TRUE(program.values().empty());
}

TEST(option_set_test, environment_edge_cases) {
  {
    scoped_env_variable variable("INFERIUM_LOGGING", nullptr);
    option_set set = plugin_set();
    set.visit_registry();
    EXPECT_TRUE(set.values().empty());
  }
  for (const char* bad : {"", "LOG_LOUD"}) {
    SCOPED_TRACE(bad);
    scoped_env_variable variable("INFERIUM_LOGGING", bad);
    option_set set = plugin_set();
    const std::string text = error_text([&] { set.visit_registry(); });
    EXPECT_NE(text.find("INFERIUM_LOGGING"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Unknown log level: ") + bad), std::string::npos) << text;
    EXPECT_THROW(set.visit_registry(), core::general_error);
    EXPECT_TRUE(set.values().empty());
  }
}

TEST(option_set_test, option_list_text_lists_only_set_values) {
  option_set set = plugin_set();
  EXPECT_EQ(option_list_to_text(set), "");
  set.apply_string_map({{"QUEUE_PRIORITY", "DEFAULT"},
                        {"COMPILATION_PARAMETERS_TEXT", "a=\"1\" b\\c"},
                        {"EAGER_INIT_REQUESTS", "-5x"}},
                       option_mode::both);
  const std::string text = option_list_to_text(set);
  const option_text_map listed = parse_option_list_text(text);
  const option_text_map expected = {{"QUEUE_PRIORITY", "MEDIUM"},
                                    {"COMPILATION_PARAMETERS_TEXT", "a=\"1\" b\\c"},
                                    {"EAGER_INIT_REQUESTS", "-5"}};
  EXPECT_EQ(listed, expected) << text;
  // Each entry is NAME="value"; a quote inside a value cannot end its entry.
  EXPECT_NE(text.find("QUEUE_PRIORITY=\"MEDIUM\""), std::string::npos) << text;
  EXPECT_NE(text.find("COMPILATION_PARAMETERS_TEXT=\"a=\\\"1\\\" b\\\\c\""), std::string::npos) << text;
  // A value that tries to smuggle in a second entry stays one value.
  option_set injected = plugin_set();
  injected.apply_string_map({{"DEV_CTEXT", "x\" COMPILER_BACK_END=\"LOAD"}}, option_mode::both);
  const option_text_map one = parse_option_list_text(option_list_to_text(injected));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at("DEV_CTEXT"), "x\" COMPILER_BACK_END=\"LOAD");
}

TEST(option_set_test, malformed_option_list_texts_are_rejected) {
  for (const char* bad : {"NAME", "=\"v\"", "A=\"unterminated", "A=\"x\"B=\"y\"", "A=\"x\" ", "A=\"x\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_option_list_text(bad), core::general_error);
  }
  EXPECT_TRUE(parse_option_list_text("").empty());
}

TEST(option_getter_test, a_value_of_another_class_names_both_types) {
  option_set set = plugin_set();
  // A value made by another option's parser stored under this option's name.
  set.store(std::string(queue_extension_option::key), option_functions<eager_init_count_option>::parse("3"));
  const std::string text = error_text([&] { get_queue_extension(set); });
  EXPECT_NE(text.find("QUEUE_EXT"), std::string::npos) << text;
  EXPECT_NE(text.find("bool"), std::string::npos) << text;
  EXPECT_NE(text.find("int64_t"), std::string::npos) << text;
  EXPECT_THROW(get_queue_extension(set), core::check_failure_error);
  // Same payload type but another option's class is refused too.
  set.store(std::string(queue_extension_option::key), option_functions<backend_switch_option>::parse("YES"));
  EXPECT_THROW(get_queue_extension(set), core::check_failure_error);
  EXPECT_THROW(set.store("X", nullptr), core::check_failure_error);
}

TEST(option_getter_test, reads_are_traced_at_level_four_only) {
  const option_set set = plugin_set();
  {
    scoped_default_log_level level(4);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get_eager_init_count(set), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_occurrences(out, "EAGER_INIT_REQUESTS"), 2u) << out;
  }
  {
    scoped_default_log_level level(3);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get_eager_init_count(set), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST(option_getter_test, presence_tests_tell_an_explicit_default_apart) {
  option_set set = plugin_set();
  EXPECT_FALSE(device_value_a_is_set(set));
  EXPECT_FALSE(device_value_b_is_set(set));
  EXPECT_FALSE(execution_mode_is_set(set));
  set.apply_string_map({{"DEV_VALUE_AX", "-1"}, {"EXECUTION_MODE", "AUTO"}}, option_mode::both);
  EXPECT_EQ(get_device_value_a(set), -1);
  EXPECT_TRUE(device_value_a_is_set(set));
  EXPECT_FALSE(device_value_b_is_set(set));
  EXPECT_TRUE(execution_mode_is_set(set));
}

TEST(option_getter_test, string_getters_return_independent_copies) {
  option_set set = plugin_set();
  set.apply_string_map({{"DEVICE_NO", "ACC.1"}}, option_mode::both);
  std::string id = get_device_id(set);
  id += "changed";
  EXPECT_EQ(get_device_id(set), "ACC.1");
}

}  // namespace
}  // namespace inferium::testing
