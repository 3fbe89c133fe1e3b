/*
 * Divides a stream of runs by an interval, with one counter per instance as the state. initialise
 * binds the three slot handles that run reads, so it has to come first; run then handles the
 * reset, works out the pulse and counts on, in that order.
 */
#include "inferium/units/host/pulse_every_n/pulse_every_n_unit.hpp"

#include <new>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/slot_checks.hpp"

namespace inferium::units {

namespace {

static_assert(pulse_every_n_key.size() == 32);
static_assert(pulse_every_n_source_path.size() == 87);
static_assert(pulse_every_n_description.size() == 130);
static_assert(pulse_interval_slot.size() == 8 && pulse_reset_slot.size() == 5 &&
              pulse_output_slot.size() == 5);

}  // namespace

unit_run_status pulse_every_n_unit::initialise(unit_context& context) {
  counter = 0;
  assign_slot_handle(interval, read_slot_by_name(context, pulse_interval_slot));
  assign_slot_handle(reset, read_slot_by_name(context, pulse_reset_slot));
  assign_slot_handle(output, read_slot_by_name(context, pulse_output_slot));
  return 0;
}

unit_run_status pulse_every_n_unit::run(unit_context&) {
  // All three pointers are fetched and tested before the first write.
  const std::uint64_t* period = slot_value_uint64(interval);
  if (!period) return missing_slot_status(pulse_interval_slot);
  bool* reset_flag = slot_value_bool(reset);
  if (!reset_flag) return missing_slot_status(pulse_reset_slot);
  bool* pulse = slot_value_bool(output);
  if (!pulse) return missing_slot_status(pulse_output_slot);

  const std::uint64_t n = *period;
  // Comes before the remainder is taken, so the count is already 0 in this run.
  if (*reset_flag) {
    counter = 0;
    *reset_flag = false;
  }
  // With n = 3 the counts 0, 3 and 6 pulse. The interval is read anew in each run: if it becomes 4
  // at count 6, the next pulse comes at count 8. The branch also keeps a zero interval away from
  // the remainder.
  if (n > 1) {
    *pulse = counter % n == 0;
    ++counter;  // unsigned: wraps round at 2^64
  } else {
    *pulse = true;
  }
  return 0;
}

unit_run_status pulse_every_n_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, pulse_every_n_description);
}

std::unique_ptr<unit_instance> pulse_every_n_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) pulse_every_n_unit());
}

namespace {
unit_registration pulse_every_n_registration = register_unit_factory(
    pulse_every_n_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) pulse_every_n_unit_kind()); },
    pulse_every_n_source_path);
}  // namespace

}  // namespace inferium::units
