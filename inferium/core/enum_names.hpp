#pragma once
// Name tables of the engine's enumerations: values to names for printing and attribute visiting,
// names to values (without regard to letter case) for reading attributes back from text.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::core {

struct INFERIUM_API enum_text_entry {
  std::string name;
  std::int32_t value = 0;
};

// One enumeration's names. A value may have several entries (aliases); the first entry of a value
// is the name it prints with. Names are unique within a table.
class INFERIUM_API enum_text_table {
 public:
  enum_text_table(std::string type_name, std::vector<enum_text_entry> entries);

  const std::string& type_name() const { return type_name_; }
  const std::vector<enum_text_entry>& entries() const { return entries_; }

 private:
  std::string type_name_;
  std::vector<enum_text_entry> entries_;
};

// Name of the first entry with `value`; a value without an entry is a check failure.
INFERIUM_API const std::string& enum_value_to_name(const enum_text_table& table, std::int32_t value);
// Value of the first entry whose name equals `text` when both are lower-cased; no match is a
// check failure.
INFERIUM_API std::int32_t enum_value_from_name(const enum_text_table& table, std::string_view text);
// Writes the value's name; a value without an entry throws instead of printing a number.
INFERIUM_API std::ostream& enum_value_print(std::ostream& out, const enum_text_table& table,
                                            std::int32_t value);

// The tables. Each is built on first use and never changed afterwards.

// Broadcast kind of two-input operations: 0 none, 1 right-aligned, 2 axis-aligned.
INFERIUM_API const enum_text_table& broadcast_kind_names();
// Broadcast kind with one more kind, 3 bidirectional.
INFERIUM_API const enum_text_table& broadcast_kind_ext_names();
// Window reduction of pooling: 0 average, 1 maximum.
INFERIUM_API const enum_text_table& enum_names_s24a();
// Fill of the pad operation (`pad_fill_mode`): 0 constant, 1 edge, 2 reflect, 3 symmetric.
INFERIUM_API const enum_text_table& enum_names_s21();
// Auto-padding of windowed operations (`padding_mode`): 0 explicit, 1 and 2 same output size
// (they differ in which end takes the larger half of an odd padding), 3 no padding.
INFERIUM_API const enum_text_table& enum_names_s20();
// Random generator convention (`random_convention`): 0, 1 and 2.
INFERIUM_API const enum_text_table& enum_names_s25();
// Direction of recurrent sequences (`sweep_direction`): 0 forward, 1 reverse, 2 both.
INFERIUM_API const enum_text_table& enum_names_s24b();
// Output-length rounding of pooling (`pool_rounding_type`): 0 floor, 1 ceil, 2 ceil with the
// last window dropped when it would start in the end padding.
INFERIUM_API const enum_text_table& enum_names_s16();
// Which end a k-selection keeps (`k_selection_mode`): 0 largest, 1 smallest.
INFERIUM_API const enum_text_table& enum_names_s26a();
// Sort order of k-selection results: 0 none, 1 by index, 2 by value.
INFERIUM_API const enum_text_table& enum_names_s26b();

}  // namespace inferium::core
