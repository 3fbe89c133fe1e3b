#pragma once
// Step sequences and their runner: an ordered list of transformation steps sharing one settings
// object, through which every pipeline applies its rewrites to a model. Registration hands the
// sequence's settings to each new step and, while the sequence asks for it, appends a validation
// step behind it; the runner skips disabled step types and steps that need static shapes on a
// dynamic model, runs a pattern step inside a sweep of its own, and runs a validation step only
// right after a step that changed the model; a monitor reports on every run.

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

// Name of a sequence made without one.
inline constexpr const char* default_sequence_name = "unnamed_series";

class INFERIUM_API step_sequence {
 public:
  // New settings of its own, no steps, validation after each registered step.
  explicit step_sequence(std::string name) : settings_(make_step_settings()), name_(std::move(name)) {}
  // The same over settings shared with other sequences.
  step_sequence(std::shared_ptr<step_settings> settings, std::string name)
      : settings_(std::move(settings)), name_(std::move(name)) {}
  step_sequence() : step_sequence(default_sequence_name) {}
  virtual ~step_sequence() = default;

  const std::shared_ptr<step_settings>& settings() const { return settings_; }
  std::vector<std::shared_ptr<transform_step>>& steps() { return steps_; }
  const std::vector<std::shared_ptr<transform_step>>& steps() const { return steps_; }
  bool validate_each_step() const { return validate_each_step_; }
  void set_validate_each_step(bool value) { validate_each_step_ = value; }
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<step_settings> settings_;
  std::vector<std::shared_ptr<transform_step>> steps_;
  bool validate_each_step_ = true;
  std::string name_;
};

// Switches the validation steps of later registrations on or off.
inline void set_sequence_flag(step_sequence& sequence, bool validate_each_step) {
  sequence.set_validate_each_step(validate_each_step);
}

// Appends a new validation step (with settings of its own) and returns it.
INFERIUM_API std::shared_ptr<transform_step> step_sequence_add_builtin_step(step_sequence& sequence);

// Makes a T (object and counts in one allocation) and appends it; its settings are left alone.
template <typename T, typename... Args>
std::shared_ptr<T> make_registered_step(step_sequence& sequence, Args&&... args) {
  auto step = std::make_shared<T>(std::forward<Args>(args)...);
  sequence.steps().push_back(step);
  return step;
}

// The registration pipelines use: append, hand over the sequence's settings, and append a
// validation step behind it while the sequence asks for one.
template <typename T, typename... Args>
std::shared_ptr<T> register_step(step_sequence& sequence, Args&&... args) {
  std::shared_ptr<T> step = make_registered_step<T>(sequence, std::forward<Args>(args)...);
  step->adopt_settings(sequence.settings());
  if (sequence.validate_each_step()) step_sequence_add_builtin_step(sequence);
  return step;
}

// Decides and runs one step; `previous_changed` is the result of the step just before it.
INFERIUM_API bool run_one_step(const step_sequence& sequence, const std::shared_ptr<transform_step>& step,
                               const std::shared_ptr<graph::model>& m, bool previous_changed);

// Runs the steps in order under a step run monitor of the sequence's name, which times the whole
// run and every step and may dump the model after each step, as its environment settings ask.
// `console` is where the monitor's console lines go (the standard output by default). True when
// some step changed the model.
INFERIUM_API bool run_step_sequence(const step_sequence& sequence, const std::shared_ptr<graph::model>& m,
                                    std::ostream* console = nullptr);

}  // namespace inferium::transformations
