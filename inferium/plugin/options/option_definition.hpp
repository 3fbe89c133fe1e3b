/*
 * Turns one line of use into a struct with the static members that option_functions and
 * get_typed_option read, so the struct can go to register_option as it is.
 */
#pragma once
// Declares one option type: its name literal, value type, mode, descriptor flag and default.

#include <string_view>

#include "inferium/plugin/options/option_registry.hpp"

// The length is checked at build time: "ABC" needs 3. default_value() evaluates its expression on
// each call. No env_var is declared, so the descriptor falls back to option_no_env_var.
#define INFERIUM_OPTION(option_type, key_text, key_length, kind_type, mode_value, flag_value, default_expr) \
  struct option_type {                                                                                      \
    static constexpr std::string_view key = key_text;                                                       \
    static_assert(key.size() == key_length, "option key has the wrong length");                             \
    using kind = kind_type;                                                                                 \
    static constexpr ::inferium::plugin::option_mode mode = ::inferium::plugin::option_mode::mode_value;    \
    static constexpr bool flag = flag_value;                                                                \
    static kind::payload default_value() { return default_expr; }                                           \
  }
