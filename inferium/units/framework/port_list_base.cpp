#include "inferium/units/framework/port_list_base.hpp"

#include <unordered_set>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"

namespace inferium::units {

namespace {

std::string_view trim_spaces(std::string_view piece) {
  const std::size_t first = piece.find_first_not_of(' ');
  if (first == std::string_view::npos) return piece;  // blanks only: kept as they are
  const std::size_t last = piece.find_last_not_of(' ');
  return piece.substr(first, last - first + 1);
}

}  // namespace

void port_list_base::declare_ports(std::string_view port_list, std::initializer_list<slot_handle*> fields) {
  std::size_t start = 0;
  while (start < port_list.size()) {
    const std::size_t comma = port_list.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? port_list.size() : comma;
    declared_names_.emplace_back(trim_spaces(port_list.substr(start, end - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  slot_fields_.insert(slot_fields_.end(), fields.begin(), fields.end());
}

unit_run_status port_list_base::bind_declared_ports(unit_context& context) {
  std::unordered_set<std::string, registry_key_hash> undeclared;
  for (std::string& name : context_input_names(context)) undeclared.insert(std::move(name));
  for (std::string& name : context_output_names(context)) undeclared.insert(std::move(name));

  const std::size_t count = std::min(declared_names_.size(), slot_fields_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (slot_fields_[i]) {
      assign_slot_handle(*slot_fields_[i], read_slot_by_name(context, declared_names_[i]));
      bound_fields_.emplace_back(declared_names_[i], slot_fields_[i]);
    }
    undeclared.erase(declared_names_[i]);
  }
  declared_names_.clear();
  slot_fields_.clear();

  if (!undeclared.empty() && unit_log_min_level() <= 3) {
    write_unit_log(3, {}, undeclared_slots_warning);
    if (unit_log_min_level() <= 3) {
      std::vector<std::string> names(undeclared.begin(), undeclared.end());
      std::sort(names.begin(), names.end());
      log_with_joined_texts(3, {}, "{}", undeclared_slots_separator, names);
    }
  }
  return 0;
}

unit_run_status port_list_base::require_bound_slots() const {
  for (const auto& [name, field] : bound_fields_) {
    if (!*field) return make_error_status_9("slot {} is not bound in the context", name);
  }
  return 0;
}

unit_run_status port_list_base::require_bound(const slot_handle& field) const {
  if (field) return 0;
  for (const auto& [name, bound] : bound_fields_) {
    if (bound == &field) return make_error_status_9("slot {} is not bound in the context", name);
  }
  return make_error_status_9("a slot of the unit is not bound");
}

}  // namespace inferium::units
