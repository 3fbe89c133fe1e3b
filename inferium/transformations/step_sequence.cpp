/*
 * Runs the steps of a sequence over one model and spends a validation only where the step just
 * before reported a change. The validation step itself returns false, so it never adds to the
 * sequence's result.
 */
#include "inferium/transformations/step_sequence.hpp"

#include "inferium/graph/model.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* step_record_version = "step1";
}

std::shared_ptr<step_settings> make_step_settings() { return std::make_shared<step_settings>(); }

const core::type_info_record& model_validation_step::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("model_validation_step", step_record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

bool model_validation_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  m->validate();
  return false;
}

std::shared_ptr<transform_step> step_sequence_add_builtin_step(step_sequence& sequence) {
  return make_registered_step<model_validation_step>(sequence);
}

bool run_step_sequence(const step_sequence& sequence, const std::shared_ptr<graph::model>& m) {
  // Holds the result of the latest step only. For a changing step followed by two validations, the
  // first validation runs and resets this to false, so the second is skipped, while any stays
  // true.
  bool previous = false;
  bool any = false;
  for (const std::shared_ptr<transform_step>& step : sequence.steps()) {
    auto* whole_model = dynamic_cast<model_step*>(step.get());
    if (whole_model == nullptr) {
      previous = false;
    } else if (dynamic_cast<model_validation_step*>(whole_model) != nullptr && !previous) {
      previous = false;
    } else {
      previous = whole_model->run_on_model(m);
    }
    any = any || previous;
  }
  return any;
}

}  // namespace inferium::transformations
