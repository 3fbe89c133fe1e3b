#pragma once
// Names of a record's parameter members paired with the members' addresses, so that a member can
// be found by name. The names come from one comma-separated text per record type.

#include <string>
#include <string_view>
#include <vector>

namespace inferium::units {

struct named_field_list {
  std::vector<std::string> names;
  std::vector<void*> addresses;

  // The address of the member of that name; null when no member has it.
  void* find(std::string_view name) const {
    for (std::size_t i = 0; i < names.size() && i < addresses.size(); ++i) {
      if (names[i] == name) return addresses[i];
    }
    return nullptr;
  }
};

// Splits at every comma (a comma at the very end adds no empty piece) and trims spaces (only ' ').
std::vector<std::string> split_field_names(std::string_view text);

template <class... Members>
void named_field_list_init(named_field_list& list, std::string_view names_text, Members*... members) {
  list.names = split_field_names(names_text);
  list.addresses.clear();
  list.addresses.reserve(sizeof...(Members));
  (list.addresses.push_back(static_cast<void*>(members)), ...);
}

}  // namespace inferium::units
