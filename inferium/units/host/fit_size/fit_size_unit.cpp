#include "inferium/units/host/fit_size/fit_size_unit.hpp"

#include <cmath>
#include <new>
#include <vector>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/slot_checks.hpp"

namespace inferium::units {

namespace {

static_assert(fit_size_key.size() == 26);
static_assert(fit_size_source_path.size() == 79);
static_assert(fit_size_description.size() == 220);
static_assert(fit_size_port_list.size() == 77);
static_assert(fit_target_slot.size() == 11 && fit_source_slot.size() == 11 && fit_region_slot.size() == 10);
static_assert(fit_box_output_slot.size() == 11 && fit_size_output_slot.size() == 13);
static_assert(std::string_view(fit_short_size_pattern).size() == 16);

bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

fit_size_unit::fit_size_unit() {
  declare_ports(fit_size_port_list, {&declared_slots[0], &declared_slots[1], &declared_slots[2],
                                     &declared_slots[3], &declared_slots[4], &declared_slots[5]});
}

unit_run_status fit_size_unit::initialise(unit_context& context) {
  if (unit_run_status status = bind_declared_ports(context); status < 0) return status;
  return bind_named_slots(context);
}

unit_run_status fit_size_unit::bind_named_slots(unit_context& context) {
  assign_slot_handle(target_size, read_slot_by_name(context, fit_target_slot));
  assign_slot_handle(source_size, read_slot_by_name(context, fit_source_slot));
  assign_slot_handle(region, read_slot_by_name(context, fit_region_slot));
  assign_slot_handle(box_output, read_slot_by_name(context, fit_box_output_slot));
  assign_slot_handle(size_output, read_slot_by_name(context, fit_size_output_slot));
  return 0;
}

unit_run_status fit_size_unit::run(unit_context&) {
  if (unit_run_status status = require_bound_slots(); status < 0) return status;
  const std::vector<double>* target_values = slot_value_doubles(target_size);
  if (!target_values) return missing_slot_status(fit_target_slot);
  const std::vector<double>* source_values = slot_value_doubles(source_size);
  if (!source_values) return missing_slot_status(fit_source_slot);
  const std::vector<double>* region_values = slot_value_doubles(region);
  if (!region_values) return missing_slot_status(fit_region_slot);
  std::vector<double>* box = slot_value_doubles(box_output);
  if (!box) return missing_slot_status(fit_box_output_slot);
  std::vector<double>* size = slot_value_doubles(size_output);
  if (!size) return missing_slot_status(fit_size_output_slot);

  // Nothing is written before every check has passed.
  if (target_values->empty()) return make_error_status_9(fit_short_size_pattern, fit_target_slot, 0);
  if (source_values->size() < 2) {
    return make_error_status_9(fit_short_size_pattern, fit_source_slot, source_values->size());
  }
  if (!region_values->empty() && region_values->size() < 4) {
    return make_error_status_9("{}", fit_partial_region_message);
  }

  // A single target value is a square. The target is copied and the extents read before any output
  // is written, so an output that shares its array with an input still reads the input as it was.
  std::vector<double> target = *target_values;
  if (target.size() == 1) target.push_back(target[0]);
  const bool whole_source = region_values->empty();
  const double width = whole_source ? (*source_values)[1] : (*region_values)[2];
  const double height = whole_source ? (*source_values)[0] : (*region_values)[3];

  // A zero, negative or non-finite extent would give an infinite, negative or NaN factor and box,
  // and so would a target that is not finite; both are refused.
  if (!finite_positive(width) || !finite_positive(height)) {
    return make_error_status_9(fit_degenerate_size_pattern, width, height);
  }
  if (!std::isfinite(target[0]) || !std::isfinite(target[1])) {
    return make_error_status_9(fit_bad_target_pattern, target[1], target[0]);
  }

  if (size != target_values) *size = target;
  const double by_width = target[1] / width;
  const double by_height = target[0] / height;
  const double factor = by_width < by_height ? by_width : by_height;

  // The box keeps its first two values (zeros when it was shorter) and is exactly four long.
  box->resize(4, 0.0);
  (*box)[2] = factor * width;
  (*box)[3] = factor * height;

  if (unit_log_min_level() <= 0) {
    log_at(0, unit_source_base_name(fit_size_source_path), "fitted box {} target size {}",
           join_values(*box, ","), join_values(*size, ","));
  }
  return 0;
}

unit_run_status fit_size_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, fit_size_description);
}

std::unique_ptr<unit_instance> fit_size_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) fit_size_unit());
}

namespace {
unit_registration fit_size_registration = register_unit_factory(
    fit_size_key, []() { return std::unique_ptr<processing_unit>(new (std::nothrow) fit_size_unit_kind()); },
    fit_size_source_path);
}  // namespace

}  // namespace inferium::units
