#pragma once
// The input select units: a flag chooses which of two inputs passes on to the output, a when the
// flag is set and b otherwise. The six kinds differ only in their key and in the value type their
// description gives the slots; they share one implementation, which moves the chosen slot's whole
// value without looking at it, so the same code serves frames, numbers, arrays, texts and flags.
// The unit keeps no bindings: its slots are looked up by name at every call.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view select_units_source_path =
    "inferium/units/host/input_select/select_unit_passing_one_of_two_inputs.cpp";

inline constexpr std::string_view select_first_input_slot = "a";
inline constexpr std::string_view select_second_input_slot = "b";
inline constexpr std::string_view select_flag_slot = "pick_a";
inline constexpr std::string_view select_output_slot = "y";

// The message pattern of a slot that the context does not declare.
inline constexpr const char* select_missing_slot_pattern = "no slot named {}";

// One select kind: its key and its description, in the order of registration.
struct select_unit_variant {
  std::string_view key;
  std::string_view description;
};

inline constexpr std::array<select_unit_variant, 6> select_unit_variants = {{
    {"inferium.host.select_frames",
     "unit select_frames; about \"Passes frame a on to y when pick_a is set, else frame b\"; input a; input "
     "b; "
     "input bool pick_a; output y;"},
    {"inferium.host.select_integers",
     "unit select_integers; about \"Passes integer a or b to y, by pick_a.\"; input int32 a; input int32 b; "
     "input bool pick_a; output int32 y;"},
    {"inferium.host.select_bool",
     "unit select_bool; about \"Passes flag a to y when pick_a is set, else b\"; input bool a; input bool b; "
     "input bool pick_a; output bool y;"},
    {"inferium.host.select_arrays",
     "unit select_arrays; about \"Passes array a or b to y by pick_a\"; input doubles a; input doubles b; "
     "input bool pick_a; output doubles y;"},
    {"inferium.host.select_text",
     "unit select_text; about \"Passes text a to y if pick_a is set, else the text b\"; input text a; "
     "input text b; input bool pick_a; output text y;"},
    {"inferium.host.select_number",
     "unit select_number; about \"Passes number a on to y when pick_a is set, else number b as is\"; "
     "input double a; input double b; input bool pick_a; output double y;"},
}};

class select_unit : public unit_instance {
 public:
  // 0 when the context declares the inputs a, b and pick_a and the output y; otherwise -2 naming
  // the first one missing.
  unit_run_status initialise(unit_context& context) override;
  // Passes a (flag set) or b (flag clear) on to y; the status of the pass, or -9 when the flag's
  // slot holds no flag.
  unit_run_status forward(unit_context& context);
  // The same pass, then a default work object handed to the context; a failed pass is logged and
  // hands over nothing.
  unit_run_status run(unit_context& context) override;
};

// Each kind creates an instance of its own class.
template <std::size_t index>
class select_unit_of_variant final : public select_unit {};

template <std::size_t index>
class select_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return description.declare_unit_interface(select_unit_variants[index].description);
  }
  std::unique_ptr<unit_instance> create_instance() override;
};

}  // namespace inferium::units
