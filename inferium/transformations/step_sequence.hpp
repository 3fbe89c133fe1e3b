#pragma once
// Transformation steps and step sequences, as far as the graph model needs them: the step base
// with its shared settings, whole-model steps, the validation step that follows a step which
// changed the model, and sequences that register and run steps in order.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/type_info.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::transformations {

// Settings shared by the steps of one sequence.
struct step_settings {};

std::shared_ptr<step_settings> make_step_settings();

class transform_step {
 public:
  // Every step starts with settings of its own.
  transform_step() : settings_(make_step_settings()) {}
  virtual ~transform_step() = default;

  // Replaces the step's settings (a sequence hands its own to the steps registered in it).
  virtual void adopt_settings(const std::shared_ptr<step_settings>& settings) { settings_ = settings; }
  virtual const core::type_info_record& step_type_info() const = 0;

  const std::shared_ptr<step_settings>& settings() const { return settings_; }
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
  std::shared_ptr<step_settings> settings_;
};

// A step that works on the whole model; true when it changed the model.
class model_step : public transform_step {
 public:
  virtual bool run_on_model(const std::shared_ptr<graph::model>& m) = 0;
};

// Validates the model; run only right after a step that changed it. Never reports a change.
class model_validation_step final : public model_step {
 public:
  static const core::type_info_record& type_info();
  const core::type_info_record& step_type_info() const override { return type_info(); }
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

class step_sequence {
 public:
  explicit step_sequence(std::string name) : settings_(make_step_settings()), name_(std::move(name)) {}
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

// Appends a new validation step (with settings of its own) and returns it.
std::shared_ptr<transform_step> step_sequence_add_builtin_step(step_sequence& sequence);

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

// Runs the steps in order; true when some step changed the model. A validation step runs only
// when the step just before it reported a change; steps of other kinds are not run.
bool run_step_sequence(const step_sequence& sequence, const std::shared_ptr<graph::model>& m);

}  // namespace inferium::transformations
