#include "inferium/units/host/thin_units/shared_slot_bases.hpp"

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

constexpr const char* pairing_format = "the unit declares {} inputs and {} outputs; it pairs them one to one";
constexpr const char* joining_format =
    "the unit declares {} inputs and {} outputs; it joins inputs into one output";
constexpr const char* unbound_format = "slot {} is not bound";
constexpr const char* not_array_format = "slot {} holds no array";

}  // namespace

unit_run_status positional_slots::bind_positional_slots(unit_context& context) {
  input_names_ = context_input_names(context);
  output_names_ = context_output_names(context);
  inputs_.clear();
  outputs_.clear();
  for (const std::string& name : input_names_) inputs_.push_back(read_slot_by_name(context, name));
  for (const std::string& name : output_names_) outputs_.push_back(read_slot_by_name(context, name));
  return 0;
}

unit_run_status slot_forwarding_base::initialise(unit_context& context) {
  bind_positional_slots(context);
  if (inputs_.empty() || inputs_.size() != outputs_.size()) {
    return make_error_status_3(pairing_format, inputs_.size(), outputs_.size());
  }
  return 0;
}

unit_run_status slot_forwarding_base::run(unit_context&) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (!inputs_[i]) return make_error_status_9(unbound_format, input_names_[i]);
    if (!outputs_[i]) return make_error_status_9(unbound_format, output_names_[i]);
    if (unit_run_status status = slot_forward_value(outputs_[i], inputs_[i]); status < 0) return status;
  }
  return 0;
}

unit_run_status array_holding_base::initialise(unit_context& context) {
  bind_positional_slots(context);
  if (inputs_.empty() || inputs_.size() != outputs_.size()) {
    return make_error_status_3(pairing_format, inputs_.size(), outputs_.size());
  }
  held_.assign(inputs_.size(), {});
  return 0;
}

unit_run_status array_holding_base::run(unit_context&) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const std::vector<double>* in = slot_value_doubles(inputs_[i]);
    std::vector<double>* out = slot_value_doubles(outputs_[i]);
    if (!in) return make_error_status_9(not_array_format, input_names_[i]);
    if (!out) return make_error_status_9(not_array_format, output_names_[i]);
    if (!in->empty()) held_[i] = *in;
    *out = held_[i];
  }
  return 0;
}

unit_run_status array_joining_base::initialise(unit_context& context) {
  bind_positional_slots(context);
  if (inputs_.empty() || outputs_.size() != 1) {
    return make_error_status_3(joining_format, inputs_.size(), outputs_.size());
  }
  return 0;
}

unit_run_status array_joining_base::run(unit_context&) {
  std::vector<double>* out = slot_value_doubles(outputs_[0]);
  if (!out) return make_error_status_9(not_array_format, output_names_[0]);
  std::vector<double> joined;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const std::vector<double>* in = slot_value_doubles(inputs_[i]);
    if (!in) return make_error_status_9(not_array_format, input_names_[i]);
    joined.insert(joined.end(), in->begin(), in->end());
  }
  *out = std::move(joined);
  return 0;
}

}  // namespace inferium::units
