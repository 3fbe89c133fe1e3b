#pragma once
// The shared bases of the thin units, which have no behaviour of their own: each unit's description
// declares its slots, and the base serves them by position.
// - slot_forwarding_base: input i's whole value (number, text, array or frame) goes to output i.
// - array_holding_base: output i gets input i's array when it is not empty, and otherwise keeps the
//   last array that was not empty, so that a short gap in a stream of detections is bridged.
// - array_joining_base: the one output gets the arrays of all inputs, one after another.
// The bases derive virtually from the unit instance interface, as the units do.

#include <string>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// The inputs and outputs a context declares, bound by position at initialise.
class positional_slots {
 protected:
  unit_run_status bind_positional_slots(unit_context& context);
  std::vector<std::string> input_names_, output_names_;
  std::vector<slot_handle> inputs_, outputs_;
};

class slot_forwarding_base : public virtual unit_instance, protected positional_slots {
 public:
  // -3 unless the context declares as many outputs as inputs, at least one.
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
};

class array_holding_base : public virtual unit_instance, protected positional_slots {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  std::vector<std::vector<double>> held_;
};

class array_joining_base : public virtual unit_instance, protected positional_slots {
 public:
  // -3 unless the context declares one output and at least one input.
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
};

}  // namespace inferium::units
