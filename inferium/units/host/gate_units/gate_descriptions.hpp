#pragma once
// Keys and description texts of the five gate units.

#include <string_view>

namespace inferium::units {

inline constexpr std::string_view first_run_gate_key = "inferium.host.first_pulse";
inline constexpr std::string_view rearmable_gate_key = "inferium.host.rearmed_pulse";
inline constexpr std::string_view skip_counting_gate_key = "inferium.host.skip_counting_gate";
inline constexpr std::string_view complement_gate_key = "inferium.host.not_gate";
inline constexpr std::string_view combined_gate_key = "inferium.host.not_gate_combo";

// Shared by the first-run, complement and combined gate units.
inline constexpr std::string_view plain_gate_description =
    "unit gate; about \"Drives a pulse and its complement: the complement is the negation of the pulse.\"; "
    "output bool pulse; output bool no_pulse; text mode = \"none\"; text gate_settings = \"{}\";";
static_assert(plain_gate_description.size() == 187);

inline constexpr std::string_view rearmable_gate_description =
    "unit rearmable_gate; about \"Raises the pulse once: on the first run after initialise, or after a "
    "reset.\"; "
    "output bool pulse; output bool no_pulse; input bool reset; text mode = \"none\"; text gate_settings = "
    "\"{}\";";
static_assert(rearmable_gate_description.size() == 211);

inline constexpr std::string_view skip_counting_gate_description =
    "unit skip_gate; about \"Keeps the pulse raised except on runs whose skip input is set, and counts "
    "these.\"; "
    "output bool pulse; output bool no_pulse; input bool skip; text mode = \"none\"; text gate_settings = "
    "\"{}\";";
static_assert(skip_counting_gate_description.size() == 210);

}  // namespace inferium::units
