#pragma once
// The five-value select unit: copies one of two groups of five arrays to its five outputs, the
// "if_true" group when its flag is set and the "if_else" group otherwise. The arrays are copied
// whole, whatever their lengths (empty ones included), without looking at their values.

#include <array>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view five_value_select_key = "inferium.host.five_value_selector";
inline constexpr std::string_view five_value_select_source_path =
    "inferium/units/host/five_value_select/five_value_select_unit_copying_one_of_two_sets.cpp";

inline constexpr std::string_view five_value_flag_slot = "truth_flag";

// The slots of one value: its input of each group and its output.
struct five_value_slot_names {
  std::string_view if_true;
  std::string_view if_else;
  std::string_view output;
};
inline constexpr std::array<five_value_slot_names, 5> five_value_slots = {{
    {"size_if_true", "size_if_else", "size"},
    {"boxes_if_true", "boxes_if_else", "boxes"},
    {"score_if_true", "score_if_else", "score"},
    {"id_if_true", "id_if_else", "id"},
    {"landmarks_if_true", "landmarks_if_else", "landmarks"},
}};

inline constexpr std::string_view five_value_select_description =
    "unit five_value_select; about \"Copies five if_true arrays if truth_flag, else if_else.\"; "
    "input bool truth_flag; input doubles size_if_true; input doubles size_if_else; "
    "input doubles boxes_if_true; input doubles boxes_if_else; input doubles score_if_true; "
    "input doubles score_if_else; input doubles id_if_true; input doubles id_if_else; "
    "input doubles landmarks_if_true; input doubles landmarks_if_else; output doubles size; "
    "output doubles boxes; output doubles score; output doubles id; output doubles landmarks;";

class five_value_select_unit final : public unit_instance {
 public:
  // Binds the flag, then for each value its two inputs, then the five outputs; always 0.
  unit_run_status initialise(unit_context& context) override;
  // Copies the chosen group; -9 naming the first slot that holds no value of its kind, before any
  // output is written.
  unit_run_status run(unit_context& context) override;

 private:
  // The slots of one value, in the order of the unit's fields.
  struct value_slots {
    slot_handle if_true;
    slot_handle if_else;
    slot_handle output;
  };
  // The flag, then each value's slots; they are released last first.
  slot_handle flag;
  std::array<value_slots, 5> values;
};

class five_value_select_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

}  // namespace inferium::units
