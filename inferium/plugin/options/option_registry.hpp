#pragma once
// The catalogue of the options one component knows: a descriptor of five functions per option
// name, and an alias map from retired or alternative names to registered ones. The registry holds
// no values; option sets keep those and consult the registry to parse incoming texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "inferium/core/errors.hpp"

namespace inferium::plugin {

// When an option has an effect; also the apply context with which texts are applied
// (0: compile and property get and set, 1: model query, 2: import).
enum class option_mode : std::int32_t { both = 0, compile_time = 1, run_time = 2 };

// The display text of a mode; any value outside 0 to 2 gives the unknown-mode text.
std::string_view option_mode_text(option_mode mode);
inline constexpr std::string_view unknown_mode_text = "UNDEFINED";
static_assert(unknown_mode_text.size() == 9);

class option_value;
using option_value_pointer = std::shared_ptr<const option_value>;

// Five functions that together describe one option; copied by value, owns nothing.
struct option_descriptor {
  std::string_view (*key_text)() = nullptr;
  std::string_view (*env_var_name)() = nullptr;
  option_mode (*mode)() = nullptr;
  bool (*flag)() = nullptr;  // stored with the option; nothing reads it
  option_value_pointer (*parser)(std::string_view text) = nullptr;
};

// Environment-variable functions of descriptors.
std::string_view option_no_env_var();
std::string_view log_level_env_var();
inline constexpr std::string_view log_level_env_var_name = "INFERIUM_LOGGING";
static_assert(log_level_env_var_name.size() == 16);

struct option_registry {
  std::unordered_map<std::string, option_descriptor> descriptors;
  std::unordered_map<std::string, std::string> aliases;
};

// Adds a descriptor under its key text; a name already present is a check failure naming it and
// leaves the registry unchanged.
void option_registry_add(option_registry& registry, const option_descriptor& descriptor);
// Makes `alias` look up the option registered as `target` (the target need not exist yet).
void option_registry_add_alias(option_registry& registry, std::string alias, std::string target);

// Resolves one alias step, finds the descriptor and returns a copy of it; an unknown name is a
// check failure naming the name as given. A compile-time option looked up in the import context
// draws a level-1 warning and is returned all the same.
option_descriptor option_registry_find(const option_registry& registry, std::string_view name,
                                       option_mode context);

// Per-option functions of an option type. An option type provides: `key` (the name literal),
// `kind` (its value type, with `payload`, `type_name`, `parse` and `print`), `mode`, `flag`,
// `default_value()`, and optionally `env_var()`.
template <typename Option>
struct option_functions {
  static std::string_view key_text() { return Option::key; }
  static std::string_view env_var_name() {
    if constexpr (requires { Option::env_var(); }) {
      return Option::env_var();
    } else {
      return option_no_env_var();
    }
  }
  static option_mode mode() { return Option::mode; }
  static bool flag() { return Option::flag; }
  static option_value_pointer parse(std::string_view text);  // defined in option_value.hpp
};

// The option's name literal as a text view.
template <typename Option>
std::string_view option_key_text() {
  return Option::key;
}

template <typename Option>
option_descriptor make_option_descriptor() {
  using f = option_functions<Option>;
  return option_descriptor{&f::key_text, &f::env_var_name, &f::mode, &f::flag, &f::parse};
}

// Registers one option; a repeated name is a check failure naming the option.
template <typename Option>
void register_option(option_registry& registry) {
  option_registry_add(registry, make_option_descriptor<Option>());
}

}  // namespace inferium::plugin
