#pragma once
// Statics of the engine's units that are given their values at load. The statics that have a reader
// on a lower floor live beside that reader and are only named here: the fixed error context
// (core::fixed_error_context), the legacy device alias (dispatcher::legacy_device_name and its
// target), the runtime attributes that the XML writer lists (transformations::listed_runtime_key_*)
// the layer-list preset (plugin::layer_preset_table), the type fix-up table of node clones
// (ops::type_fixup_table), the type handler map of the second device's program builds
// (gfx::type_handler_registry) and the expression operator table with its separators
// (gfx::arithmetic_operator_table). The others are defined here.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/startup/unsigned_bound_sets.hpp"

namespace inferium::startup {

// The three axis permutations: channels last for five and four dimensions, and a swap of two.
const std::vector<std::uint64_t>& channels_last_5d_order();
const std::vector<std::uint64_t>& channels_last_4d_order();
const std::vector<std::uint64_t>& swap_two_order();

// A lock for users of the engine's unit statics.
std::mutex& engine_statics_mutex();

// Three texts of 25, 24 and 23 characters.
inline constexpr std::string_view engine_text_first = "inferium engine unit text";
inline constexpr std::string_view engine_text_second = "second engine unit label";
inline constexpr std::string_view engine_text_third = "third engine unit label";
static_assert(engine_text_first.size() == 25 && engine_text_second.size() == 24 &&
              engine_text_third.size() == 23);
const std::vector<std::string>& engine_unit_texts();

// The engine's own copy of the unsigned bound set.
const unsigned_bound_set& engine_unsigned_bound_set();

// The expression operator table and its separators live with the expression engine
// (gfx::arithmetic_operator_table, gfx::expression_separator_chars).

// Gives every static its value once, in order.
void build_engine_unit_statics();

}  // namespace inferium::startup
