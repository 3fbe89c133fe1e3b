#pragma once
// The base of units that declare all their slots in one port-list text (slot names separated by
// commas) and bind them in one pass at initialise. Binding never fails; context names that the unit
// does not declare are reported as warnings. A declared name the context does not know leaves its
// field empty, and the unit's run asks require_bound_slots() before it touches a slot, which
// answers -9 naming the first unbound slot.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

class port_list_base : public unit_instance {
 public:
  // Splits the port list at ',' (an empty list declares nothing, a trailing comma adds no name,
  // two commas in a row an empty one), trims spaces from each piece (a piece of spaces only stays
  // as it is) and pairs name i with field i.
  void declare_ports(std::string_view port_list, std::initializer_list<slot_handle*> fields);

  // Binds every declared name to its field, then reports the context's input and output names that
  // were not declared (two warning lines). Always status 0; the declared lists are consumed.
  unit_run_status bind_declared_ports(unit_context& context);

  unit_run_status initialise(unit_context& context) override { return bind_declared_ports(context); }

  // 0 when every field bound at initialise holds a slot; otherwise -9 naming the first unbound slot.
  unit_run_status require_bound_slots() const;
  // 0 when the field holds a slot; -9 naming the slot otherwise.
  unit_run_status require_bound(const slot_handle& field) const;

  const std::vector<std::string>& declared_names() const { return declared_names_; }

 private:
  std::vector<std::string> declared_names_;
  std::vector<slot_handle*> slot_fields_;
  // Every field bound at initialise with its name, for the checks of the run.
  std::vector<std::pair<std::string, slot_handle*>> bound_fields_;
};

// The warning line of undeclared context names and the separator of the list that follows it.
inline constexpr std::string_view undeclared_slots_warning =
    "the context has slots this unit does not declare";
inline constexpr std::string_view undeclared_slots_separator = ",";

}  // namespace inferium::units
